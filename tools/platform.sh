#!/bin/sh
# Installs the package (from the given tarball, or a copy of the sources) in
# a Debian root of another architecture or release, built there by that
# root's own g++ or clang++ at R's usual flags against its own R and Rcpp,
# and runs the test suite there (tools/run-suite.R, copied in).
# Foreign architectures run under qemu-user-static, natively where the kernel
# can. Results are defined to the last bit on every platform, byte order and
# the compiler's choices included. The root (Debian PIBZOLAN_SUITE, bookworm
# by default) is made on first use by tools/platform-root.sh (minutes) and
# reused. FILTER=name runs only the test files whose names match;
# PIBZOLAN_TEST_SCALE (tests/testthat/helper-scale.R) is passed on, and the
# counts come back to PIBZOLAN_COUNTS, when set. Needs root.
# Usage: sh tools/platform.sh ARCH COMPILER [package tarball or directory]
#   e.g. sh tools/platform.sh arm64 g++, sh tools/platform.sh s390x clang++,
#   PIBZOLAN_SUITE=sid sh tools/platform.sh amd64 g++
set -eu
cd "$(dirname "$0")/.." || exit 1
. tools/common.sh
arch=$1
compiler=$2
pkg=${3:-}
suite=${PIBZOLAN_SUITE:-bookworm}
roots=${PIBZOLAN_ROOTS:-/var/cache/pibzolan/roots}
root=$roots/$suite-$arch

# How file(1) names each architecture's shared libraries.
case $arch in
  amd64) machine="x86-64" ;;
  arm64) machine="ARM aarch64" ;;
  armhf | armel) machine="ARM, EABI5" ;;
  i386) machine="Intel 80386" ;;
  mips64el) machine="MIPS, MIPS64" ;;
  ppc64el) machine="64-bit PowerPC" ;;
  riscv64) machine="RISC-V" ;;
  s390x) machine="IBM S/390" ;;
  *) echo "unknown architecture: $arch"; exit 2 ;;
esac
case $compiler in
  g++) extra="" ;;
  clang++) extra=clang ;;
  *) echo "unknown compiler: $compiler"; exit 2 ;;
esac

began=$(date +%s)
t0=$began
# Prints how long the step since the last call took.
lap() {
  _now=$(date +%s)
  echo "$suite $arch $compiler: $1 in $((_now - t0)) s"
  t0=$_now
}

PIBZOLAN_SUITE=$suite sh tools/platform-root.sh "$arch" ccache $extra
# The newest R's run tests the package in the pipelines and parallel maps of
# the newest releases of the packages its tests call into.
if [ "$suite" = sid ] && [ "$arch" = amd64 ]; then root_r_packages "$suite"; fi
lap "root ready"

# A work folder inside the root, seen from outside as $tmp and from inside
# as $inner.
mkdir -p "$root/tmp"
tmp=$(mktemp -d "$root/tmp/pibzolan.XXXXXX")
inner=/tmp/${tmp##*/}
trap 'rm -rf "$tmp"' EXIT
if [ -n "$pkg" ]; then
  cp -R "$pkg" "$tmp/"
  pkg=$inner/${pkg##*/}
else
  copy_package "$tmp" >/dev/null
  pkg=$inner/pkg
fi
cp -R tests/testthat "$tmp/tests"
cp tools/run-suite.R tools/versions.R "$tmp/"
mkdir "$tmp/lib"
# The linker line comes from CXX17, the compile lines from CXX17 or CXX as
# R picks the standard; set both. g++ is R's own compiler there.
if [ "$compiler" = g++ ]; then : >"$tmp/Makevars"; else
  printf 'CXX17 = %s\nCXX = %s\n' "$compiler" "$compiler" >"$tmp/Makevars"
fi

# Through ccache, as cached() in tools/common.sh does, with the cache kept in
# the root: under emulation a compile takes a minute, and a source built
# before need not be compiled again.
in_root "$root" TMPDIR="$inner" MAKEFLAGS=-j2 R_MAKEVARS_USER="$inner/Makevars" \
  PATH=/usr/lib/ccache:/usr/sbin:/usr/bin:/sbin:/bin CCACHE_DIR=/var/cache/ccache \
  CCACHE_NOHASHDIR=true CCACHE_MAXSIZE=500M \
  R CMD INSTALL --preclean --no-test-load -l "$inner/lib" "$pkg" >"$tmp/install.log" 2>&1 || {
  cat "$tmp/install.log"
  echo "the install failed on $arch"
  exit 1
}
lap "installed"

# Every compile and link line of the package's code names the compiler, and
# the library is the architecture's.
built_with "$tmp/install.log" "$compiler"
so=$tmp/lib/pibzolan/libs/pibzolan.so
kind=$(file -b "$so")
case $kind in
  *"$machine"*) echo "pibzolan.so: ${kind%%,*}, $machine" ;;
  *)
    echo "pibzolan.so is not for $arch: $kind"
    exit 1
    ;;
esac
versions="$(in_root "$root" Rscript --vanilla "$inner/versions.R"), $compiler $(in_root "$root" "$compiler" --version |
  sed -n '1s/.* \([0-9][0-9.]*\).*/\1/p')"

# Under qemu-i386 a signal that reaches a second thread (testthat's cli keeps
# one) leaves the process unable to exit, with or without this package, and
# a child's SIGCHLD can be lost: the tests that signal the process or start
# a child are skipped there.
no_signals=""
if [ "$arch" = i386 ] && grep -qs '^enabled' /proc/sys/fs/binfmt_misc/qemu-i386; then
  no_signals="qemu-i386 cannot signal a threaded process"
fi

# The suite, as run_suite in tools/common.sh does, also keeping a running
# account of the tests reached, to tell where a run that crashed or hung
# stopped. Emulation is slow, but no run may hold up the whole check for
# ever: stopped after PIBZOLAN_PLATFORM_TIMEOUT seconds.
status=0
in_root "$root" TMPDIR="$inner" R_LIBS="$inner/lib" NOT_CRAN=true FILTER="${FILTER:-}" \
  PIBZOLAN_SOURCES="$pkg/src" PIBZOLAN_NO_SIGNALS="$no_signals" PIBZOLAN_TEST_SCALE="${PIBZOLAN_TEST_SCALE:-full}" \
  PIBZOLAN_COUNTS="$inner/counts" \
  timeout -k 30 "${PIBZOLAN_PLATFORM_TIMEOUT:-1500}" Rscript --vanilla "$inner/run-suite.R" \
  --progress="$inner/progress.log" "$inner/tests" >"$tmp/tests.log" 2>&1 || status=$?
lap "tests run"
cat "$tmp/tests.log"
if [ $status = 124 ]; then
  echo "stopped after ${PIBZOLAN_PLATFORM_TIMEOUT:-1500} s"
fi
# A crash or a stop leaves no counts: say where the run got to.
if [ -s "$tmp/counts" ]; then
  [ -z "${PIBZOLAN_COUNTS:-}" ] || cp "$tmp/counts" "$PIBZOLAN_COUNTS"
else
  echo "no counts; the run stopped in:"
  grep '^Start test' "$tmp/progress.log" | tail -n 1
  tail -n 1 "$tmp/progress.log"
fi
[ $status = 0 ] || status=1
echo "$suite $arch $compiler ($versions): $(($(date +%s) - began)) s in all"
exit $status

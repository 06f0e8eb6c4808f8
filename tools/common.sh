# Sourced by the test scripts, from the package root.

# Copies the package sources into $1/pkg, so that building leaves no objects
# in the work tree, and prints the copy's path.
copy_package() {
  mkdir "$1/pkg"
  cp -R DESCRIPTION NAMESPACE LICENSE R src man configure cleanup "$1/pkg/"
  rm -f "$1/pkg/src/"*.o "$1/pkg/src/"*.so "$1/pkg/src/Makevars"
  echo "$1/pkg"
}

# Runs a command that compiles, through ccache where it is installed: the
# compiler R names is then found as ccache's wrapper of the same name, so the
# build's commands stay R's own, and sources built before are not compiled
# again. Each build is of a copy in a new folder, which the cache must not
# tell apart.
cached() {
  if [ -d /usr/lib/ccache ]; then
    env PATH="/usr/lib/ccache:$PATH" CCACHE_NOHASHDIR=true "$@"
  else
    "$@"
  fi
}

# Installs the package from $1 (a tarball or a directory) into the library $2
# with the user Makevars $3 (or R's own flags when empty), logging to $4; on
# failure prints the log. Two compilers at once: the machine has two cores.
install_package() {
  MAKEFLAGS=-j2 R_MAKEVARS_USER="${3:-/dev/null}" \
    cached R CMD INSTALL --preclean --no-test-load -l "$2" "$1" >"$4" 2>&1 || {
    cat "$4"
    return 1
  }
}

# Runs the testthat suite against the package installed in the library $1,
# writing testthat's output to $2; fails when a test fails. A copy of the
# tests runs: testthat leaves a file of failures beside them.
run_suite() {
  _suite=$(mktemp -d)
  cp -R tests/testthat "$_suite/tests"
  _status=0
  R_LIBS="$1" NOT_CRAN=true Rscript --vanilla -e '
    stopifnot(startsWith(find.package("pibzolan"), Sys.getenv("R_LIBS")))
    testthat::test_dir(commandArgs(TRUE)[[1]], package = "pibzolan",
                       load_package = "installed", reporter = "check",
                       stop_on_failure = TRUE,
                       filter = if (nzchar(Sys.getenv("FILTER"))) Sys.getenv("FILTER"))' \
    "$_suite/tests" >"$2" 2>&1 || _status=$?
  rm -rf "$_suite"
  return $_status
}

# Prints "failed skipped passed" from the last summary line of testthat's
# check reporter in the file $1; fails when there is none.
testthat_counts() {
  _line=$(grep -E '\[ FAIL [0-9]+ \| WARN [0-9]+ \| SKIP [0-9]+ \| PASS [0-9]+ \]' "$1" 2>/dev/null |
    tail -n 1)
  [ -n "$_line" ] || return 1
  echo "$_line" | sed -E 's/.*FAIL ([0-9]+) \| WARN [0-9]+ \| SKIP ([0-9]+) \| PASS ([0-9]+).*/\1 \2 \3/'
}

# Fused multiply-add instructions, by objdump's spelling. x86: the FMA3
# forms (vfmadd231sd, vfnmsub132ps, vfmaddsub213pd, ...) and AMD's FMA4
# (vfmaddsd); arm64: the scalar fmadd, fmsub, fnmadd, fnmsub, the vector fmla
# and fmls, their widening forms and SVE's fmad, fmsb, fnmla and kin.
FMA_X86='^ *[0-9a-f]+:[[:space:]]+vf(n?m(add|sub)|maddsub|msubadd)[0-9]*[ps][sdh]([[:space:]]|$)'
FMA_ARM64='^ *[0-9a-f]+:[[:space:]]+(fn?m(add|sub|ad|sb|la|ls)|fml[as]l2?)([[:space:]]|$)'

# Prints how many fused multiply-adds the object or library $2 holds, for
# the architecture $1 (x86_64 or aarch64); in the function $3 only, if given.
# Fails when it cannot disassemble, so that a missing objdump never reads as
# none found.
fma_count() {
  case $1 in
    x86_64) _dump=objdump _fma=$FMA_X86 ;;
    aarch64) _dump=aarch64-linux-gnu-objdump _fma=$FMA_ARM64 ;;
    *) echo "no fused multiply-add scan for $1" >&2; return 1 ;;
  esac
  [ "$1" != "$(uname -m)" ] || _dump=objdump
  _asm=$($_dump -d --no-show-raw-insn ${3:+"--disassemble=$3"} "$2") || return 1
  [ -n "$_asm" ] || return 1
  printf '%s\n' "$_asm" | grep -c -E "$_fma" || true
}

# Runs a command in the Debian root $1 with a clean environment, /proc and
# /dev mounted in a mount namespace of its own, so that they go when it ends,
# however it ends. NAME=value words before the command set variables. SIGINT
# at its default: a background job of a script inherits it ignored, and R
# from 4.5 on keeps it so.
in_root() {
  _root=$1
  shift
  unshare --mount --propagation private sh -c '
    r=$1
    shift
    trap "umount $r/dev $r/proc 2>/dev/null" EXIT
    mount -t proc proc "$r/proc"
    mount --bind /dev "$r/dev"
    chroot "$r" "$@"' sh "$_root" \
    env -i --default-signal=INT PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"
}

#!/bin/sh
# Builds the package with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs the test suite against it (tools/run-suite.R), plus tests/sanitize/:
# reads past the end of vectors large enough to live in malloc'd memory,
# where the sanitizer sees them (R keeps small vectors in its own pages).
# R itself is not instrumented, so the sanitizer runtimes are preloaded into
# it. Any report fails the run.
# Usage: sh tools/sanitize.sh [package tarball or directory]
set -eu
cd "$(dirname "$0")/.." || exit 1
. tools/common.sh
pkg=${1:-}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
[ -n "$pkg" ] || pkg=$(copy_package "$tmp")

san="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
{
  echo "CXX17FLAGS = -g -O2 $san"
  echo "CXXFLAGS = -g -O2 $san"
  echo "CFLAGS = -g -O2 $san"
  echo "LDFLAGS = -Wl,-z,relro $san"
} >"$tmp/Makevars"

asan=$(gcc -print-file-name=libasan.so)
ubsan=$(gcc -print-file-name=libubsan.so)
for lib in "$asan" "$ubsan"; do
  [ -f "$lib" ] || {
    echo "no sanitizer runtime: $lib (install gcc's libasan and libubsan)"
    exit 1
  }
done

mkdir "$tmp/lib"
install_package "$pkg" "$tmp/lib" "$tmp/Makevars" "$tmp/install.log"
grep -q -- "-fsanitize=address,undefined" "$tmp/install.log" || {
  cat "$tmp/install.log"
  echo "sanitizer flags not applied"
  exit 1
}

# R leaves memory allocated at exit: not ours to report. A request too large
# for memory must come back as NULL, which R turns into its error, as it
# does without the sanitizer.
export ASAN_OPTIONS="detect_leaks=0:allocator_may_return_null=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
preload="$asan $ubsan"

reported() {
  grep -q -E 'ERROR: AddressSanitizer|runtime error:' "$1"
}

# The set-up must catch a read one past the end of a large vector: a
# sanitized routine that makes that read (tools/canary.c), loaded the same
# way.
cp tools/canary.c "$tmp/"
(cd "$tmp" && R_MAKEVARS_USER="$tmp/Makevars" R CMD SHLIB -o canary.so canary.c \
  >canary-build.log 2>&1) || {
  cat "$tmp/canary-build.log"
  exit 1
}
LD_PRELOAD="$preload" Rscript --vanilla tools/canary.R "$tmp/canary.so" >"$tmp/canary.log" 2>&1 || true
if ! grep -q 'ERROR: AddressSanitizer: heap-buffer-overflow' "$tmp/canary.log"; then
  cat "$tmp/canary.log"
  echo "the sanitizer missed a read past the end of a vector: set-up broken"
  exit 1
fi
echo "the sanitizer caught the canary's read past the end of a vector"

status=0
LD_PRELOAD="$preload" run_suite "$tmp/lib" --setup=tools/sanitizers-loaded.R \
  tests/testthat tests/sanitize >"$tmp/tests.log" 2>&1 || status=$?
cat "$tmp/tests.log"
if reported "$tmp/tests.log"; then
  grep -E -A 30 'ERROR: AddressSanitizer|runtime error:' "$tmp/tests.log" | head -n 60
  echo "sanitizer report in the test run"
  exit 1
fi
if [ $status = 0 ]; then echo "no sanitizer report"; else echo "test run failed under the sanitizers"; fi
exit $status

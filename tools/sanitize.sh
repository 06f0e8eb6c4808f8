#!/bin/sh
# Builds the package with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs the test suite against it, plus tests/sanitize/: reads past the end of
# vectors large enough to live in malloc'd memory, where the sanitizer sees
# them (R keeps small vectors in its own pages). R itself is not
# instrumented, so the sanitizer runtimes are preloaded into it. Any report
# fails the run.
# Usage: sh tools/sanitize.sh [package tarball or directory] [log file]
set -eu
cd "$(dirname "$0")/.."
. tools/common.sh
pkg=${1:-}
log=${2:-}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
[ -n "$log" ] || log=$tmp/tests.log

[ -n "$pkg" ] || pkg=$(copy_package "$tmp")

san="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
cat >"$tmp/Makevars" <<MK
CXX17FLAGS = -g -O2 $san
CXXFLAGS = -g -O2 $san
CFLAGS = -g -O2 $san
LDFLAGS = -Wl,-z,relro $san
MK

asan=$(gcc -print-file-name=libasan.so)
ubsan=$(gcc -print-file-name=libubsan.so)
for lib in "$asan" "$ubsan"; do
  [ -f "$lib" ] || { echo "no sanitizer runtime: $lib (install gcc's libasan and libubsan)"; exit 1; }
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
# sanitized routine that makes that read, loaded the same way.
cat >"$tmp/canary.c" <<'C'
#include <Rinternals.h>
SEXP canary(SEXP x) { return Rf_ScalarReal(REAL(x)[XLENGTH(x)]); }
C
(cd "$tmp" && R_MAKEVARS_USER="$tmp/Makevars" R CMD SHLIB -o canary.so canary.c \
  >canary-build.log 2>&1) || { cat "$tmp/canary-build.log"; exit 1; }
LD_PRELOAD="$preload" Rscript --vanilla -e '
  dyn.load(commandArgs(TRUE)[[1]])
  invisible(.Call("canary", as.double(1:5000)))' "$tmp/canary.so" \
  >"$tmp/canary.log" 2>&1 || true
if ! grep -q 'ERROR: AddressSanitizer: heap-buffer-overflow' "$tmp/canary.log"; then
  cat "$tmp/canary.log"
  echo "the sanitizer missed a read past the end of a vector: set-up broken"
  exit 1
fi

mkdir "$tmp/tests"
cp tests/testthat/*.R tests/sanitize/*.R "$tmp/tests/"
status=0
LD_PRELOAD="$preload" R_LIBS="$tmp/lib" NOT_CRAN=true Rscript --vanilla -e '
  stopifnot(startsWith(find.package("pibzolan"), Sys.getenv("R_LIBS")))
  maps <- readLines("/proc/self/maps")
  stopifnot(any(grepl("libasan", maps)), any(grepl("libubsan", maps)))
  testthat::test_dir(commandArgs(TRUE)[[1]], package = "pibzolan",
                     load_package = "installed", reporter = "check",
                     stop_on_failure = TRUE)' "$tmp/tests" >"$log" 2>&1 || status=$?
tail -n 20 "$log"
if reported "$log"; then
  grep -E -A 30 'ERROR: AddressSanitizer|runtime error:' "$log" | head -n 60
  echo "sanitizer report in the test run"
  exit 1
fi
[ $status = 0 ] && echo "no sanitizer report" || echo "test run failed under the sanitizers"
exit $status

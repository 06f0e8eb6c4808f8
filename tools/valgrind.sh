#!/bin/sh
# Runs the test suite under valgrind's memcheck against a fresh build of the
# package and fails on any memcheck error with a frame in the package's code
# (its shared library or its sources, in the error's stack or in the stack
# that made the uninitialised value). R itself is not always clean under
# memcheck: errors with no such frame are counted but do not fail the run.
# PIBZOLAN_LIB names a library where the package is installed already;
# FILTER=name runs only the test files whose names match.
# Usage: sh tools/valgrind.sh [package tarball or directory] [log file]
set -eu
cd "$(dirname "$0")/.."
. tools/common.sh
pkg=${1:-}
log=${2:-}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
[ -n "$log" ] || log=$tmp/tests.log
command -v valgrind >/dev/null 2>&1 || { echo "valgrind is not installed"; exit 1; }
memcheck="valgrind --tool=memcheck --track-origins=yes --num-callers=40"
# The largest files first, which take longest: none is left to run alone.
names=$(cd tests/testthat && ls -S test-*.R | sed 's/^test-\(.*\)[.]R$/\1/' | grep -E -- "${FILTER:-.}") ||
  { echo "no test file matches FILTER=${FILTER:-}"; exit 1; }

# Counts the error blocks of a memcheck log (the lines between two blank
# "==pid== " lines), and prints those with a frame naming one of the files.
errors_in() {
  [ -f "$1" ] && grep -q 'ERROR SUMMARY' "$1" || { echo "no memcheck report in $1"; return 1; }
  awk -v files="$2" '
    BEGIN { n = split(files, file, " ") }
    {
      sub(/^==[0-9]+== ?/, "")
      if ($0 == "") { flush(); next }
      block = block $0 "\n"
      if ($0 ~ /^ *(at|by) 0x/) for (i = 1; i <= n; i++) if (index($0, file[i])) mine = 1
    }
    END {
      flush()
      printf "memcheck errors: %d in all, %d with a frame in %s\n", all, bad, file[1]
      exit (bad > 0)
    }
    function flush() {
      if (block ~ /^(Invalid|Conditional jump|Use of uninit|Uninitialised byte|Syscall param|Mismatched|Source and)/) {
        all++
        if (mine) { bad++; print block }
      }
      block = ""; mine = 0
    }' "$1"
}

# Two routines the run loads beside the package. canary() reads one past the
# end of a large vector: the filter must catch it, or the set-up is broken.
# defined() asks memcheck whether every byte of a value is defined. Each
# routine's result goes through it on return: a small result lives in one of
# R's shared pages, and an element the package left unwritten would surface
# later in R's own code, with R's allocator as its origin, naming no frame of
# the package.
cat >"$tmp/memcheck.c" <<'C'
#include <Rinternals.h>
#include <valgrind/memcheck.h>
SEXP canary(SEXP x) { return Rf_ScalarReal(REAL(x)[XLENGTH(x)] + 1); }
SEXP defined(SEXP x) {
  R_xlen_t n = Rf_isVector(x) ? XLENGTH(x) : 0;
  switch (TYPEOF(x)) {
  case LGLSXP: case INTSXP: VALGRIND_CHECK_MEM_IS_DEFINED(DATAPTR(x), n * sizeof(int)); break;
  case REALSXP: VALGRIND_CHECK_MEM_IS_DEFINED(DATAPTR(x), n * sizeof(double)); break;
  case CPLXSXP: VALGRIND_CHECK_MEM_IS_DEFINED(DATAPTR(x), n * sizeof(Rcomplex)); break;
  case RAWSXP: VALGRIND_CHECK_MEM_IS_DEFINED(DATAPTR(x), n); break;
  case STRSXP:
    for (R_xlen_t i = 0; i < n; i++)
      VALGRIND_CHECK_MEM_IS_DEFINED(CHAR(STRING_ELT(x, i)), LENGTH(STRING_ELT(x, i)));
    break;
  case VECSXP: for (R_xlen_t i = 0; i < n; i++) defined(VECTOR_ELT(x, i)); break;
  }
  for (SEXP a = ATTRIB(x); a != R_NilValue; a = CDR(a)) defined(CAR(a));
  return R_NilValue;
}
C
(cd "$tmp" && R CMD SHLIB -o memcheck.so memcheck.c >shlib.log 2>&1) ||
  { cat "$tmp/shlib.log"; exit 1; }
R -d "$memcheck --log-file=$tmp/canary.log" --vanilla --no-echo -e '
  dyn.load(commandArgs(TRUE)[[1]])
  invisible(.Call("canary", as.double(1:5000)))' --args "$tmp/memcheck.so" >/dev/null 2>&1 || true
errors_in "$tmp/canary.log" "memcheck.c" >"$tmp/canary.verdict" || true
if ! grep -q -E ' [1-9][0-9]* with a frame' "$tmp/canary.verdict"; then
  cat "$tmp/canary.verdict"
  echo "memcheck missed a read past the end of a vector: set-up broken"
  exit 1
fi

lib=${PIBZOLAN_LIB:-}
if [ -z "$lib" ]; then
  lib=$tmp/lib
  mkdir "$lib"
  [ -n "$pkg" ] || pkg=$(copy_package "$tmp")
  install_package "$pkg" "$lib" "" "$tmp/install.log"
fi

# A copy of the tests too: testthat leaves a file of failures beside them.
# memcheck runs code 20 to 50 times slower: the small scale takes the same
# paths on smaller inputs. One R process per test file, two at a time: both
# cores work, and no heap grows with the files before it, which under
# memcheck makes every later collection slow (files in one process cost
# three times what each costs alone).
cp -R tests/testthat "$tmp/tests"
cat >"$tmp/run.R" <<'R'
args <- commandArgs(TRUE)
stopifnot(startsWith(find.package("pibzolan"), Sys.getenv("R_LIBS")))
dyn.load(args[[2]])
# Traced before it is attached, so that the attached copies are traced too.
ns <- loadNamespace("pibzolan")
check <- quote(.Call("defined", returnValue(NULL), PACKAGE = "memcheck"))
for (f in getNamespaceExports(ns)) {
  suppressMessages(trace(f, exit = check, where = ns, print = FALSE))
}
library(pibzolan)
testthat::test_dir(args[[1]],
  package = "pibzolan", load_package = "installed", reporter = "check",
  stop_on_failure = FALSE, filter = paste0("^", args[[3]], "$")
)
R
printf '%s\n' $names |
  PIBZOLAN_TEST_SCALE=${PIBZOLAN_TEST_SCALE:-small} R_LIBS="$lib" NOT_CRAN=true xargs -P 2 -I @ \
    sh -c "R -d '$memcheck --log-file=$tmp/memcheck-@.log' --vanilla --no-echo -f '$tmp/run.R' \
      --args '$tmp/tests' '$tmp/memcheck.so' @ >'$tmp/tests-@.log' 2>&1" || true
cat "$tmp"/tests-*.log >"$log"
cat "$tmp"/memcheck-*.log >"$tmp/memcheck.log"

# Valgrind does x87 long double arithmetic in double precision and rounds
# some other operations its own way, so tests of exact results can fail
# under it: this run is judged by memcheck, and by the suite running to its
# end in each process.
status=0
for name in $names; do
  summary=$(grep -E '\[ FAIL [0-9]+ \| WARN [0-9]+ \| SKIP [0-9]+ \| PASS [0-9]+ \]' \
    "$tmp/tests-$name.log" | tail -n 1)
  if [ -n "$summary" ]; then
    echo "$name under valgrind, exact results not judged: $summary"
  else
    tail -n 40 "$tmp/tests-$name.log"
    echo "$name did not run to its end under valgrind"
    status=1
  fi
done
errors_in "$tmp/memcheck.log" "pibzolan.so memcheck.c $(cd src && ls *.cpp *.h | tr '\n' ' ')" ||
  status=1
exit $status

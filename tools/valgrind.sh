#!/bin/sh
# Runs the test suite (the files whose routines it can watch, below) under
# valgrind's memcheck against a fresh build of the package and fails on any
# memcheck error with a frame in the package's code
# (its shared library or its sources, in the error's stack or in the stack
# that made the uninitialised value). R itself is not always clean under
# memcheck: errors with no such frame are counted but do not fail the run.
# Each routine's result is checked to be wholly defined as it returns
# (tools/memcheck.c, tools/memcheck-trace.R).
# PIBZOLAN_LIB names a library where the package is installed already;
# FILTER=name runs only the test files whose names match.
# Usage: sh tools/valgrind.sh [package tarball or directory]
set -eu
cd "$(dirname "$0")/.." || exit 1
. tools/common.sh
pkg=${1:-}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
command -v valgrind >/dev/null 2>&1 || {
  echo "valgrind is not installed"
  exit 1
}
export MEMCHECK="valgrind --tool=memcheck --track-origins=yes --num-callers=40"
# Left out: files whose routines run in other R processes, which memcheck
# does not watch (interrupts, parallel), or under gctorture, which memcheck
# would take hours over; each would cost R's start under memcheck, half a
# CPU minute, for nothing. So would clients, whose calls the other files
# make already, with dplyr, data.table and tidyr to load besides.
unwatched='^(interrupts|parallel|gctorture|clients)$'
# The largest files first, which take longest: none is left to run alone.
# shellcheck disable=SC2012 # ls -S sorts by size; the names are the package's own
names=$(cd tests/testthat && ls -S test-*.R | sed 's/^test-\(.*\)[.]R$/\1/' |
  grep -v -E "$unwatched" | grep -E -- "${FILTER:-.}") || {
  echo "no test file that memcheck watches matches FILTER=${FILTER:-}"
  exit 1
}

# Counts the error blocks of a memcheck log (the lines between two blank
# "==pid== " lines), and prints those with a frame naming one of the files.
errors_in() {
  if ! grep -q 'ERROR SUMMARY' "$1" 2>/dev/null; then
    echo "no memcheck report in $1"
    return 1
  fi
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

# The routines loaded beside the package: the canary must be caught, or the
# set-up is broken.
cp tools/canary.c tools/memcheck.c "$tmp/"
(cd "$tmp" && R CMD SHLIB -o memcheck.so canary.c memcheck.c >shlib.log 2>&1) || {
  cat "$tmp/shlib.log"
  exit 1
}
export PIBZOLAN_MEMCHECK_LIB="$tmp/memcheck.so"
R -d "$MEMCHECK --log-file=$tmp/canary.log" --vanilla --no-echo -f tools/canary.R \
  --args "$PIBZOLAN_MEMCHECK_LIB" >/dev/null 2>&1 || true
errors_in "$tmp/canary.log" canary.c >"$tmp/canary.verdict" || true
if ! grep -q -E ' [1-9][0-9]* with a frame' "$tmp/canary.verdict"; then
  cat "$tmp/canary.verdict"
  echo "memcheck missed a read past the end of a vector: set-up broken"
  exit 1
fi
echo "memcheck caught the canary's read past the end of a vector"

lib=${PIBZOLAN_LIB:-}
if [ -z "$lib" ]; then
  lib=$tmp/lib
  mkdir "$lib"
  [ -n "$pkg" ] || pkg=$(copy_package "$tmp")
  install_package "$pkg" "$lib" "" "$tmp/install.log"
fi

# memcheck runs code 20 to 50 times slower: the small scale takes the same
# paths on smaller inputs. One R process per test file, two at a time: both
# cores work, and no heap grows with the files before it, which under
# memcheck makes every later collection slow (files in one process cost
# three times what each costs alone).
mkdir "$tmp/runs"
# shellcheck disable=SC2086 # a list of names
printf '%s\n' $names |
  PIBZOLAN_TEST_SCALE=${PIBZOLAN_TEST_SCALE:-small} R_LIBS="$lib" NOT_CRAN=true \
    xargs -P 2 -I @ sh tools/memcheck-file.sh "$tmp/runs" @

# Valgrind does x87 long double arithmetic in double precision and rounds
# some other operations its own way, so tests of exact results can fail
# under it: this run is judged by memcheck, and by the suite running to its
# end in each process, which then writes its counts.
status=0
for name in $names; do
  if [ -s "$tmp/runs/counts-$name" ]; then
    echo "$name under valgrind, exact results not judged: $(cat "$tmp/runs/counts-$name")"
  else
    tail -n 40 "$tmp/runs/tests-$name.log"
    echo "$name did not run to its end under valgrind"
    status=1
  fi
done
cat "$tmp"/runs/memcheck-*.log >"$tmp/memcheck.log"
# shellcheck disable=SC2012 # the package's own file names
errors_in "$tmp/memcheck.log" "pibzolan.so canary.c memcheck.c $(cd src && ls ./*.cpp ./*.h | sed 's|^\./||' | tr '\n' ' ')" ||
  status=1
exit $status

#!/bin/sh
# The whole gate, as CI runs it: dependencies installed, generated files and
# formatting up to date, lint-free, no fused multiply-add in the sources on
# any target, R CMD check --as-cran (which runs the tests), the tests again
# against builds with gcc at -O3 -march=native, with clang at R's flags and
# at -O3 -march=native and without long double, line coverage, and the tests
# under AddressSanitizer and UndefinedBehaviorSanitizer and under valgrind's
# memcheck. Ends with one line "N passed, N failed, N skipped" summing
# testthat's counts, and exits non-zero when anything failed.
set -u
cd "$(dirname "$0")/.."
. tools/common.sh
unset FILTER
out=build
rm -rf "$out"
mkdir -p "$out"
failed_steps=""
passed=0
failed=0
skipped=0
began=$(date +%s)

step() {
  name=$1
  shift
  echo "== $name"
  t0=$(date +%s)
  if "$@"; then result=ok; else
    result=FAILED
    failed_steps="$failed_steps $name"
  fi
  echo "== $name: $result ($(($(date +%s) - t0)) s)"
}

# Adds the counts of testthat's last summary line in a file.
count() {
  counts=$(testthat_counts "$1") || {
    echo "no testthat summary in $1"
    failed=$((failed + 1))
    return
  }
  set -- $counts
  failed=$((failed + $1))
  skipped=$((skipped + $2))
  passed=$((passed + $3))
}

tarball() {
  ls "$out"/pibzolan_*.tar.gz 2>/dev/null
}

rcmd_check() {
  sh tools/rcmd-check.sh "$out"
  status=$?
  count "$out/tests.log"
  return $status
}

variant() {
  sh tools/variant.sh "$1" "$(tarball)" "$out/$1.log"
  status=$?
  count "$out/$1.log"
  return $status
}

sanitizers() {
  sh tools/sanitize.sh "$(tarball)" "$out/sanitize.log"
  status=$?
  count "$out/sanitize.log"
  return $status
}

# Judged by memcheck alone: valgrind's arithmetic is not exact enough for the
# tests' counts to mean anything.
memcheck() {
  sh tools/valgrind.sh "$(tarball)" "$out/valgrind.log"
}

step dependencies sh tools/deps.sh
step generated-files sh tools/check-generated.sh
step format sh tools/format.sh --check
step lint Rscript --vanilla tools/lint.R
step fma-scan sh tools/fma-scan.sh
step check rcmd_check
step gcc-native variant gcc-native
step clang variant clang
step clang-native variant clang-native
step no-long-double variant no-long-double
step coverage sh tools/coverage.sh "$out/coverage.md"
step sanitizers sanitizers
step valgrind memcheck

echo
echo "all steps: $(($(date +%s) - began)) s"
[ -n "$failed_steps" ] && echo "failed steps:$failed_steps"
echo "$passed passed, $failed failed, $skipped skipped"
[ -z "$failed_steps" ] && [ $failed = 0 ]

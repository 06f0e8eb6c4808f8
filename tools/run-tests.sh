#!/bin/sh
# The whole test suite: generated files and formatting up to date, the
# package built and checked with R CMD check --no-manual (which runs the
# tests), the tests again against a -O3 -march=native build, against an
# AddressSanitizer and UndefinedBehaviorSanitizer build, and under valgrind's
# memcheck. Ends with one line "N passed, N failed" summing testthat's counts,
# and exits non-zero when anything failed.
set -u
cd "$(dirname "$0")/.."
out=build
rm -rf "$out"
mkdir -p "$out"
failed_steps=""
passed=0
failed=0
skipped=0

step() {
  name=$1
  shift
  echo "== $name"
  if "$@"; then echo "== $name: ok"; else
    echo "== $name: FAILED"
    failed_steps="$failed_steps $name"
  fi
}

# Adds the counts of testthat's last summary line in a file.
count() {
  line=$(grep -E '\[ FAIL [0-9]+ \| WARN [0-9]+ \| SKIP [0-9]+ \| PASS [0-9]+ \]' "$1" 2>/dev/null | tail -n 1)
  if [ -z "$line" ]; then
    echo "no testthat summary in $1"
    failed=$((failed + 1))
    return
  fi
  set -- $(echo "$line" | sed -E 's/.*FAIL ([0-9]+) \| WARN [0-9]+ \| SKIP ([0-9]+) \| PASS ([0-9]+).*/\1 \2 \3/')
  failed=$((failed + $1))
  skipped=$((skipped + $2))
  passed=$((passed + $3))
}

rcmd_check() {
  (cd "$out" && R CMD build .. >build.log 2>&1) || { cat "$out/build.log"; return 1; }
  tarball=$(ls "$out"/pibzolan_*.tar.gz)
  # NOT_CRAN=true: our own CI runs the tests that CRAN's machines skip.
  (cd "$out" && _R_CHECK_SYSTEM_CLOCK_=0 _R_CHECK_FORCE_SUGGESTS_=false NOT_CRAN=true \
    R CMD check --no-manual "$(basename "$tarball")" >check.log 2>&1)
  status=$?
  cat "$out/check.log"
  for f in "$out"/pibzolan.Rcheck/tests/testthat.Rout*; do
    [ -f "$f" ] && cp "$f" "$out/tests.log"
  done
  [ -f "$out/tests.log" ] && count "$out/tests.log" || count /dev/null
  [ $status = 0 ] && grep -q '^Status: OK' "$out/pibzolan.Rcheck/00check.log"
}

native() {
  sh tools/native.sh "$(ls "$out"/pibzolan_*.tar.gz)" "$out/native.log"
  status=$?
  tail -n 20 "$out/native.log"
  count "$out/native.log"
  return $status
}

sanitizers() {
  sh tools/sanitize.sh "$(ls "$out"/pibzolan_*.tar.gz 2>/dev/null)" "$out/sanitize.log"
  status=$?
  count "$out/sanitize.log"
  return $status
}

# Judged by memcheck alone: valgrind's arithmetic is not exact enough for the
# tests' counts to mean anything.
memcheck() {
  sh tools/valgrind.sh "$(ls "$out"/pibzolan_*.tar.gz 2>/dev/null)" "$out/valgrind.log"
}

step dependencies sh tools/deps.sh
step generated-files sh tools/check-generated.sh
step format sh tools/format.sh --check
step lint Rscript --vanilla tools/lint.R
step check rcmd_check
step native-build native
step sanitizers sanitizers
step valgrind memcheck

echo
[ -n "$failed_steps" ] && echo "failed steps:$failed_steps"
echo "$passed passed, $failed failed, $skipped skipped"
[ -z "$failed_steps" ] && [ $failed = 0 ]

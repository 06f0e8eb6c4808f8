#!/bin/sh
# The whole gate, as CI runs it: dependencies installed, generated files and
# formatting up to date, lint-free, no fused multiply-add in the sources on
# any target, R CMD check --as-cran (which runs the tests), the tests again
# against builds with gcc at -O3 -march=native, with clang at R's flags and
# at -O3 -march=native and without long double, line coverage, the tests
# under AddressSanitizer and UndefinedBehaviorSanitizer and under valgrind's
# memcheck, and on arm64, s390x and i386 Debian (tools/platform.sh). Ends
# with one line "N passed, N failed, N skipped" summing testthat's counts,
# and exits non-zero when anything failed.
# `sh tools/run-tests.sh platforms` runs the platform steps alone, on more
# platforms: what `make check-platforms` runs.
set -u
cd "$(dirname "$0")/.."
. tools/common.sh
unset FILTER
out=build
[ "${1:-}" != platforms ] || out=build/platforms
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

# The platform runs, "architecture compiler" pairs.
PLATFORMS="arm64:g++ s390x:g++ i386:g++"
ALL_PLATFORMS="$PLATFORMS arm64:clang++ ppc64el:g++ armhf:g++"

platform() {
  sh tools/platform.sh "$1" "$2" "$(tarball)" "$out/platform-$1-$2.log"
  status=$?
  count "$out/platform-$1-$2.log"
  return $status
}

if [ "${1:-}" = platforms ]; then
  step dependencies sh tools/deps.sh
  for p in $ALL_PLATFORMS; do
    step "platform-${p%:*}-${p#*:}" platform "${p%:*}" "${p#*:}"
  done
  echo
  echo "all steps: $(($(date +%s) - began)) s"
  [ -n "$failed_steps" ] && echo "failed steps:$failed_steps"
  echo "$passed passed, $failed failed, $skipped skipped"
  [ -z "$failed_steps" ] && [ $failed = 0 ]
  exit
fi

# The platform runs go on beside the other steps: making a root (the first
# time, minutes) is mostly download, and valgrind keeps only one of the
# cores busy. Each runs in a session of its own, so that it can be stopped
# whole.
bg_pids=""
trap 'for p in $bg_pids; do kill -TERM -"$p" 2>/dev/null; done' EXIT
trap 'exit 130' INT TERM

# Makes the roots, all at once.
platform_roots() {
  for p in $PLATFORMS; do
    setsid sh tools/platform-root.sh "${p%:*}" >"$out/root-${p%:*}.out" 2>&1 &
    bg_pids="$bg_pids $!"
  done
}

# Runs the platforms one after the other, each waiting for its root; writes
# each run's output, exit status and time.
platform_runs() {
  setsid sh -c '
    out=$1
    pkg=$2
    shift 2
    for p; do
      name=platform-${p%:*}-${p#*:}
      t0=$(date +%s)
      sh tools/platform.sh "${p%:*}" "${p#*:}" "$pkg" "$out/$name.log" >"$out/$name.out" 2>&1
      echo "$? $(($(date +%s) - t0))" >"$out/$name.status"
    done' sh "$out" "$(tarball)" $PLATFORMS &
  bg_pids="$bg_pids $!"
  platform_pid=$!
}

# Reports a platform run once it is over, as a step of its own, with the
# time the run took.
platform_step() {
  name=platform-${1%:*}-${1#*:}
  echo "== $name"
  while [ ! -f "$out/$name.status" ] && kill -0 "$platform_pid" 2>/dev/null; do sleep 5; done
  cat "$out/$name.out" 2>/dev/null
  read -r status seconds 2>/dev/null <"$out/$name.status" || status=1 seconds=?
  count "$out/$name.log"
  if [ "$status" = 0 ]; then result=ok; else
    result=FAILED
    failed_steps="$failed_steps $name"
  fi
  echo "== $name: $result ($seconds s)"
}

step dependencies sh tools/deps.sh
platform_roots
step generated-files sh tools/check-generated.sh
step format sh tools/format.sh --check
step lint Rscript --vanilla tools/lint.R
step fma-scan sh tools/fma-scan.sh
step check rcmd_check
platform_runs
step gcc-native variant gcc-native
step clang variant clang
step clang-native variant clang-native
step no-long-double variant no-long-double
step coverage sh tools/coverage.sh "$out/coverage.md"
step sanitizers sanitizers
step valgrind memcheck
for p in $PLATFORMS; do platform_step "$p"; done

echo
echo "all steps: $(($(date +%s) - began)) s"
[ -n "$failed_steps" ] && echo "failed steps:$failed_steps"
echo "$passed passed, $failed failed, $skipped skipped"
[ -z "$failed_steps" ] && [ $failed = 0 ]

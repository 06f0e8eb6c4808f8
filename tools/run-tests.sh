#!/bin/sh
# The whole gate, as CI runs it: dependencies installed, generated files and
# formatting up to date, lint-free, no fused multiply-add in the sources on
# any target, R CMD check --as-cran (which runs the tests at the full
# scale), the tests again against builds with gcc at -O3 -march=native, with
# clang at R's flags and at -O3 -march=native and without long double, line
# coverage, the tests under AddressSanitizer and UndefinedBehaviorSanitizer
# and under valgrind's memcheck, and in Debian roots of other architectures
# and of newer R (tools/platform.sh), which run beside the other steps.
# Ends with each step's time, the total beside the budget, and one line
# "N passed, N failed, N skipped" summing testthat's counts; exits non-zero
# when anything failed.
# `sh tools/run-tests.sh platforms` runs the platform steps alone, on more
# platforms: what `make check-platforms` runs.
set -u
cd "$(dirname "$0")/.."
. tools/common.sh
unset FILTER
out=build
[ "${1:-}" != platforms ] || out=build/platforms
case ${1:-} in chain | record) out=$2 ;; esac
failed_steps=""
began=$(date +%s)
# The budget of a fresh machine's run, in minutes.
budget=35

# Notes a step's result, time and CPU time for the table at the end.
finish() {
  if [ "$2" = ok ]; then :; else failed_steps="$failed_steps $1"; fi
  echo "== $1: $2 ($3 s)"
  echo "$1 $2 $3 ${4:-?}" >>"$out/steps"
}

# Prints the CPU seconds, user and system, of the children a shell waited
# for, from the second line of its `times`.
cpu_seconds() {
  sed -n 2p "$1" 2>/dev/null | awk '{
    t = 0
    for (i = 1; i <= 2; i++) { split($i, p, /[ms]/); t += p[1] * 60 + p[2] }
    printf "%d", t + 0.5
  }'
}

# Runs a step in a subshell, which reports the CPU time its commands took.
step() {
  name=$1
  shift
  echo "== $name"
  t0=$(date +%s)
  if (
    "$@"
    s=$?
    times >"$out/$name.times"
    exit $s
  ); then result=ok; else result=FAILED; fi
  finish "$name" $result $(($(date +%s) - t0)) "$(cpu_seconds "$out/$name.times")"
}

# Notes the counts of testthat's last summary line in a file.
count() {
  testthat_counts "$1" >>"$out/counts" || {
    echo "no testthat summary in $1"
    echo "1 0 0" >>"$out/counts"
  }
}

summary() {
  echo
  printf '%-28s %-7s %7s %7s\n' step result seconds cpu
  while read -r name result seconds cpu; do
    printf '%-28s %-7s %7s %7s\n' "$name" "$result" "$seconds" "$cpu"
  done <"$out/steps"
  total=$(($(date +%s) - began))
  echo "all steps: $total s, $((total / 60)) min $((total % 60)) s, of a budget of $budget min"
  [ -n "$failed_steps" ] && echo "failed steps:$failed_steps"
  set -- $(awk '{ f += $1; s += $2; p += $3 } END { print f + 0, s + 0, p + 0 }' "$out/counts")
  echo "$3 passed, $1 failed, $2 skipped"
  [ -z "$failed_steps" ] && [ "$1" = 0 ]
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

# The builds that differ from R's own in compiler or flags only need the
# quick scale: no flag may change a bit, and the quick tests show every bit.
variant() {
  PIBZOLAN_TEST_SCALE=quick sh tools/variant.sh "$1" "$(tarball)" "$out/$1.log"
  status=$?
  count "$out/$1.log"
  return $status
}

sanitizers() {
  PIBZOLAN_TEST_SCALE=quick sh tools/sanitize.sh "$(tarball)" "$out/sanitize.log"
  status=$?
  count "$out/sanitize.log"
  return $status
}

# The steps that need the package built R's usual way take the one that
# R CMD check installed.
checked_lib() {
  echo "$(pwd)/$out/pibzolan.Rcheck"
}

coverage() {
  PIBZOLAN_TEST_SCALE=quick sh tools/coverage.sh "$out/coverage.md"
}

# The platform runs, "suite:architecture:compiler" triples. Emulated
# architectures run the suite at the small scale, which reaches every path
# and bit rule; amd64 roots, native, at the full scale.
PLATFORMS="bookworm:arm64:g++ bookworm:s390x:g++ bookworm:i386:g++ trixie:amd64:g++ sid:amd64:g++"
ALL_PLATFORMS="$PLATFORMS bookworm:arm64:clang++ bookworm:ppc64el:g++ bookworm:armhf:g++"

platform_name() {
  echo "$1" | awk -F: '{ print ($1 == "bookworm" ? "" : $1 "-") "platform-" $2 "-" $3 }'
}

# Runs one platform, writing its log beside the others.
platform() {
  IFS=: read -r suite arch compiler <<EOF
$1
EOF
  scale=small
  [ "$arch" != amd64 ] || scale=full
  name=$(platform_name "$1")
  PIBZOLAN_SUITE=$suite PIBZOLAN_TEST_SCALE=$scale \
    sh tools/platform.sh "$arch" "$compiler" "$2" "$out/$name.log"
}

# Runs the command after $1 with its output in $out/$1.out, then writes its
# exit status and time to $out/$1.status and its CPU time to $out/$1.times,
# for report_step.
record() {
  _name=$1
  shift
  _t0=$(date +%s)
  (
    "$@" >"$out/$_name.out" 2>&1
    s=$?
    times >"$out/$_name.times"
    exit $s
  )
  echo "$? $(($(date +%s) - _t0))" >"$out/$_name.status"
}

# The background modes: `record OUT NAME COMMAND...` runs one step (for
# start_step); `chain OUT TARBALL PLATFORM` runs a platform as soon as its
# root is ready, and after the newest R's run, R CMD check --as-cran with
# that R too (for platform_runs).
case ${1:-} in
  record)
    shift 2
    record "$@"
    exit
    ;;
  chain)
    record "$(platform_name "$4")" platform "$4" "$3"
    case $4 in
      # Its tests ran at the full scale just now.
      sid:*) record sid-check env PIBZOLAN_TEST_SCALE=quick sh tools/rcmd-check.sh "$out" sid ;;
    esac
    exit
    ;;
esac

rm -rf "$out"
mkdir -p "$out"
: >"$out/steps"
: >"$out/counts"
if [ "${1:-}" = platforms ]; then
  step dependencies sh tools/deps.sh
  for p in $ALL_PLATFORMS; do
    name=$(platform_name "$p")
    echo "== $name"
    t0=$(date +%s)
    if platform "$p" ""; then result=ok; else result=FAILED; fi
    count "$out/$name.log"
    finish "$name" $result $(($(date +%s) - t0))
  done
  summary
  exit
fi

# Some steps go on beside the others: making a root is mostly download,
# and memcheck, the emulated platforms and much of R CMD check keep one
# core busy at most. Each runs in a session of its own, so that it can be
# stopped whole, and writes its output, exit status and time for
# report_step.
bg_pids=""
trap 'for p in $bg_pids; do kill -TERM -"$p" 2>/dev/null; done' EXIT
trap 'exit 130' INT TERM

# Starts the step $1, the command after it, in the background.
start_step() {
  setsid sh tools/run-tests.sh record "$out" "$@" &
  bg_pids="$bg_pids $!"
}

# Makes the roots, all at once.
platform_roots() {
  for p in $PLATFORMS; do
    IFS=: read -r suite arch compiler <<EOF
$p
EOF
    PIBZOLAN_SUITE=$suite setsid sh tools/platform-root.sh "$arch" \
      >"$out/root-$suite-$arch.out" 2>&1 &
    bg_pids="$bg_pids $!"
  done
}

# Each platform runs as soon as its root is ready, beside the others: a
# root and its run are the longest chain of the gate.
platform_runs() {
  for p in $PLATFORMS; do
    setsid sh tools/run-tests.sh chain "$out" "$(tarball)" "$p" &
    bg_pids="$bg_pids $!"
  done
}

# Reports a step that ran in the background once it is over, with the time
# it took; $2 is its testthat log, if it has one.
report_step() {
  echo "== $1"
  while [ ! -f "$out/$1.status" ]; do
    alive=0
    for p in $bg_pids; do kill -0 "$p" 2>/dev/null && alive=1; done
    [ $alive = 1 ] || break
    sleep 5
  done
  cat "$out/$1.out" 2>/dev/null
  read -r status seconds 2>/dev/null <"$out/$1.status" || status=1 seconds=?
  [ -z "${2:-}" ] || count "$2"
  if [ "$status" = 0 ]; then result=ok; else result=FAILED; fi
  finish "$1" $result "$seconds" "$(cpu_seconds "$out/$1.times")"
}

step dependencies sh tools/deps.sh
platform_roots
# memcheck is the longest step that runs on one core: it starts first, on a
# build of its own. Judged by memcheck alone: valgrind's arithmetic is not
# exact enough for the tests' counts to mean anything.
start_step valgrind env PIBZOLAN_TEST_SCALE=small sh tools/valgrind.sh "" "$out/valgrind.log"
start_step fma-scan sh tools/fma-scan.sh
step generated-files sh tools/check-generated.sh
step format sh tools/format.sh --check
step lint Rscript --vanilla tools/lint.R
step check rcmd_check
platform_runs
step gcc-native variant gcc-native
step clang variant clang
step clang-native variant clang-native
step no-long-double variant no-long-double
step coverage coverage
step sanitizers sanitizers
step readme sh tools/readme-check.sh "$(checked_lib)"
step spelling Rscript --vanilla tools/spelling.R
step site env PIBZOLAN_LIB="$(checked_lib)" sh tools/site.sh
report_step fma-scan
report_step valgrind
for p in $PLATFORMS; do
  name=$(platform_name "$p")
  report_step "$name" "$out/$name.log"
done
report_step sid-check "$out/sid/tests.log"
summary

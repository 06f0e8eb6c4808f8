# shellcheck shell=sh
# Sourced by tools/gate.sh and tools/check-platforms.sh: runs their steps,
# times them and closes with the table of steps and the line "N passed,
# N failed, N skipped". Each step runs to its end, whatever failed before.
# Also the platforms they share, and the step that runs one.

# The platforms of make check, as "suite:architecture:compiler": runs of the
# suite in Debian roots (tools/platform.sh). make check-platforms adds more.
# shellcheck disable=SC2034 # read by the scripts that source this one
PLATFORMS="bookworm:arm64:g++ bookworm:s390x:g++ bookworm:i386:g++ trixie:amd64:g++ sid:amd64:g++"

# A platform's step name: platform-arm64-g++, sid-platform-amd64-g++.
platform_name() {
  echo "$1" | awk -F: '{ print ($1 == "bookworm" ? "" : $1 "-") "platform-" $2 "-" $3 }'
}

# The suite on the platform $1, as a step; the other arguments go to
# tools/platform.sh (a package tarball). The emulated architectures run the
# small scale, which reaches every path and bit rule; amd64, native, the full.
platform_suite() {
  IFS=: read -r _release _arch _compiler <<EOF
$1
EOF
  _scale=small
  [ "$_arch" != amd64 ] || _scale=full
  _name=$(platform_name "$1")
  shift
  suite "$_name" env PIBZOLAN_SUITE="$_release" PIBZOLAN_TEST_SCALE=$_scale \
    sh tools/platform.sh "$_arch" "$_compiler" "$@"
}

# Starts the record of steps in the folder $1, which it empties.
steps_begin() {
  out=$1
  rm -rf "$out"
  mkdir -p "$out"
  : >"$out/steps"
  : >"$out/suites"
  began=$(date +%s)
  background_jobs=""
  trap stop_jobs EXIT
  trap 'exit 130' INT TERM
}

# Runs the step $1, the command after it: prints its output, then its
# result, and notes its result, start, wall and CPU seconds (user and
# system, of the processes it waited for) in $out/steps.
step() {
  (
    name=$1
    shift
    echo "== $name"
    t0=$(date +%s)
    "$@"
    status=$?
    times >"$out/$name.times"
    cpu=$(sed -n 2p "$out/$name.times" | awk '{
      t = 0
      for (i = 1; i <= 2; i++) { split($i, p, /[ms]/); t += p[1] * 60 + p[2] }
      printf "%d", t + 0.5
    }')
    rm -f "$out/$name.times"
    if [ $status = 0 ]; then result=ok; else result=FAILED; fi
    wall=$(($(date +%s) - t0))
    echo "== $name: $result ($wall s, $cpu CPU s)"
    echo "$name $result $((t0 - began)) $wall $cpu" >>"$out/steps"
    exit $status
  )
}

# A step that runs the test suite through tools/run-suite.R, which writes
# its counts to $out/NAME.counts for the closing line; a step that writes
# none counts as one failure.
suite() {
  echo "$1" >>"$out/suites"
  PIBZOLAN_COUNTS="$out/$1.counts" step "$@"
}

# Runs the command after $1 (steps, usually) in the background, its output
# kept in $out/$1.out until collect prints it.
background() {
  _job=$1
  shift
  "$@" >"$out/$_job.out" 2>&1 &
  background_jobs="$background_jobs $_job:$!"
}

# The step $1, the command after it, in the background.
start() {
  background "$1" step "$@"
}

# Waits for each background job, in the order they started, and prints
# its output.
collect() {
  for _j in $background_jobs; do
    wait "${_j#*:}"
    cat "$out/${_j%%:*}.out"
  done
  background_jobs=""
}

# The processes below the process $1.
descendants() {
  for _p in $(ps -o pid= --ppid "$1"); do
    echo "$_p"
    descendants "$_p"
  done
}

# Stops the background jobs still running, with everything they started,
# when the steps end early.
stop_jobs() {
  _pids=""
  for _j in $background_jobs; do _pids="$_pids ${_j#*:} $(descendants "${_j#*:}")"; done
  # shellcheck disable=SC2086 # a list of process ids
  [ -z "$_pids" ] || kill -TERM $_pids 2>/dev/null
}

# The closing table: each step with its result, the second it started at,
# its wall and CPU seconds; the whole time, beside the budget of $1 minutes
# if given;
# the failed steps; and the counts of the suites added up. Fails when a step
# failed or a suite gave no counts.
steps_end() {
  _total=$(($(date +%s) - began))
  echo
  awk -v total="$_total" -v budget="${1:-}" '
    BEGIN { printf "%-28s %-7s %7s %7s %7s\n", "step", "result", "start", "seconds", "cpu" }
    { printf "%-28s %-7s %7s %7s %7s\n", $1, $2, $3, $4, $5; cpu += $5 }
    $2 != "ok" { failed = failed " " $1 }
    END {
      printf "all steps: %d s, %d min %d s%s; %d CPU s\n", total, total / 60, total % 60,
        budget == "" ? "" : ", of a budget of " budget " min", cpu
      if (failed != "") print "failed steps:" failed
    }' "$out/steps"
  _missing=""
  while read -r _s; do
    [ -s "$out/$_s.counts" ] || _missing="$_missing $_s"
  done <"$out/suites"
  [ -z "$_missing" ] || echo "no counts from:$_missing"
  # shellcheck disable=SC2046 # three numbers
  set -- $(
    while read -r _s; do
      if [ -s "$out/$_s.counts" ]; then cat "$out/$_s.counts"; else echo "0 passed, 1 failed, 0 skipped"; fi
    done <"$out/suites" |
      awk '{ p += $1; f += $3; s += $5 } END { print p + 0, f + 0, s + 0 }'
  )
  echo "$1 passed, $2 failed, $3 skipped"
  [ "$2" = 0 ] && [ -z "$_missing" ] && awk '$2 != "ok" { bad = 1 } END { exit bad }' "$out/steps"
}

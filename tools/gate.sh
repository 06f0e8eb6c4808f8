#!/bin/sh
# make check: the whole gate, as CI runs it, in the order below. `step`
# runs a step in the foreground, `start` one in the background, beside the
# others, and `collect` waits for those at the end; `suite` marks the steps
# that run the test suite (tools/run-suite.R), whose counts add up to the
# closing line "N passed, N failed, N skipped". Every step runs to its end,
# whatever failed before it. Ends with each step's result, start, wall and
# CPU seconds, and the whole time beside the budget; exits non-zero when
# anything failed. The logs stay in build/.
set -u
cd "$(dirname "$0")/.." || exit 1
. tools/steps.sh
unset FILTER
# The budget of a run on a fresh machine, in minutes.
budget=35

# A platform's run (platform_suite, tools/steps.sh), as soon as its root is
# ready; after the newest R's run, R CMD check --as-cran with that R (its
# tests ran at the full scale just now).
platform() {
  platform_suite "$1" "$tarball"
  case $1 in sid:*) step sid-check env PIBZOLAN_TEST_SCALE=quick sh tools/rcmd-check.sh "$out" sid ;; esac
}

steps_begin "$(pwd)/build"
step dependencies sh tools/deps.sh check
# Making a root is mostly download, and memcheck and the emulated platforms
# keep one core busy at most: they run beside the other steps, from here on.
for p in $PLATFORMS; do
  IFS=: read -r release arch _ <<EOF
$p
EOF
  start "root-$release-$arch" env PIBZOLAN_SUITE="$release" sh tools/platform-root.sh "$arch"
done
# memcheck is judged by memcheck alone: valgrind's arithmetic is not exact
# enough for the tests' counts to mean anything.
start valgrind env PIBZOLAN_TEST_SCALE=small sh tools/valgrind.sh
start fma-scan sh tools/fma-scan.sh
# lintr reads every R file of the repository: half a minute of one core
# that nothing after it waits for.
start lint sh tools/lint.sh
step generated-files sh tools/check-generated.sh
step format sh tools/format.sh --check
# R CMD check --as-cran runs the tests at the full scale; its tarball and
# installed package serve the steps after it.
step check sh tools/rcmd-check.sh "$out"
tarball=$(ls "$out"/pibzolan_*.tar.gz 2>/dev/null)
checked=$out/pibzolan.Rcheck
for p in $PLATFORMS; do background "$(platform_name "$p")" platform "$p"; done
# Builds that differ from R's own in compiler or flags only need the quick
# scale: no flag may change a bit, and the quick tests show every bit.
suite gcc-native env PIBZOLAN_TEST_SCALE=quick sh tools/variant.sh gcc-native "$tarball"
suite clang env PIBZOLAN_TEST_SCALE=quick sh tools/variant.sh clang "$tarball"
suite clang-native env PIBZOLAN_TEST_SCALE=quick sh tools/variant.sh clang-native "$tarball"
suite no-long-double env PIBZOLAN_TEST_SCALE=quick sh tools/variant.sh no-long-double "$tarball"
step coverage env PIBZOLAN_TEST_SCALE=quick sh tools/coverage.sh "$out/coverage.md"
suite sanitizers env PIBZOLAN_TEST_SCALE=quick sh tools/sanitize.sh "$tarball"
step readme sh tools/readme-check.sh "$checked"
step spelling Rscript --vanilla tools/spelling.R
step site env PIBZOLAN_LIB="$checked" sh tools/site.sh
collect
steps_end $budget

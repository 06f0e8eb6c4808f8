#!/bin/sh
# make test, the quick loop: installs the package from a copy of the sources
# into a temporary library, at R's usual flags, and runs the testthat suite
# against it (tools/run-suite.R), at the quick scale
# (tests/testthat/helper-scale.R): the tests that need seconds run in
# `make check`; PIBZOLAN_TEST_SCALE=full runs them here too. FILTER=name runs
# only the test files whose names match.
# Ends with the line "N passed, N failed, N skipped".
set -u
cd "$(dirname "$0")/.." || exit 1
. tools/common.sh
export PIBZOLAN_TEST_SCALE="${PIBZOLAN_TEST_SCALE:-quick}"
# The test files two at a time, in testthat's parallel mode: the machine has
# two cores, and the suite's longest file is a third of it.
export TESTTHAT_PARALLEL="${TESTTHAT_PARALLEL:-true}" TESTTHAT_CPUS="${TESTTHAT_CPUS:-2}"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/lib"
install_package "$(copy_package "$tmp")" "$tmp/lib" "" "$tmp/install.log" || exit 1
run_suite "$tmp/lib" tests/testthat

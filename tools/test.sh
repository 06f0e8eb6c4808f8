#!/bin/sh
# The quick loop: installs the package from a copy of the sources into a
# temporary library, at R's usual flags, and runs the testthat suite against
# it, at the quick scale (tests/testthat/helper-scale.R): the tests that need
# seconds run in `make check`; PIBZOLAN_TEST_SCALE=full runs them here too.
# FILTER=name runs only the test files whose names match.
# Ends with the line "N passed, N failed, N skipped".
set -u
cd "$(dirname "$0")/.."
. tools/common.sh
export PIBZOLAN_TEST_SCALE="${PIBZOLAN_TEST_SCALE:-quick}"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/lib"
pkg=$(copy_package "$tmp")
install_package "$pkg" "$tmp/lib" "" "$tmp/install.log" || exit 1
status=0
run_suite "$tmp/lib" "$tmp/tests.log" || status=1
cat "$tmp/tests.log"
set -- $(testthat_counts "$tmp/tests.log" || echo 1 0 0)
echo "$3 passed, $1 failed, $2 skipped"
exit $status

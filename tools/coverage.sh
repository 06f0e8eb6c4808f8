#!/bin/sh
# Line coverage of the package's code by the testthat suite, with covr (gcc's
# gcov for the C++): a table per file on the terminal, and build/coverage.md
# with every line left uncovered and the reason for it, written beside the
# line in the source after covr's `# nocov` marker. Fails on an uncovered
# line with no such reason (tools/coverage.R).
# Usage: sh tools/coverage.sh [report file]
set -u
cd "$(dirname "$0")/.." || exit 1
. tools/common.sh
report=${1:-build/coverage.md}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
pkg=$(copy_package "$tmp")
mkdir "$pkg/tests"
cp -R tests/testthat tests/testthat.R "$pkg/tests/"
mkdir -p "$(dirname "$report")"
# the fixtures built against the sources run too
PIBZOLAN_SOURCES="$pkg/src" NOT_CRAN=true Rscript --vanilla tools/coverage.R "$pkg" "$report"

#!/bin/sh
# Installs the given version of Rcpp from the CRAN archive of the configured
# repository into a temporary library (tools/rcpp-floor.R), builds the
# package against it and runs the test suite: the oldest version that passes
# is the one DESCRIPTION declares. Ends with the line "N passed, N failed,
# N skipped".
# Usage: sh tools/rcpp-floor.sh [VERSION]   (default: the declared one)
set -eu
cd "$(dirname "$0")/.." || exit 1
. tools/common.sh
version=${1:-$(sed -n 's/.*Rcpp (>= \([0-9.]*\)).*/\1/p' DESCRIPTION | head -n 1)}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/lib"
# Not --vanilla: the repository is the one the site's or the user's profile sets.
Rscript --no-init-file tools/rcpp-floor.R "$version" "$tmp/lib"
R_LIBS="$tmp/lib" install_package "$(copy_package "$tmp")" "$tmp/lib" "" "$tmp/install.log"
run_suite "$tmp/lib" tests/testthat

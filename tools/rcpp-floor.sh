#!/bin/sh
# Installs the given version of Rcpp from the CRAN archive of the configured
# repository into a temporary library, builds the package against it and
# runs the test suite: the oldest version that passes is the one DESCRIPTION
# declares. Ends with the line "N passed, N failed, N skipped".
# Usage: sh tools/rcpp-floor.sh [VERSION]   (default: the declared one)
set -eu
cd "$(dirname "$0")/.."
. tools/common.sh
version=${1:-$(sed -n 's/.*Rcpp (>= \([0-9.]*\)).*/\1/p' DESCRIPTION | head -n 1)}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/lib"
Rscript --no-init-file -e '
  args <- commandArgs(TRUE)
  repo <- getOption("repos")[["CRAN"]]
  if (is.null(repo) || repo == "@CRAN@") stop("no CRAN repository configured")
  url <- sprintf("%s/src/contrib/Archive/Rcpp/Rcpp_%s.tar.gz", repo, args[[1]])
  file <- file.path(args[[2]], basename(url))
  download.file(url, file, quiet = TRUE)
  install.packages(file, lib = args[[3]], repos = NULL, type = "source", quiet = TRUE)
  stopifnot(packageVersion("Rcpp", lib.loc = args[[3]]) == args[[1]])' \
  "$version" "$tmp" "$tmp/lib"
pkg=$(copy_package "$tmp")
R_LIBS="$tmp/lib" install_package "$pkg" "$tmp/lib" "" "$tmp/install.log"
status=0
run_suite "$tmp/lib" "$tmp/tests.log" || status=1
R_LIBS="$tmp/lib" Rscript --vanilla -e 'cat("Rcpp", format(packageVersion("Rcpp")), "\n")'
tail -n 20 "$tmp/tests.log"
set -- $(testthat_counts "$tmp/tests.log" || echo 1 0 0)
echo "$3 passed, $1 failed, $2 skipped"
exit $status

#!/bin/sh
# Installs what building, checking and benchmarking the package needs and is
# not there yet: Debian's prebuilt r-cran-* packages when run as root on
# Debian, otherwise install.packages() from the configured repositories.
set -e

R_PKGS="Rcpp testthat bench roxygen2 knitr rmarkdown lintr pkgbuild pkgload collapse data.table"
TOOLS="clang-format pandoc valgrind"

missing_r() {
  Rscript --vanilla -e 'p <- strsplit(commandArgs(TRUE), " ")[[1]];
    cat(p[!vapply(p, requireNamespace, logical(1), quietly = TRUE)])' "$R_PKGS"
}

missing=$(missing_r)
missing_tools=""
for t in $TOOLS; do command -v "$t" >/dev/null 2>&1 || missing_tools="$missing_tools $t"; done
[ -z "$missing" ] && [ -z "$missing_tools" ] && exit 0

if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
  debs="$missing_tools"
  for p in $missing; do debs="$debs r-cran-$(echo "$p" | tr 'A-Z' 'a-z')"; done
  echo "installing:$debs"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  # One by one, so that a package Debian lacks does not stop the others.
  for d in $debs; do
    apt-get install -y -qq --no-install-recommends "$d" >/dev/null || echo "apt-get could not install $d"
  done
  missing=$(missing_r)
fi

if [ -n "$missing" ]; then
  echo "installing from CRAN: $missing"
  Rscript --vanilla -e 'install.packages(strsplit(commandArgs(TRUE), " ")[[1]])' "$missing"
fi

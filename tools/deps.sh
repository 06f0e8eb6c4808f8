#!/bin/sh
# Installs what building, checking and benchmarking the package needs and is
# not there yet: Debian's prebuilt r-cran-* packages and tools when run as
# root on Debian, otherwise install.packages() from the configured
# repositories (the tools are then for the machine's owner to install).
set -e
cd "$(dirname "$0")/.."

R_PKGS="Rcpp testthat bench roxygen2 knitr rmarkdown lintr pkgbuild pkgload collapse data.table covr"
# pkgdown, chromote and httpuv build the site and check it in Chromium
# (`make site`); the site links the vignette's calls of future to its pages.
R_PKGS="$R_PKGS pkgdown spelling chromote httpuv future"
# chromote is not in Debian: those of its dependencies that are come from
# Debian, so that CRAN builds only the rest.
CHROMOTE_DEBS="r-cran-cli r-cran-curl r-cran-fastmap r-cran-jsonlite r-cran-later r-cran-magrittr
r-cran-processx r-cran-promises r-cran-r6 r-cran-withr r-cran-zip"
# command:Debian package, or the command alone where the two are named alike.
# ccache keeps make test's builds of unchanged sources.
# clang and the arm64 cross tools build the package the ways the checks
# compare; checkbashisms (devscripts) and qpdf serve R CMD check --as-cran.
# mmdebstrap (with arch-test), qemu-user-static and binfmt-support make and
# run the Debian roots of other architectures and releases that the platform
# runs test in.
TOOLS="clang-format ccache pandoc valgrind qpdf clang++:clang checkbashisms:devscripts
aarch64-linux-gnu-g++:g++-aarch64-linux-gnu
aarch64-linux-gnu-objdump:binutils-aarch64-linux-gnu
mmdebstrap arch-test qemu-aarch64-static:qemu-user-static update-binfmts:binfmt-support file
chromium npm"

missing_r() {
  Rscript --vanilla -e 'p <- strsplit(commandArgs(TRUE), " ")[[1]];
    cat(p[!vapply(p, requireNamespace, logical(1), quietly = TRUE)])' "$R_PKGS"
}

# Prints the Debian packages of the tools not on the PATH.
missing_tools() {
  for t in $TOOLS; do
    command -v "${t%%:*}" >/dev/null 2>&1 || printf ' %s' "${t#*:}"
  done
}

# Puts the site's npm packages, pinned in tools/site/, into npm's cache,
# from which tools/site.sh installs them with no network.
cache_site_npm() {
  command -v npm >/dev/null 2>&1 || return 0
  _npm=$(mktemp -d)
  cp tools/site/package.json tools/site/package-lock.json "$_npm/"
  _flags="--ignore-scripts --no-audit --no-fund --loglevel=error"
  _status=0
  if ! (cd "$_npm" && npm ci --offline $_flags) >/dev/null 2>&1; then
    echo "caching the site's npm packages"
    (cd "$_npm" && npm ci $_flags) || _status=1
  fi
  rm -rf "$_npm"
  return $_status
}

missing=$(missing_r)
tools=$(missing_tools)
if [ -z "$missing" ] && [ -z "$tools" ]; then
  cache_site_npm
  exit
fi

if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
  debs="$tools"
  for p in $missing; do debs="$debs r-cran-$(echo "$p" | tr 'A-Z' 'a-z')"; done
  case " $missing " in *" chromote "*) debs="$debs $CHROMOTE_DEBS" ;; esac
  echo "installing:$debs"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  # One by one, so that a package Debian lacks does not stop the others.
  for d in $debs; do
    apt-get install -y -qq --no-install-recommends "$d" >/dev/null || echo "apt-get could not install $d"
  done
  missing=$(missing_r)
  tools=$(missing_tools)
fi

if [ -n "$missing" ]; then
  echo "installing from CRAN: $missing"
  # Not --vanilla: the repository is the one the site's or the user's profile sets.
  Rscript --no-environ -e 'install.packages(strsplit(commandArgs(TRUE), " ")[[1]])' "$missing"
fi
cache_site_npm
if [ -n "$tools" ]; then
  echo "still missing, from Debian's packages:$tools"
  exit 1
fi

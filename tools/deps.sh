#!/bin/sh
# Installs what building, checking and benchmarking the package needs and is
# not there yet: Debian's prebuilt r-cran-* packages and tools when run as
# root on Debian, otherwise install.packages() from the configured
# repositories (the tools are then for the machine's owner to install).
set -e

R_PKGS="Rcpp testthat bench roxygen2 knitr rmarkdown lintr pkgbuild pkgload collapse data.table covr"
# command:Debian package, or the command alone where the two are named alike.
# clang and the arm64 cross tools build the package the ways the checks
# compare; checkbashisms (devscripts) and qpdf serve R CMD check --as-cran.
# mmdebstrap (or debootstrap), qemu-user-static and binfmt-support make and run the Debian
# roots of other architectures that the platform runs test in.
TOOLS="clang-format pandoc valgrind qpdf clang++:clang checkbashisms:devscripts
aarch64-linux-gnu-g++:g++-aarch64-linux-gnu
aarch64-linux-gnu-objdump:binutils-aarch64-linux-gnu
debootstrap mmdebstrap qemu-aarch64-static:qemu-user-static update-binfmts:binfmt-support file"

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

missing=$(missing_r)
tools=$(missing_tools)
[ -z "$missing" ] && [ -z "$tools" ] && exit 0

if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
  debs="$tools"
  for p in $missing; do debs="$debs r-cran-$(echo "$p" | tr 'A-Z' 'a-z')"; done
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
  Rscript --vanilla -e 'install.packages(strsplit(commandArgs(TRUE), " ")[[1]])' "$missing"
fi
if [ -n "$tools" ]; then
  echo "still missing, from Debian's packages:$tools"
  exit 1
fi

#!/bin/sh
# Installs what is missing of what the tasks given need: `setup` (the
# default) the package, its demonstration and `make test`; `check` all of
# `make check`; `bench` the timings of bench/. The R packages are those
# DESCRIPTION names for the task (tools/needs.R): Debian's prebuilt r-cran-*
# packages when run as root on Debian, otherwise install.packages() from the
# configured repositories (the tools are then for the machine's owner to
# install).
# Usage: sh tools/deps.sh [setup | check | bench]...
set -e
cd "$(dirname "$0")/.." || exit 1
tasks=${*:-setup}

# The tools each task needs, as command:Debian package, or the command alone
# where the two are named alike. ccache keeps make test's builds of
# unchanged sources. For make check: clang and the arm64 cross tools build
# the package the ways the checks compare; checkbashisms (devscripts) and
# qpdf serve R CMD check --as-cran; mmdebstrap (with arch-test),
# qemu-user-static and binfmt-support make and run the Debian roots of other
# architectures and releases that the platform runs test in; chromium and
# npm build and open the site.
tools_of() {
  case $1 in
    setup) echo ccache ;;
    check)
      echo "ccache clang-format pandoc valgrind qpdf clang++:clang checkbashisms:devscripts
        shellcheck aarch64-linux-gnu-g++:g++-aarch64-linux-gnu
        aarch64-linux-gnu-objdump:binutils-aarch64-linux-gnu mmdebstrap arch-test
        qemu-aarch64-static:qemu-user-static update-binfmts:binfmt-support file chromium npm"
      ;;
  esac
}
# chromote is not in Debian: those of its dependencies that are come from
# Debian, so that CRAN builds only the rest.
CHROMOTE_DEBS="r-cran-cli r-cran-curl r-cran-fastmap r-cran-jsonlite r-cran-later r-cran-magrittr
r-cran-processx r-cran-promises r-cran-r6 r-cran-withr r-cran-zip"

missing_r() {
  # shellcheck disable=SC2086 # a list of tasks
  Rscript --vanilla tools/needs.R $tasks
}

# Prints the Debian packages of the tools not on the PATH.
missing_tools() {
  for task in $tasks; do
    for t in $(tools_of "$task"); do
      command -v "${t%%:*}" >/dev/null 2>&1 || printf ' %s' "${t#*:}"
    done
  done
}

# Puts the site's npm packages, pinned in tools/site/, into npm's cache,
# from which tools/site.sh installs them with no network.
cache_site_npm() {
  case " $tasks " in *" check "*) ;; *) return 0 ;; esac
  command -v npm >/dev/null 2>&1 || return 0
  _npm=$(mktemp -d)
  cp tools/site/package.json tools/site/package-lock.json "$_npm/"
  _flags="--ignore-scripts --no-audit --no-fund --loglevel=error"
  _status=0
  # shellcheck disable=SC2086 # a list of flags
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
  for p in $missing; do debs="$debs r-cran-$(echo "$p" | tr '[:upper:]' '[:lower:]')"; done
  case " $missing " in *" chromote "*) debs="$debs $CHROMOTE_DEBS" ;; esac
  echo "installing:$debs"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  # shellcheck disable=SC2086 # a list of packages
  if ! apt-get install -y -qq --no-install-recommends $debs >/dev/null; then
    # One by one, so that a package Debian lacks does not stop the others.
    for d in $debs; do
      apt-get install -y -qq --no-install-recommends "$d" >/dev/null || echo "apt-get could not install $d"
    done
  fi
  missing=$(missing_r)
  tools=$(missing_tools)
fi

if [ -n "$missing" ]; then
  echo "installing from CRAN: $missing"
  # Not --vanilla: the repository is the one the site's or the user's profile sets.
  # shellcheck disable=SC2086 # a list of packages
  Rscript --no-environ tools/install-cran.R $missing
fi
cache_site_npm
if [ -n "$tools" ]; then
  echo "still missing, from Debian's packages:$tools"
  exit 1
fi

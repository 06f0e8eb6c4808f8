#!/bin/sh
# Builds the pkgdown site into build/site (tools/site.R) with no network,
# then opens each of its pages in headless Chromium (tools/site-check.R).
# The examples and the vignette run against the package installed from a
# copy of the sources into a temporary library, or the one already in the
# library PIBZOLAN_LIB; the template's libraries
# come from the npm packages pinned in tools/site/, which tools/deps.sh puts
# into npm's cache.
set -eu
cd "$(dirname "$0")/.." || exit 1
. tools/common.sh
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/npm"
lib=${PIBZOLAN_LIB:-}
if [ -z "$lib" ]; then
  lib=$tmp/lib
  mkdir "$lib"
  install_package "$(copy_package "$tmp")" "$lib" "" "$tmp/install.log"
fi
cp tools/site/package.json tools/site/package-lock.json "$tmp/npm/"
(cd "$tmp/npm" && npm ci --offline --ignore-scripts --no-audit --no-fund --loglevel=error)
R_LIBS="$lib" Rscript --vanilla tools/site.R "$tmp/npm/node_modules"
Rscript --vanilla tools/site-check.R build/site

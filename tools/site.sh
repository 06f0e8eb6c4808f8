#!/bin/sh
# Builds the pkgdown site into build/site (tools/site.R) with no network:
# the package installed from a copy of the sources into a temporary
# library, for the examples and the vignette to run against, and the
# template's libraries from the npm packages pinned in tools/site/.
set -eu
cd "$(dirname "$0")/.."
. tools/common.sh
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/lib" "$tmp/npm"
pkg=$(copy_package "$tmp")
install_package "$pkg" "$tmp/lib" "" "$tmp/install.log"
cp tools/site/package.json tools/site/package-lock.json "$tmp/npm/"
(cd "$tmp/npm" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
R_LIBS="$tmp/lib" Rscript --vanilla tools/site.R "$tmp/npm/node_modules"

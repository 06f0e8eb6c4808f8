#!/bin/sh
# Knits README.Rmd against the package (tools/readme.R) into a temporary
# file and fails, showing the difference, when README.md is not that file.
# The package is the one in the library given as $1, or else one installed
# from a copy of the sources into a temporary library.
set -eu
cd "$(dirname "$0")/.."
# shellcheck source=tools/common.sh
. tools/common.sh
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
if [ -n "${1:-}" ]; then
  lib=$(realpath "$1")
else
  lib=$tmp/lib
  mkdir "$lib"
  install_package "$(copy_package "$tmp")" "$lib" "" "$tmp/install.log"
fi
Rscript --vanilla tools/readme.R "$tmp/README.md" "$lib"
if diff -u README.md "$tmp/README.md"; then
  echo "README.md is README.Rmd knitted against the package"
else
  echo "README.md differs from README.Rmd knitted against the package (above, - README.md, + the knit);" \
    "with the package installed, 'Rscript tools/readme.R' remakes it"
  exit 1
fi

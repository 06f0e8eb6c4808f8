#!/bin/sh
# Runs the README's Usage example against the package and compares what R
# prints with the output written there (tools/readme-check.R). Installs the
# package from a copy of the sources into a temporary library, or uses the
# library given as $1 when it holds the package. $2: a README other than
# README.md.
set -u
cd "$(dirname "$0")/.."
. tools/common.sh
readme=$(realpath "${2:-README.md}")
if [ -n "${1:-}" ]; then
  lib=$(realpath "$1")
else
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  lib="$tmp/lib"
  mkdir "$lib"
  pkg=$(copy_package "$tmp")
  install_package "$pkg" "$lib" "" "$tmp/install.log" || exit 1
fi
# English messages, as the README shows them.
R_LIBS="$lib" LANGUAGE=en Rscript --vanilla tools/readme-check.R "$readme"

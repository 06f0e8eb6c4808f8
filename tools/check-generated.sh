#!/bin/sh
# Fails when the committed generated files (Rcpp glue, NAMESPACE, man/)
# differ from what the toolchain makes of the sources now.
set -e
. tools/common.sh
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
copy_package "$tmp" >/dev/null
Rscript --vanilla tools/document.R "$tmp/pkg" >"$tmp/log" 2>&1 || { cat "$tmp/log"; exit 1; }
status=0
for f in NAMESPACE R/RcppExports.R src/RcppExports.cpp man; do
  diff -r "$f" "$tmp/pkg/$f" || status=1
done
[ $status = 0 ] || echo "generated files are stale: run 'make document' and commit the result"
exit $status

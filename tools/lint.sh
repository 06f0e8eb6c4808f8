#!/bin/sh
# make lint: the R of the repository with lintr (tools/lint.R, the committed
# .lintr), and every shell script with shellcheck.
cd "$(dirname "$0")/.." || exit 1
status=0
Rscript --vanilla tools/lint.R || status=1
if shellcheck tools/*.sh configure cleanup .ci/run; then echo "no lints in shell"; else status=1; fi
exit $status

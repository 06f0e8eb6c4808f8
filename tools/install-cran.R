# Installs the R packages named from the configured repository (for
# tools/deps.sh, where Debian has no package of them).
# Usage: Rscript --no-environ tools/install-cran.R PACKAGE...
install.packages(commandArgs(TRUE))

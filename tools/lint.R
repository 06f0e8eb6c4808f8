# Lints the package's R code (R/, tests/, vignettes/) with the committed
# .lintr, and fails when lintr reports anything. The .lintr turns off
# object_usage_linter: it looks at one file at a time, so it flags the
# testthat helpers that tests share, and its verdict would depend on
# whether a copy of the package happens to be installed.
lints <- lintr::lint_package()
if (length(lints) > 0) {
  print(lints)
  cat(length(lints), "lints\n")
  quit(status = 1)
}
cat("no lints\n")

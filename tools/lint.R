# Lints every R file of the repository (the package, its tests and
# vignette, tools/ and bench/) with the committed .lintr, whose
# error_on_lint has lintr stop R with a non-zero status when it prints a
# lint. The .lintr turns off object_usage_linter: it looks at one file at a
# time, so it flags the testthat helpers that tests share, and its verdict
# would depend on whether a copy of the package happens to be installed.
print(lintr::lint_dir("."))
cat("no lints in R\n")

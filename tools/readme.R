# Knits README.Rmd into README.md, or into the file given first, its chunks
# run against the package in the library given second, else in the first
# library that holds it. Run from the package's root:
#   Rscript tools/readme.R [out] [lib]
# knitr alone, with no pandoc after it, so that README.md is README.Rmd line
# for line with the output in it, whatever pandoc the machine has.
# `make readme` knits into a temporary file and compares it with README.md.
args <- commandArgs(trailingOnly = TRUE)
out <- if (length(args) >= 1L) args[[1]] else "README.md"
if (!file.exists("README.Rmd")) stop("no README.Rmd here: run from the package's root")
if (length(args) >= 2L) {
  lib <- normalizePath(args[[2]], mustWork = TRUE)
  .libPaths(c(lib, .libPaths()))
  # Else library() would quietly take another copy.
  if (dirname(find.package("pibzolan")) != lib) stop("pibzolan is not installed in ", lib)
}
# R's messages in English and lines of 80 columns, whatever the machine's.
Sys.setenv(LANGUAGE = "en")
options(width = 80L)
invisible(knitr::knit("README.Rmd", out, quiet = TRUE, envir = new.env(parent = globalenv())))

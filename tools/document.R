# Regenerates the call glue (Rcpp attributes) and the documentation
# (roxygen2) of the package in the directory given, or the current one.
args <- commandArgs(TRUE)
path <- if (length(args)) args[[1]] else "."
Rcpp::compileAttributes(path)
roxygen2::roxygenise(path, load_code = roxygen2::load_source)

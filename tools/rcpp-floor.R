# Installs Rcpp of the version given from the CRAN archive of the configured
# repository into the library given, and prints the version installed (for
# tools/rcpp-floor.sh).
# Usage: Rscript --no-init-file tools/rcpp-floor.R VERSION LIBRARY
args <- commandArgs(TRUE)
version <- args[[1]]
lib <- args[[2]]
repo <- getOption("repos")[["CRAN"]]
if (is.null(repo) || repo == "@CRAN@") stop("no CRAN repository configured", call. = FALSE)
url <- sprintf("%s/src/contrib/Archive/Rcpp/Rcpp_%s.tar.gz", repo, version)
file <- file.path(tempdir(), basename(url))
download.file(url, file, quiet = TRUE)
install.packages(file, lib = lib, repos = NULL, type = "source", quiet = TRUE)
installed <- packageVersion("Rcpp", lib.loc = lib)
stopifnot(installed == version)
cat("Rcpp", format(installed), "\n")

# Runs the testthat suite against the package installed in the library
# R_LIBS names, and ends with the line "N passed, N failed, N skipped",
# counted from testthat's own results: expectations passed, failures and
# errors, skipped tests. Every step that runs the suite runs it through this
# file; R CMD check runs tests/testthat.R, as CRAN does.
#
# Usage: R_LIBS=LIB Rscript --vanilla tools/run-suite.R [OPTION...] DIR...
#   DIR...           folders of test files, copied into one (testthat leaves
#                    a file of failures beside the tests)
#   --setup=FILE     R code to run first, before the package is loaded
#   --progress=FILE  writes each test reached there (testthat's
#                    LocationReporter): where a run that crashed or hung got to
# Environment:
#   PIBZOLAN_SOURCES the package's src/, for fixtures built against its
#                    headers; by default src/ when run from the package's root
#   FILTER           runs only the test files whose names match
#   PIBZOLAN_COUNTS  also writes the closing line to that file, for the
#                    gate to add up where only a file comes back (a Debian
#                    root, a run under valgrind)
# Exits non-zero when a test failed.

args <- commandArgs(TRUE)
option <- function(name) {
  given <- grep(paste0("^--", name, "="), args, value = TRUE)
  if (length(given)) sub("^[^=]*=", "", given[[length(given)]]) else ""
}
dirs <- grep("^--", args, value = TRUE, invert = TRUE)
if (!length(dirs)) stop("no folder of tests given", call. = FALSE)

# The package under test is the one installed in R_LIBS, never another copy.
lib <- Sys.getenv("R_LIBS")
if (!nzchar(lib) || !startsWith(find.package("pibzolan"), normalizePath(lib))) {
  stop("pibzolan is not installed in R_LIBS (", lib, ")", call. = FALSE)
}

# Run from the package's sources: tests that build fixtures against its
# headers find them there (tests/testthat/helper-child.R).
if (!nzchar(Sys.getenv("PIBZOLAN_SOURCES")) && file.exists("DESCRIPTION") && dir.exists("src")) {
  Sys.setenv(PIBZOLAN_SOURCES = normalizePath("src"))
}

setup <- option("setup")
if (nzchar(setup)) sys.source(setup, envir = globalenv())

tests <- file.path(tempfile("suite"), "tests")
dir.create(tests, recursive = TRUE)
for (dir in dirs) {
  stopifnot(file.copy(list.files(dir, full.names = TRUE), tests, recursive = TRUE))
}

reporter <- testthat::CheckReporter$new()
progress <- option("progress")
if (nzchar(progress)) {
  reporter <- testthat::MultiReporter$new(list(
    reporter,
    testthat::LocationReporter$new(file = progress)
  ))
}
filter <- Sys.getenv("FILTER")
results <- testthat::test_dir(tests,
  package = "pibzolan", load_package = "installed", reporter = reporter,
  stop_on_failure = FALSE, filter = if (nzchar(filter)) filter
)

counts <- as.data.frame(results)
failed <- sum(counts$failed) + sum(counts$error)
line <- sprintf(
  "%d passed, %d failed, %d skipped",
  sum(counts$passed), failed, sum(counts$skipped)
)
cat(line, "\n", sep = "")
to <- Sys.getenv("PIBZOLAN_COUNTS")
if (nzchar(to)) writeLines(line, to)
quit(status = if (failed > 0) 1 else 0)

# Prints, on one line, the R packages that the tasks given need and that are
# not installed, all named in DESCRIPTION (for tools/deps.sh):
#   setup    the package, its demonstration and `make test`: Depends, Imports,
#            LinkingTo, and the Suggests that the files of tests/ use
#   check    all of `make check`: every dependency, and the fields
#            Config/Needs/check and Config/Needs/website
#   website  the field Config/Needs/website
#   bench    the field Config/Needs/bench
#   package  R CMD check of the package: Depends, Imports, LinkingTo and
#            Suggests (tools/rcmd-check.sh, for a Debian root)
# With --all, every package the tasks need, installed here or not; R's own
# base packages are never printed.
# Usage: Rscript --vanilla tools/needs.R [--all] TASK...
fields <- read.dcf("DESCRIPTION")[1, ]
field <- function(name) {
  if (!name %in% names(fields)) return(character())
  names <- trimws(sub("\\(.*", "", strsplit(fields[[name]], ",")[[1]]))
  setdiff(names[nzchar(names)], "R")
}

# The packages the test files attach or call into.
used_in_tests <- function() {
  files <- list.files("tests", pattern = "[.][Rr]$", recursive = TRUE, full.names = TRUE)
  unlist(lapply(files, function(file) {
    tokens <- utils::getParseData(parse(file, keep.source = TRUE))
    tokens <- tokens[tokens$terminal, ]
    calls <- which(tokens$token == "SYMBOL_FUNCTION_CALL" &
      tokens$text %in% c("library", "require", "requireNamespace"))
    attached <- tokens[calls + 2, ]
    attached <- attached$text[attached$token %in% c("SYMBOL", "STR_CONST")]
    c(tokens$text[tokens$token == "SYMBOL_PACKAGE"], gsub("[\"']", "", attached))
  }))
}

setup <- c(
  field("Depends"), field("Imports"), field("LinkingTo"),
  intersect(field("Suggests"), used_in_tests())
)
needs <- list(
  setup = setup,
  check = c(
    setup, field("Suggests"), field("Config/Needs/check"), field("Config/Needs/website")
  ),
  website = field("Config/Needs/website"),
  bench = field("Config/Needs/bench"),
  package = c(field("Depends"), field("Imports"), field("LinkingTo"), field("Suggests"))
)
args <- commandArgs(TRUE)
all <- "--all" %in% args
tasks <- setdiff(args, "--all")
unknown <- setdiff(tasks, names(needs))
if (length(unknown)) stop("no such task: ", paste(unknown, collapse = ", "), call. = FALSE)
wanted <- setdiff(unique(unlist(needs[tasks])), rownames(installed.packages(priority = "base")))
if (!all) {
  installed <- vapply(wanted, function(p) nzchar(system.file(package = p)), logical(1))
  wanted <- wanted[!installed]
}
cat(paste(wanted, collapse = " "), "\n", sep = "")

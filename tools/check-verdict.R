# The verdict on an R CMD check log (00check.log), read by rcmdcheck: passes
# only with no ERROR, no WARNING and no NOTE but those of checks that need
# the network, which it lists. Trusts the parse only when its counts agree
# with the log's Status line. Run by tools/rcmd-check.sh.
# Usage: Rscript --vanilla tools/check-verdict.R 00check.log
log <- commandArgs(TRUE)[[1]]
check <- rcmdcheck::parse_check(log)
status <- grep("^Status: ", readLines(log, warn = FALSE), value = TRUE)
if (!length(status)) stop("no Status line in ", log, call. = FALSE)

network <- paste(
  c(
    "[Uu]nable to verify current time", "invalid URLs?", "[Cc]ould not resolve",
    "cannot open URL", "Timeout was reached", "[Nn]o internet"
  ),
  collapse = "|"
)
found <- list(ERROR = check$errors, WARNING = check$warnings, NOTE = check$notes)
bad <- 0
for (kind in names(found)) {
  for (chunk in found[[kind]]) {
    what <- gsub("\\s*\n\\s*", " ", trimws(chunk))
    if (kind == "NOTE" && grepl(network, chunk)) {
      cat("needs the network: ", what, "\n", sep = "")
    } else {
      cat(kind, ": ", what, "\n", sep = "")
      bad <- bad + 1
    }
  }
}

said <- vapply(names(found), function(kind) {
  m <- regmatches(status, regexec(paste0("([0-9]+) ", kind), status))[[1]]
  if (length(m)) as.integer(m[[2]]) else 0L
}, integer(1))
if (!identical(unname(said), unname(lengths(found)))) {
  stop("the check log does not parse as its Status line says: ", status, call. = FALSE)
}
cat(status, "\n", sep = "")
quit(status = if (bad > 0) 1 else 0)

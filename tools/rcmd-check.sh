#!/bin/sh
# Builds the package tarball into the directory given (build/ by default) and
# runs R CMD check --as-cran on it, offline: no manual (there is no LaTeX),
# and no look-ups on CRAN's servers. Passes only with no ERROR, no WARNING
# and no NOTE but those of checks that need the network, which it lists.
# Leaves the tarball, check.log and the test output (tests.log) there.
# Usage: sh tools/rcmd-check.sh [directory]
set -u
cd "$(dirname "$0")/.."
root=$(pwd)
out=${1:-build}
mkdir -p "$out"
rm -rf "$out"/pibzolan_*.tar.gz "$out/pibzolan.Rcheck" "$out/tests.log"
(cd "$out" && R CMD build "$root" >build.log 2>&1) || { cat "$out/build.log"; exit 1; }
tarball=$(ls "$out"/pibzolan_*.tar.gz)

# NOT_CRAN=true: our own check runs the tests that CRAN's machines skip.
(cd "$out" && _R_CHECK_CRAN_INCOMING_REMOTE_=false NOT_CRAN=true \
  R CMD check --as-cran --no-manual "$(basename "$tarball")" >check.log 2>&1)
status=$?
cat "$out/check.log"
for f in "$out"/pibzolan.Rcheck/tests/testthat.Rout*; do
  [ -f "$f" ] && cp "$f" "$out/tests.log"
done

# Reads each check's verdict with R's own parser of check logs, and trusts it
# only when its counts agree with the log's Status line.
Rscript --vanilla -e '
  log <- commandArgs(TRUE)[[1]]
  lines <- readLines(log, warn = FALSE)
  status <- grep("^Status: ", lines, value = TRUE)
  if (!length(status)) stop("no Status line in ", log, call. = FALSE)
  network <- paste(c("unable to verify current time", "invalid URLs?",
                     "[Cc]ould not resolve", "cannot open URL", "Timeout was reached",
                     "[Nn]o internet"), collapse = "|")
  bad <- 0
  seen <- c(ERROR = 0, WARNING = 0, NOTE = 0)
  for (chunk in tools:::analyze_check_log(log)$Chunks) {
    if (!chunk$status %in% names(seen)) next
    seen[[chunk$status]] <- seen[[chunk$status]] + 1
    what <- paste0(chunk$check, ": ", gsub("\\s*\n\\s*", " ", chunk$output))
    if (chunk$status == "NOTE" && grepl(network, chunk$output)) {
      cat("needs the network: ", what, "\n", sep = "")
    } else {
      cat(chunk$status, ": ", what, "\n", sep = "")
      bad <- bad + 1
    }
  }
  said <- vapply(names(seen), function(s) {
    m <- regmatches(status, regexec(paste0("([0-9]+) ", s), status))[[1]]
    if (length(m)) as.numeric(m[[2]]) else 0
  }, numeric(1))
  if (!identical(unname(said), unname(seen))) {
    stop("the check log does not parse as its Status line says", call. = FALSE)
  }
  cat(status, "\n", sep = "")
  quit(status = bad > 0)' "$out/pibzolan.Rcheck/00check.log" || status=1
exit $status

#!/bin/sh
# Builds the package tarball into the directory given (build/ by default) and
# runs R CMD check --as-cran on it, offline: no manual (there is no LaTeX),
# and no look-ups on CRAN's servers. Passes only with no ERROR, no WARNING
# and no NOTE but those of checks that need the network, which it lists.
# Leaves the tarball, check.log and the test output (tests.log) there.
# Given a Debian suite too (sid, for the newest R), checks the tarball already
# in the directory, or a new one, with that suite's R in its amd64 root
# (tools/platform-root.sh), and leaves the results in DIRECTORY/SUITE.
# Usage: sh tools/rcmd-check.sh [directory [suite]]
set -u
cd "$(dirname "$0")/.."
. tools/common.sh
src=$(pwd)
out=${1:-build}
suite=${2:-}
mkdir -p "$out"
[ -n "$suite" ] || rm -rf "$out"/pibzolan_*.tar.gz "$out/pibzolan.Rcheck" "$out/tests.log"
tarball=$(ls "$out"/pibzolan_*.tar.gz 2>/dev/null) || {
  (cd "$out" && R CMD build "$src" >build.log 2>&1) || { cat "$out/build.log"; exit 1; }
  tarball=$(ls "$out"/pibzolan_*.tar.gz)
}

# The check runs here, or in the suite's root on a copy of the tarball.
dir=$out
check=.
run=""
if [ -n "$suite" ]; then
  dir=$out/$suite
  rm -rf "$dir"
  mkdir -p "$dir"
  # What --as-cran looks for besides R: qpdf for the PDFs, checkbashisms for
  # the configure scripts, tidy for the HTML help, and the vignette's tools.
  PIBZOLAN_SUITE=$suite sh tools/platform-root.sh amd64 qpdf devscripts tidy pandoc \
    r-cran-knitr r-cran-rmarkdown r-cran-bench || exit 1
  root=${PIBZOLAN_ROOTS:-/var/cache/pibzolan/roots}/$suite-amd64
  mkdir -p "$root/tmp"
  tmp=$(mktemp -d "$root/tmp/pibzolan.XXXXXX")
  trap 'rm -rf "$tmp"' EXIT
  cp "$tarball" "$tmp/"
  check=/tmp/${tmp##*/}
  tarball=$check/${tarball##*/}
  run="in_root $root"
fi

# NOT_CRAN=true: our own check runs the tests that CRAN's machines skip, at
# the scale asked for (the full one by default).
[ -n "$run" ] || run=cached
(cd "$out" && $run env _R_CHECK_CRAN_INCOMING_REMOTE_=false NOT_CRAN=true \
  PIBZOLAN_TEST_SCALE="${PIBZOLAN_TEST_SCALE:-full}" R CMD check --as-cran --no-manual -o "$check" "${tarball#"$out"/}") >"$dir/check.log" 2>&1
status=$?
[ -z "$suite" ] || cp -R "$tmp/pibzolan.Rcheck" "$dir/"
cat "$dir/check.log"
for f in "$dir"/pibzolan.Rcheck/tests/testthat.Rout*; do
  [ -f "$f" ] && cp "$f" "$dir/tests.log"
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
  quit(status = bad > 0)' "$dir/pibzolan.Rcheck/00check.log" || status=1
exit $status

# Measures line coverage of the package copy in args[1] by its tests with
# covr, prints a table per file and writes a report to args[2] listing every
# uncovered line with its reason from the table in args[3]. Quits with
# status 1 when a line is uncovered for no recorded reason.
args <- commandArgs(TRUE)
pkg <- args[[1]]
report <- args[[2]]
reasons <- utils::read.delim(args[[3]], comment.char = "#", quote = "",
                             colClasses = "character")

# covr leaves out the generated Rcpp glue on its own. Its gcov is wrapped so
# that a template's lines count every instantiation (tools/gcov.sh).
options(covr.gcov = normalizePath("tools/gcov.sh"))
Sys.setenv(PIBZOLAN_GCOV_STATE = tempfile("gcov"))
dir.create(Sys.getenv("PIBZOLAN_GCOV_STATE"))
cov <- covr::package_coverage(pkg, type = "tests", quiet = TRUE)
# A header included by several sources has a line count from each: a line
# is covered when any of them ran it.
lines <- stats::aggregate(value ~ filename + line, FUN = max,
                          data = covr::tally_coverage(cov, by = "line"))

sources <- file.path(c("R", "src"), c("*.R", "*.[ch]*"))
files <- sort(unlist(lapply(sources, function(p) {
  Sys.glob(file.path(pkg, p))
})))
files <- substring(files, nchar(pkg) + 2)
generated <- grepl("RcppExports", files)

table <- data.frame(file = files, lines = 0L, covered = 0L, note = "")
table$note[generated] <- "generated glue, left out"
uncovered <- NULL
for (i in seq_along(files)[!generated]) {
  mine <- lines[lines$filename == files[[i]], ]
  table$lines[[i]] <- nrow(mine)
  table$covered[[i]] <- sum(mine$value > 0)
  if (nrow(mine) == 0) table$note[[i]] <- "no executable lines"
  missed <- sort(mine$line[mine$value == 0])
  if (length(missed)) {
    text <- trimws(readLines(file.path(pkg, files[[i]]))[missed])
    uncovered <- rbind(uncovered, data.frame(file = files[[i]], line = missed, text = text))
  }
}

reason_for <- function(file, text) {
  hit <- reasons$file == file & vapply(reasons$text, grepl, logical(1), x = text, fixed = TRUE)
  if (any(hit)) reasons$reason[which(hit)[[1]]] else NA_character_
}
if (!is.null(uncovered)) {
  uncovered$reason <- mapply(reason_for, uncovered$file, uncovered$text, USE.NAMES = FALSE)
}
unexplained <- if (is.null(uncovered)) 0 else sum(is.na(uncovered$reason))

percent <- function(covered, total) {
  ifelse(total > 0, sprintf("%.1f %%", 100 * covered / total), "")
}
table$coverage <- percent(table$covered, table$lines)
total <- c(sum(table$lines), sum(table$covered))

shown <- table
shown[generated | table$lines == 0, c("lines", "covered")] <- NA
print(shown[, c("file", "lines", "covered", "coverage", "note")], row.names = FALSE, na.print = "")
cat(sprintf("all: %d of %d lines, %s\n", total[[2]], total[[1]], percent(total[[2]], total[[1]])))

# The report, in Markdown.
cell <- function(x) gsub("|", "\\|", x, fixed = TRUE)
out <- c(
  "# Line coverage",
  "",
  sprintf("The testthat suite's line coverage of pibzolan %s, measured by `make coverage` with covr %s (gcc's gcov for the C++) on R %s.",
          read.dcf(file.path(pkg, "DESCRIPTION"), "Version")[[1]],
          utils::packageVersion("covr"), getRversion()),
  "",
  "| file | lines | covered | coverage | |",
  "|---|---:|---:|---:|---|",
  with(shown, sprintf("| %s | %s | %s | %s | %s |", file,
                      ifelse(is.na(lines), "", lines), ifelse(is.na(covered), "", covered),
                      coverage, note)),
  sprintf("| all | %d | %d | %s | |", total[[1]], total[[2]], percent(total[[2]], total[[1]])),
  "",
  "## Lines not covered",
  ""
)
if (is.null(uncovered)) {
  out <- c(out, "None.")
} else {
  for (f in unique(uncovered$file)) {
    u <- uncovered[uncovered$file == f, ]
    out <- c(out, paste("###", f), "", "| line | code | reason |", "|---:|---|---|",
             sprintf("| %d | `%s` | %s |", u$line, cell(u$text),
                     cell(ifelse(is.na(u$reason), "**no reason recorded**", u$reason))),
             "")
  }
}
writeLines(out, report)

if (!is.null(uncovered)) {
  cat("\nuncovered lines:\n")
  cat(sprintf("%s:%d: %s\n  %s\n", uncovered$file, uncovered$line, uncovered$text,
              ifelse(is.na(uncovered$reason), "NO REASON RECORDED", uncovered$reason)),
      sep = "")
}
stale <- !mapply(function(file, text) {
  !is.null(uncovered) && any(uncovered$file == file & grepl(text, uncovered$text, fixed = TRUE))
}, reasons$file, reasons$text)
if (any(stale)) {
  cat("\nreasons that match no uncovered line any more (remove them from ", args[[3]], "):\n",
      sprintf("  %s: %s\n", reasons$file[stale], reasons$text[stale]), sep = "")
}
cat("report written to ", report, "\n", sep = "")
if (unexplained > 0) {
  cat(unexplained, "uncovered lines with no reason recorded in", args[[3]], "\n")
  quit(status = 1)
}

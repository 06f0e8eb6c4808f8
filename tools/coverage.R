# Line coverage of the package copy in args[1] by its tests, with covr (gcc's
# gcov for the C++): prints a table per file and writes a Markdown report to
# args[2] with every line left uncovered and the reason for it.
#
# A line is excused by covr's own marker, the reason after it in the same
# comment, on the line itself or on the start of a block:
#   x = rare();  // # nocov: why no test reaches it
#   // # nocov start: why no test reaches these lines
#   ...
#   // # nocov end
# Quits with status 1 on an uncovered line that no marker excuses, and on a
# marker that has no reason or excuses no uncovered line.
args <- commandArgs(TRUE)
pkg <- args[[1]]
report <- args[[2]]

# covr's patterns for its markers, as it sets them on loading.
invisible(loadNamespace("covr"))
nocov <- getOption("covr.exclude_pattern")
nocov_start <- getOption("covr.exclude_start")
nocov_end <- getOption("covr.exclude_end")

# The lines that the markers of the file at path excuse, with the reason
# written after each marker.
excused_lines <- function(path) {
  text <- readLines(path)
  reason <- function(pattern, i) {
    found <- regexpr(pattern, text[i])
    after <- substring(text[i], found + attr(found, "match.length"))
    trimws(sub("^[[:space:]]*:", "", after))
  }
  starts <- grep(nocov_start, text)
  ends <- grep(nocov_end, text)
  if (length(starts) != length(ends) || any(ends < starts)) {
    stop(path, ": a `# nocov start` without its `# nocov end`, or the other way round")
  }
  single <- setdiff(grep(nocov, text), c(starts, ends))
  blocks <- Map(seq, starts, ends)
  data.frame(
    line = c(single, unlist(blocks, use.names = FALSE)),
    marker = c(single, rep(starts, lengths(blocks))),
    reason = c(reason(nocov, single), rep(reason(nocov_start, starts), lengths(blocks)))
  )
}

sources <- file.path(c("R", "src"), c("*.R", "*.[ch]*"))
files <- sort(unlist(lapply(sources, function(p) Sys.glob(file.path(pkg, p)))))
files <- substring(files, nchar(pkg) + 2)
generated <- grepl("RcppExports", files)
excused <- do.call(rbind, lapply(files[!generated], function(f) {
  found <- excused_lines(file.path(pkg, f))
  data.frame(file = rep(f, nrow(found)), found)
}))
excused <- excused[!duplicated(excused[c("file", "line")]), ]

# covr would drop the excused lines from its results; counting them too
# shows which excused lines run after all. Its gcov is wrapped so that a
# template's lines count every instantiation (tools/gcov.sh).
never <- "(?!)"
options(covr.exclude_pattern = never, covr.exclude_start = never, covr.exclude_end = never,
        covr.gcov = normalizePath("tools/gcov.sh"))
Sys.setenv(PIBZOLAN_GCOV_STATE = tempfile("gcov"))
dir.create(Sys.getenv("PIBZOLAN_GCOV_STATE"))
cov <- covr::package_coverage(pkg, type = "tests", quiet = TRUE)
# A header included by several sources has a line count from each: a line
# is covered when any of them ran it.
lines <- stats::aggregate(value ~ filename + line, FUN = max,
                          data = covr::tally_coverage(cov, by = "line"))

uncovered <- lines[lines$value == 0, c("filename", "line")]
names(uncovered)[[1]] <- "file"
uncovered <- merge(uncovered, excused, all.x = TRUE)
uncovered <- uncovered[order(uncovered$file, uncovered$line), ]
uncovered$code <- mapply(function(file, line) {
  code <- readLines(file.path(pkg, file))[[line]]
  trimws(sub(paste0("[[:space:]]*(//)?[[:space:]]*", nocov, ".*$"), "", code))
}, uncovered$file, uncovered$line, USE.NAMES = FALSE)

unexcused <- uncovered[is.na(uncovered$reason), ]
markers <- unique(excused[c("file", "marker", "reason")])
blank <- markers[!nzchar(markers$reason), ]
idle <- markers[!paste(markers$file, markers$marker) %in% paste(uncovered$file, uncovered$marker), ]
problems <- c(
  sprintf("%s:%d: uncovered, and no `# nocov` gives a reason: %s",
          unexcused$file, unexcused$line, unexcused$code),
  sprintf("%s:%d: `# nocov` with no reason after it", blank$file, blank$marker),
  sprintf("%s:%d: `# nocov` excuses no uncovered line: remove it", idle$file, idle$marker)
)

per_file <- data.frame(file = files, lines = NA_integer_, covered = NA_integer_,
                       excused = NA_integer_, note = "")
per_file$note[generated] <- "generated glue, left out"
for (i in which(!generated)) {
  mine <- lines[lines$filename == files[[i]], ]
  if (nrow(mine) == 0) {
    per_file$note[[i]] <- "no executable lines"
    next
  }
  per_file$lines[[i]] <- nrow(mine)
  per_file$covered[[i]] <- sum(mine$value > 0)
  per_file$excused[[i]] <- sum(uncovered$file == files[[i]] & !is.na(uncovered$reason))
}
totals <- colSums(per_file[c("lines", "covered", "excused")], na.rm = TRUE)
per_file <- rbind(per_file, data.frame(file = "all", as.list(totals), note = ""))
per_file$coverage <- ifelse(is.na(per_file$lines), "",
                            sprintf("%.1f %%", 100 * per_file$covered / per_file$lines))
per_file <- per_file[c("file", "lines", "covered", "excused", "coverage", "note")]

print(per_file, row.names = FALSE, na.print = "")
excused_now <- uncovered[!is.na(uncovered$reason), ]
if (nrow(excused_now) > 0) {
  cat("\nuncovered lines, excused:\n")
  cat(sprintf("%s:%d: %s\n  %s\n", excused_now$file, excused_now$line, excused_now$code,
              excused_now$reason), sep = "")
}

# The report, in Markdown.
markdown_table <- function(x, align) {
  x[] <- lapply(x, function(column) {
    gsub("|", "\\|", ifelse(is.na(column), "", as.character(column)), fixed = TRUE)
  })
  c(paste0("| ", paste(names(x), collapse = " | "), " |"),
    paste0("|", paste(align, collapse = "|"), "|"),
    paste0("| ", do.call(paste, c(x, sep = " | ")), " |"))
}
shown <- uncovered
shown$code <- paste0("`", shown$code, "`")
shown$reason[is.na(shown$reason)] <- "**no reason given**"
writeLines(c(
  "# Line coverage",
  "",
  sprintf(paste("The testthat suite's line coverage of pibzolan %s, measured by `make coverage`",
                "with covr %s (gcc's gcov for the C++) on R %s."),
          read.dcf(file.path(pkg, "DESCRIPTION"), "Version")[[1]],
          utils::packageVersion("covr"), getRversion()),
  "",
  markdown_table(per_file, c("---", rep("---:", 4), "---")),
  "",
  "## Lines not covered",
  "",
  "Each is excused in the source by covr's `# nocov` marker, with the reason beside it.",
  "",
  if (nrow(shown) > 0) {
    markdown_table(shown[, c("file", "line", "code", "reason")], c("---", "---:", "---", "---"))
  } else {
    "None."
  }
), report)
cat("report written to ", report, "\n", sep = "")

if (length(problems) > 0) {
  cat("\n", paste0(problems, "\n"), sep = "")
  quit(status = 1)
}
cat("every uncovered line has its reason\n")

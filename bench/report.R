# Judges the timings of bench.R against the targets, prints them, and unless
# the run was a quick one writes bench/README.md and bench/timings.png.
# Sourced by bench.R, whose objects it uses.

# Targets -------------------------------------------------------------------

# Each speed target bounds one method's ratio to pibzolan at one length:
# pibzolan at least `bound` times faster than base R, or at most `bound` times
# slower than the floor.
targets <- data.frame(
  routine = rep(c("statistics", "likelihood", "age"), times = 3),
  n = rep(c(1e6, 1e6, 1e2), each = 3),
  method = rep(c("base R", "floor", "base R"), each = 3),
  bound = c(2.5, 5, 4, 1.15, 1.3, 1.3, 3, 1.2, 1.2)
)
targets <- targets[order(-targets$n, match(targets$routine, names(cases))), ]
targets$ratio <- results$ratio[match(
  paste(targets$routine, targets$n, targets$method),
  paste(results$routine, results$n, results$method)
)]
is_floor <- targets$method == "floor"
targets$target <- ifelse(
  is_floor,
  sprintf("within %.2fx of the floor", targets$bound),
  sprintf("%gx faster than base R", targets$bound)
)
targets$measured <- ifelse(
  is_floor,
  sprintf("%.3fx the floor's time", 1 / targets$ratio),
  sprintf("%.3fx faster", targets$ratio)
)
targets$pass <- ifelse(
  is_floor, 1 / targets$ratio <= targets$bound, targets$ratio >= targets$bound
)

# Memory: a call allocates its result and at most this much more, the same at
# every length. R's profiler counts vectors of more than 16 doubles, header
# included, and not the pages smaller ones come from.
extra_limit <- 4096
result_bytes <- function(n) ifelse(n > 16, 8 * n + 48, 0)
results$beyond_result <- results$mem_alloc - ifelse(
  results$routine == "statistics", result_bytes(4), result_bytes(results$n)
)
pib <- results[results$method == "pibzolan", ]
memory_pass <- all(pib$beyond_result <= extra_limit)

options(width = 120)
print(results[c(
  "routine", "n", "method", "median", "mem_alloc", "faults", "n_itr", "n_gc",
  "ratio"
)])
print(
  targets[c("routine", "n", "target", "measured", "pass")],
  row.names = FALSE
)
message("memory: at most ", max(pib$beyond_result), " bytes beyond the result")
if (!is.null(same_mean)) {
  message(
    "collapse::fmean identical to mean: ", same_mean[1], " of ", same_mean[2]
  )
}
message("measured in ", round(elapsed), " s")
if (quick) {
  quit(save = "no")
}

# README --------------------------------------------------------------------

fmt_time <- function(x) format(bench::as_bench_time(x))
fmt_bytes <- function(x) format(bench::as_bench_bytes(x))
fmt_n <- function(n) sub("e\\+0*", "e", formatC(n, format = "g"))
fmt_faults <- function(x) {
  ifelse(is.na(x), "", formatC(x, format = "f", digits = 1))
}
md_row <- function(...) paste0("| ", paste(..., sep = " | "), " |")
verdict <- function(pass) if (pass) "pass" else "**miss**"

speed_verdict <- function(routine, n, method) {
  t <- targets[targets$routine == routine & targets$n == n &
    targets$method == method, ]
  if (nrow(t) == 0) {
    return("")
  }
  paste0(verdict(t$pass), " (", t$target, ")")
}

target_lines <- c(
  md_row("routine", "n", "target", "measured", "pass/miss"),
  md_row("---", "---:", "---", "---:", "---"),
  vapply(seq_len(nrow(targets)), function(i) {
    t <- targets[i, ]
    md_row(t$routine, fmt_n(t$n), t$target, t$measured, verdict(t$pass))
  }, character(1)),
  md_row(
    "all", "all",
    paste("allocates its result and at most", fmt_bytes(extra_limit), "more"),
    paste(fmt_bytes(max(pib$beyond_result)), "more at most"),
    verdict(memory_pass)
  )
)

table_lines <- c(
  md_row(
    "routine", "n", "method", "median", "per element", "time / pibzolan",
    "memory per call", "beyond result", "page faults per call", "pass/miss"
  ),
  md_row(
    "---", "---:", "---", "---:", "---:", "---:", "---:", "---:", "---:", "---"
  ),
  vapply(seq_len(nrow(results)), function(i) {
    r <- results[i, ]
    md_row(
      r$routine, fmt_n(r$n), r$method, fmt_time(r$median),
      sprintf("%.2f ns", 1e9 * r$median / r$n), sprintf("%.2f", r$ratio),
      fmt_bytes(r$mem_alloc), fmt_bytes(max(r$beyond_result, 0)),
      fmt_faults(r$faults),
      if (r$method == "pibzolan") {
        paste0("memory: ", verdict(r$beyond_result <= extra_limit))
      } else {
        speed_verdict(r$routine, r$n, r$method)
      }
    )
  }, character(1))
)

cpu <- grep("^Model name:", system2("lscpu", stdout = TRUE), value = TRUE)
cpu <- trimws(sub("^Model name:", "", cpu))
versions <- function(pkgs) {
  pkgs <- pkgs[vapply(pkgs, requireNamespace, logical(1), quietly = TRUE)]
  paste(pkgs, vapply(pkgs, function(p) format(packageVersion(p)), ""),
    collapse = ", "
  )
}

readme <- c(
  "# Speed of pibzolan",
  "",
  "Written by `make bench` (bench.R and report.R), which also draws",
  "[timings.png](timings.png). Each routine is timed against what an R user",
  "would write instead and against a *floor*, the least work the same job",
  "can take: for the element-wise routines, a C++ function (floors.cpp) that",
  "reads the same inputs once and writes a fresh result once, a sum per",
  "element with no division, choice or rounding; for the statistics, the two",
  "sequential long double passes that an exact mean cannot avoid. The floors",
  "are compiled with the package's flags and called through the same Rcpp",
  "export frame, and like pibzolan they ask for huge pages for a result of",
  "4 MiB or more.",
  "",
  "At each length the methods take turns in short batches, in a new random",
  "order every round, each batch after a full garbage collection; the",
  "iterations a collection interrupted are left out, as bench::mark does.",
  "The machine is shared, so times drift: a ratio (time / pibzolan, above 1",
  "when pibzolan is faster) is the median over rounds of a batch's median",
  "time over pibzolan's in the same round.",
  "",
  "Fresh pages are slow to fault in on this virtual machine (tens of",
  "microseconds per 4 KiB page), and by default glibc hands freed memory",
  "back, so whether a method's vectors fault depends on what ran before it.",
  "The run therefore has glibc keep freed memory (`keepFreedMemory()` in",
  "floors.cpp), and the timings are of the work, not of the faults. A vector",
  "over 32 MiB (at 1e7) that finds no freed block big enough is still mapped",
  "afresh; the page fault column shows where that happened.",
  "",
  paste0("- date: ", format(started, "%Y-%m-%d %H:%M %Z")),
  paste0("- CPU: ", cpu, ", ", parallel::detectCores(), " cores, shared"),
  paste0("- ", R.version.string),
  paste0(
    "- pibzolan ", build$version, " as installed at ", build$built,
    " (checkout at ", build$commit, ")"
  ),
  paste0("- ", versions(c("Rcpp", "bench", "collapse", "data.table"))),
  "- every method on one thread (data.table::setDTthreads(1))",
  paste0(
    "- freed memory kept for reuse: ",
    if (kept_freed_memory) "yes" else "no (not glibc)"
  ),
  paste0("- run time: ", round(elapsed), " s"),
  "",
  "## Targets",
  "",
  target_lines,
  "",
  "## Timings",
  "",
  "![Time per element against length, one panel per routine](timings.png)",
  "",
  table_lines,
  "",
  "Memory is what R's memory profiler counts in one call. \"beyond result\"",
  "takes away the result's own size; for an Rcpp routine it is the",
  "`.Random.seed` that the export frame's RNGScope writes back on every call.",
  "Page faults are the process's minor faults over all of a method's batches,",
  "per call.",
  "",
  "## Methods",
  "",
  "Inputs: `x <- rnorm(n, 50, 10)`; `den <- runif(n, 0.05, 1)`,",
  "`num <- runif(n, 0, 0.05)`, `fac <- runif(n, 0.5, 2)`; ages `primary` and",
  "`alternate` from `runif(n, 20, 90)`; an integer indicator `ind`, 0 or 1 at",
  "random with 1% `NA`. Each method's result is checked against pibzolan's",
  "with `all.equal()` before it is timed.",
  "",
  "- statistics, base R: `c(mean(x), sd(x), min(x), max(x))`",
  "- statistics, collapse: `c(fmean(x), fsd(x), fmin(x), fmax(x))`",
  paste0(
    "- likelihood, base R: `q <- num / den; s <- ind != 0L; ",
    "s[is.na(s)] <- TRUE; q[s] <- q[s] * fac[s]; q`"
  ),
  "- likelihood, fifelse: the same `q` and `s`, then `fifelse(s, q * fac, q)`",
  paste0(
    "- age, base R: the same `s`, then ",
    "`r <- primary; r[s] <- alternate[s]; floor(r)`"
  ),
  "- age, fifelse: the same `s`, then `floor(fifelse(s, alternate, primary))`",
  "",
  if (!is.null(same_mean)) {
    c(
      paste0(
        "collapse's `fmean(v)` is not base R's mean: it was `identical()` to ",
        "`mean(v)` for ", same_mean[1], " of ", same_mean[2],
        " normal samples ",
        "of 10 to 1e5 values with random location and scale."
      ),
      ""
    )
  }
)
writeLines(readme, file.path(out_dir, "README.md"))

# Plot ----------------------------------------------------------------------

style <- data.frame(
  method = c("pibzolan", "base R", "collapse", "fifelse", "floor"),
  col = c("#D55E00", "#0072B2", "#009E73", "#CC79A7", "#4D4D4D"),
  pch = c(19, 15, 17, 18, 1),
  lty = c(1, 1, 1, 1, 2)
)
titles <- c(
  statistics = "calculateStatistics()", likelihood = "calculateLikelihood()",
  age = "assignAgePen()"
)
per_element <- 1e9 * results$median / results$n
y_range <- range(per_element) * c(0.8, 1.25)
y_ticks <- as.vector(outer(c(1, 2, 5), 10^(-2:5)))
y_ticks <- y_ticks[y_ticks >= y_range[1] & y_ticks <= y_range[2]]

png(file.path(out_dir, "timings.png"), width = 1500, height = 600, res = 130)
layout(matrix(c(1, 2, 3, 4, 4, 4), nrow = 2, byrow = TRUE), heights = c(1, 0.1))
par(mar = c(4.2, 4.6, 2.6, 0.8), las = 1)
x_labels <- c("100", "10k", "1M", "10M")[match(plan$n, c(1e2, 1e4, 1e6, 1e7))]
for (routine in names(cases)) {
  d <- results[results$routine == routine, ]
  plot(
    NULL,
    xlim = range(plan$n), ylim = y_range, log = "xy", xaxt = "n", yaxt = "n",
    xlab = "length", ylab = "", main = titles[[routine]]
  )
  title(ylab = "time per element (ns)", line = 3.4)
  abline(h = y_ticks, v = plan$n, col = "grey90")
  axis(1, at = plan$n, labels = x_labels)
  axis(
    2,
    at = y_ticks,
    labels = format(y_ticks, scientific = FALSE, drop0trailing = TRUE)
  )
  for (j in which(style$method %in% d$method)) {
    m <- d[d$method == style$method[j], ]
    lines(
      m$n, 1e9 * m$median / m$n,
      type = "b", col = style$col[j], pch = style$pch[j], lty = style$lty[j],
      lwd = 2
    )
  }
}
# One legend for all panels, below them.
par(mar = c(0, 0, 0, 0))
plot.new()
s <- style[style$method %in% results$method, ]
legend(
  "center",
  legend = s$method, col = s$col, pch = s$pch, lty = s$lty, lwd = 2,
  horiz = TRUE, bty = "n", text.width = 1.4 * max(strwidth(s$method))
)
invisible(dev.off())
message(
  "wrote ", file.path(out_dir, "README.md"), " and ",
  file.path(out_dir, "timings.png")
)

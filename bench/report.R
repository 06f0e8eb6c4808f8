# Judges the timings of bench.R against the targets, prints them, and unless
# the run was a quick one writes bench/README.md and bench/timings.png.
# Sourced by bench.R, whose objects it uses: `results` from the run that
# keeps freed memory, and `default_run`, the same measurement in a default R
# session, which the targets do not look at.

routines <- names(inputs)

# Targets -------------------------------------------------------------------

# Each speed target bounds one row's ratio at one length: pibzolan at least
# `bound` times faster than base R, at most `bound` times slower than the
# floor on the same input, or, on another kind of input than the reference,
# at most `bound` times slower than on the reference input. The centred
# sample is doubles too: it needs a third pass, so it is held to the floor
# of three passes instead.
variants <- do.call(rbind, lapply(routines, function(routine) {
  data.frame(routine = routine, input = setdiff(names(inputs[[routine]])[-1], "centred"))
}))
targets <- rbind(
  data.frame(
    routine = routines, input = reference_input, n = 1e6, method = "base R",
    kind = "faster", bound = c(2.5, 5, 4)
  ),
  data.frame(
    routine = routines, input = reference_input, n = 1e6, method = "floor",
    kind = "floor", bound = c(1.15, 1.3, 1.3)
  ),
  data.frame(
    routine = "statistics", input = "centred", n = 1e6, method = "floor",
    kind = "floor", bound = 1.15
  ),
  data.frame(
    routine = variants$routine, input = variants$input, n = 1e6,
    method = "pibzolan", kind = "reference", bound = 1.15
  ),
  data.frame(
    routine = routines, input = reference_input, n = 1e2, method = "base R",
    kind = "faster", bound = c(3, 1.2, 1.2)
  )
)
input_order <- function(routine, input) {
  mapply(function(r, i) match(i, names(inputs[[r]])), routine, input)
}
targets <- targets[order(
  -targets$n, match(targets$routine, routines),
  input_order(targets$routine, targets$input),
  match(targets$kind, c("faster", "floor", "reference"))
), ]
row_key <- function(d) paste(d$routine, d$input, d$n, d$method)
hit <- match(row_key(targets), row_key(results))
targets$ratio <- ifelse(
  targets$kind == "reference", results$ratio_reference[hit], results$ratio[hit]
)
floor_name <- ifelse(
  targets$routine == "statistics" & targets$input == "centred",
  "the three-pass floor", "the floor"
)
targets$target <- ifelse(
  targets$kind == "faster",
  sprintf("%gx faster than base R", targets$bound),
  ifelse(
    targets$kind == "floor",
    sprintf("within %.2fx of %s", targets$bound, floor_name),
    sprintf("within %.2fx of its time on the reference input", targets$bound)
  )
)
targets$measured <- ifelse(
  targets$kind == "faster",
  sprintf("%.3fx faster", targets$ratio),
  ifelse(
    targets$kind == "floor",
    sprintf("%.3fx the floor's time", 1 / targets$ratio),
    sprintf("%.3fx that time", targets$ratio)
  )
)
targets$pass <- ifelse(
  targets$kind == "faster", targets$ratio >= targets$bound,
  ifelse(
    targets$kind == "floor", 1 / targets$ratio <= targets$bound,
    targets$ratio <= targets$bound
  )
)

# Memory: a call allocates its result and at most this much more, on every
# kind of input and at every length. R's profiler counts vectors of more than
# 16 doubles, header included, and not the pages smaller ones come from.
extra_limit <- 4096
result_bytes <- function(n) ifelse(n > 16, 8 * n + 48, 0)
add_beyond_result <- function(res) {
  res$beyond_result <- res$mem_alloc - ifelse(
    res$routine == "statistics", result_bytes(4), result_bytes(res$n)
  )
  res
}
results <- add_beyond_result(results)
pib <- results[results$method == "pibzolan", ]
memory <- unique(pib[c("routine", "input")])
memory$beyond <- mapply(function(routine, input) {
  max(pib$beyond_result[pib$routine == routine & pib$input == input])
}, memory$routine, memory$input)
memory$pass <- memory$beyond <= extra_limit

input_label <- function(routine, input, mark_reference = TRUE) {
  label <- mapply(function(r, i) inputs[[r]][[i]], routine, input)
  ifelse(
    mark_reference & input == reference_input[routine],
    paste(label, "(reference)"), label
  )
}

options(width = 120)
print(results[c(
  "routine", "input", "n", "method", "median", "mem_alloc", "faults", "n_itr",
  "n_gc", "ratio", "ratio_reference"
)])
print(
  targets[c("routine", "input", "n", "target", "measured", "pass")],
  row.names = FALSE
)
print(memory, row.names = FALSE)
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

# The verdicts of the targets a row of the timings is judged by.
row_verdicts <- function(r) {
  t <- targets[targets$routine == r$routine & targets$input == r$input &
    targets$n == r$n & targets$method == r$method, ]
  v <- vapply(seq_len(nrow(t)), function(i) {
    paste0(verdict(t$pass[i]), " (", t$target[i], ")")
  }, character(1))
  if (r$method == "pibzolan") {
    v <- c(paste0("memory: ", verdict(r$beyond_result <= extra_limit)), v)
  }
  paste(v, collapse = "; ")
}

target_lines <- c(
  md_row("routine", "input", "n", "target", "measured", "pass/miss"),
  md_row("---", "---", "---:", "---", "---:", "---"),
  vapply(seq_len(nrow(targets)), function(i) {
    t <- targets[i, ]
    md_row(
      t$routine, input_label(t$routine, t$input), fmt_n(t$n), t$target,
      t$measured, verdict(t$pass)
    )
  }, character(1)),
  vapply(seq_len(nrow(memory)), function(i) {
    m <- memory[i, ]
    md_row(
      m$routine, input_label(m$routine, m$input), "all",
      paste("allocates its result and at most", fmt_bytes(extra_limit), "more"),
      paste(fmt_bytes(max(m$beyond, 0)), "more at most"), verdict(m$pass)
    )
  }, character(1))
)

# One row per case and length; the verdicts only where targets are judged.
timings_table <- function(res, verdicts) {
  header <- c(
    "routine", "input", "n", "method", "median", "per element",
    "time / pibzolan", "time / reference input", "memory per call",
    "beyond result", "page faults per call"
  )
  align <- c("---", "---", "---:", "---", rep("---:", 7))
  if (verdicts) {
    header <- c(header, "pass/miss")
    align <- c(align, "---")
  }
  c(
    do.call(md_row, as.list(header)),
    do.call(md_row, as.list(align)),
    vapply(seq_len(nrow(res)), function(i) {
      r <- res[i, ]
      cells <- c(
        r$routine, input_label(r$routine, r$input), fmt_n(r$n), r$method,
        fmt_time(r$median), sprintf("%.2f ns", 1e9 * r$median / r$n),
        sprintf("%.2f", r$ratio),
        if (r$input == reference_input[[r$routine]]) {
          ""
        } else {
          sprintf("%.2f", r$ratio_reference)
        },
        fmt_bytes(r$mem_alloc), fmt_bytes(max(r$beyond_result, 0)),
        fmt_faults(r$faults)
      )
      if (verdicts) cells <- c(cells, row_verdicts(r))
      do.call(md_row, as.list(cells))
    }, character(1))
  )
}

default_results <- add_beyond_result(default_run$results)
same_build <- identical(default_run$build, build)
build_line <- function(b) {
  paste0(
    "pibzolan ", b$version, " as installed at ", b$built, " (checkout at ",
    b$commit, ")"
  )
}

cpu <- grep("^Model name:", system2("lscpu", stdout = TRUE), value = TRUE)
cpu <- trimws(sub("^Model name:", "", cpu))
versions <- function(pkgs) {
  pkgs <- pkgs[vapply(pkgs, requireNamespace, logical(1), quietly = TRUE)]
  paste(pkgs, vapply(pkgs, function(p) format(packageVersion(p)), ""),
    collapse = ", "
  )
}
default_lengths <- paste(fmt_n(unique(default_results$n)), collapse = ", ")

readme <- c(
  "# Speed of pibzolan",
  "",
  "Written by `make bench` (bench.R and report.R), which also draws",
  "[timings.png](timings.png). Each routine is timed against what an R user",
  "would write instead and against a *floor*, the least work the same job",
  "can take: for the element-wise routines, a C++ function (floors.cpp) that",
  "reads the same inputs once and writes a fresh result once, a sum per",
  "element with no division, choice or rounding; for the statistics, the two",
  "sequential long double passes that an exact mean cannot avoid, or three",
  "on a sample centred near zero (see Methods). The floors are compiled with",
  "the package's flags and, as the package is, without fused multiply-adds",
  "or fast math; they are called through the same Rcpp export frame, and",
  "like pibzolan they ask for huge pages for a result of 4 MiB or more.",
  "",
  "Each routine is also timed on the kinds of input users pass besides",
  "doubles with an integer indicator: whole years as integers, logical",
  "samples, centred samples, and indicators as logicals or doubles. Of a",
  "routine's kinds of input the first is its *reference*, on which it meets",
  "the other methods; on any other kind, what counts is its time over its",
  "own time on the reference input in the same round.",
  "",
  "At each length the methods take turns in short batches, in a new random",
  "order every round, each batch after a full garbage collection; the",
  "iterations a collection interrupted are left out, as bench::mark does.",
  "The machine is shared, so times drift: a ratio is the median over rounds",
  "of a batch's median time over that of another batch in the same round.",
  "\"time / pibzolan\" divides by pibzolan's on the same input (above 1 when",
  "pibzolan is faster); \"time / reference input\" divides by pibzolan's on",
  "the routine's reference input (above 1 when the other input is slower).",
  "",
  "Fresh pages are slow to fault in on this virtual machine (tens of",
  "microseconds per 4 KiB page), and by default glibc hands freed memory",
  "back, so whether a method's vectors fault depends on what ran before it.",
  "The first run therefore has glibc keep freed memory (`keepFreedMemory()`",
  "in floors.cpp): its timings are of the work, not of the faults, and the",
  "targets are judged on it. A vector over 32 MiB (at 1e7) that finds no",
  "freed block big enough is still mapped afresh; the page fault column",
  "shows where that happened. Users' sessions do not keep freed memory, so",
  "the same measurement runs a second time, up to 1e6, in a fresh R process",
  "left as R starts it: the second table is what a loop costs in a user's",
  "own session, page faults included.",
  "",
  paste0("- date: ", format(started, "%Y-%m-%d %H:%M %Z")),
  paste0("- CPU: ", cpu, ", ", parallel::detectCores(), " cores, shared"),
  paste0("- ", R.version.string),
  paste0("- ", build_line(build)),
  paste0("- ", versions(c("Rcpp", "bench", "collapse", "data.table"))),
  "- every method on one thread (data.table::setDTthreads(1))",
  paste0(
    "- run with freed memory kept: ",
    if (kept_freed_memory) "" else "glibc not found, so not kept; ",
    round(elapsed), " s"
  ),
  paste0(
    "- run in a default R session: ", round(default_run$elapsed), " s",
    if (same_build) {
      ", the same build"
    } else {
      paste0(", **another build**: ", build_line(default_run$build))
    }
  ),
  paste0(
    "- `make bench` in all, compiling the floors twice: ",
    round(proc.time()[["elapsed"]]), " s"
  ),
  "",
  "## Targets",
  "",
  "Judged on the run with freed memory kept (the first table), at n = 1e6",
  "and 100; the memory targets at every length.",
  "",
  target_lines,
  "",
  "## Timings with freed memory kept",
  "",
  paste0(
    "![Time per element against length, one panel per routine: the methods ",
    "on the reference input above, pibzolan on each kind of input ",
    "below](timings.png)"
  ),
  "",
  timings_table(results, verdicts = TRUE),
  "",
  "## Timings in a default R session",
  "",
  "Freed memory handed back to the system, as users have it: a fresh",
  "`Rscript --vanilla` process that leaves glibc's settings alone, at",
  paste0(
    "n = ", default_lengths, ", with the same rounds. Whether a call faults ",
    "its pages in"
  ),
  "here depends on what ran just before it, so from 1e4 on the times and",
  "ratios scatter more than above. No targets are judged here.",
  "",
  timings_table(default_results, verdicts = FALSE),
  "",
  "\"input\" gives the types of the arguments: of the sample for the",
  "statistics; of the three numeric vectors and the indicator for the",
  "likelihood; of the two ages and the indicator for the age. Memory is what",
  "R's memory profiler counts in one call. \"beyond result\" takes away the",
  "result's own size; for an Rcpp routine on its reference input it is the",
  "`.Random.seed` that the export frame's RNGScope writes back on every call.",
  "Page faults are the process's minor faults over all of a method's batches,",
  "per call.",
  "",
  "## Methods",
  "",
  "Reference inputs: `x <- rnorm(n, 50, 10)`; `den <- runif(n, 0.05, 1)`,",
  "`num <- runif(n, 0, 0.05)`, `fac <- runif(n, 0.5, 2)`; ages `primary` and",
  "`alternate` from `runif(n, 20, 90)`; an integer indicator `ind`, 0 or 1 at",
  "random with 1% `NA`.",
  "",
  "Other kinds of input:",
  "",
  "- statistics: `rnorm(n)`, centred (\"dbl, mean 0\"); whole years,",
  "  `sample(20:90, n, TRUE)` (\"int\"); `x > 50` (\"lgl\")",
  "- likelihood: the same `den`, `num` and `fac` with `ind == 1L`",
  "  (\"dbl, lgl\") or `as.double(ind)` (\"dbl, dbl\") as the indicator",
  "- age: the same `primary` and `alternate` with `ind == 1L` or",
  "  `as.double(ind)`; and whole years, `as.integer(primary)` and",
  "  `as.integer(alternate)`, with `ind` (\"int, int\") or `ind == 1L`",
  "  (\"int, lgl\")",
  "",
  "Each method's result is checked against pibzolan's with `all.equal()`",
  "before it is timed, and pibzolan's on another kind of input must be",
  "`identical()` to its result on that input converted to the reference",
  "types (the centred sample is checked against base R).",
  "",
  "- statistics, base R: `c(mean(x), sd(x), min(x), max(x))`",
  "- statistics, collapse: `c(fmean(x), fsd(x), fmin(x), fmax(x))`",
  "- statistics, floor: two sequential long double passes over `x`, the sum",
  "  and then the sum of deviations from the mean that corrects it",
  "- statistics, floor on the centred sample: the same two passes, then a",
  "  third in double precision, `q += d * d` with `d = x[i] - mean` summed in",
  "  index order. On a long sample centred near zero, the mean's first",
  "  estimate is seldom the final one to the last bit, and the squared",
  "  deviations, which need the final mean, take a pass of their own",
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

# Above, the methods on each routine's reference input; below, pibzolan on
# each kind of input, with the centred sample's floor.
style <- data.frame(
  method = c("pibzolan", "base R", "collapse", "fifelse", "floor"),
  col = c("#D55E00", "#0072B2", "#009E73", "#CC79A7", "#4D4D4D"),
  pch = c(19, 15, 17, 18, 1),
  lty = c(1, 1, 1, 1, 2)
)
input_style <- data.frame(
  col = c("#D55E00", "#0072B2", "#009E73", "#CC79A7", "#E69F00"),
  pch = c(19, 15, 17, 18, 25)
)
titles <- c(
  statistics = "calculateStatistics()", likelihood = "calculateLikelihood()",
  age = "assignAgePen()"
)
per_element <- 1e9 * results$median / results$n
on_reference <- results$input == reference_input[results$routine]
by_input <- results$method == "pibzolan" |
  (results$method == "floor" & !on_reference)
log_range <- function(v) range(v) * c(0.8, 1.25)
log_ticks <- function(r) {
  t <- as.vector(outer(c(1, 2, 5), 10^(-2:5)))
  t[t >= r[1] & t <= r[2]]
}
x_labels <- c("100", "10k", "1M", "10M")[match(plan$n, c(1e2, 1e4, 1e6, 1e7))]

empty_panel <- function(title, y_range) {
  y_ticks <- log_ticks(y_range)
  plot(
    NULL,
    xlim = range(plan$n), ylim = y_range, log = "xy", xaxt = "n", yaxt = "n",
    xlab = "length", ylab = "", main = title
  )
  title(ylab = "time per element (ns)", line = 3.4)
  abline(h = y_ticks, v = plan$n, col = "grey90")
  axis(1, at = plan$n, labels = x_labels)
  axis(
    2,
    at = y_ticks,
    labels = format(y_ticks, scientific = FALSE, drop0trailing = TRUE)
  )
}
draw_line <- function(d, col, pch, lty) {
  lines(
    d$n, 1e9 * d$median / d$n,
    type = "b", col = col, pch = pch, lty = lty, lwd = 2, bg = col
  )
}

png(file.path(out_dir, "timings.png"), width = 1500, height = 1200, res = 130)
layout(
  matrix(c(1, 2, 3, 4, 4, 4, 5, 6, 7, 8, 9, 10), nrow = 4, byrow = TRUE),
  heights = c(1, 0.1, 1, 0.28)
)
par(mar = c(4.2, 4.6, 2.6, 0.8), las = 1)
top_range <- log_range(per_element[on_reference])
for (routine in routines) {
  d <- results[results$routine == routine & on_reference, ]
  empty_panel(paste(titles[[routine]], "and other methods"), top_range)
  for (j in which(style$method %in% d$method)) {
    draw_line(
      d[d$method == style$method[j], ], style$col[j], style$pch[j], style$lty[j]
    )
  }
}
# One legend for the panels above, below them.
par(mar = c(0, 0, 0, 0))
plot.new()
s <- style[style$method %in% results$method, ]
legend(
  "center",
  legend = s$method, col = s$col, pch = s$pch, lty = s$lty, lwd = 2,
  horiz = TRUE, bty = "n", text.width = 1.4 * max(strwidth(s$method))
)

par(mar = c(4.2, 4.6, 2.6, 0.8))
bottom_range <- log_range(per_element[by_input])
legends <- list()
for (routine in routines) {
  d <- results[results$routine == routine & by_input, ]
  empty_panel(paste(titles[[routine]], "by input"), bottom_range)
  kinds <- names(inputs[[routine]])
  for (k in seq_along(kinds)) {
    draw_line(
      d[d$input == kinds[k] & d$method == "pibzolan", ], input_style$col[k],
      input_style$pch[k], 1
    )
  }
  key <- data.frame(
    label = input_label(routine, kinds), col = input_style$col[seq_along(kinds)],
    pch = input_style$pch[seq_along(kinds)], lty = 1
  )
  floors <- d[d$method == "floor", ]
  if (nrow(floors) > 0) {
    draw_line(floors, "#4D4D4D", 1, 2)
    key <- rbind(key, data.frame(
      label = "three-pass floor (dbl, mean 0)", col = "#4D4D4D", pch = 1,
      lty = 2
    ))
  }
  legends[[routine]] <- key
}
# A legend below each panel, its kinds of input.
par(mar = c(0, 0, 0, 0))
for (routine in routines) {
  plot.new()
  key <- legends[[routine]]
  legend(
    "top",
    legend = key$label, col = key$col, pch = key$pch, lty = key$lty, lwd = 2,
    pt.bg = key$col, bty = "n", cex = 0.9
  )
}
invisible(dev.off())
message(
  "wrote ", file.path(out_dir, "README.md"), " and ",
  file.path(out_dir, "timings.png")
)

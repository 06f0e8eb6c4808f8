# Judges the timings bench.R measured against the targets and prints them;
# then writes bench/README.md, knitting README.Rmd, and draws
# bench/timings.png. `Rscript bench/report.R [FILE] [--quick]`: bench.R runs
# it on the file it has just saved; alone, it redoes the README and the
# picture from bench/results.rds. With --quick it only prints.
#
# The timings are two runs of the same measurement: `results`, with freed
# memory kept, on which the targets are judged, and `default_run`, in a
# default R session, which they do not look at.

args <- commandArgs(TRUE)
quick <- "--quick" %in% args
results_file <- setdiff(args, "--quick")
out_dir <- "bench"
if (length(results_file) == 0) results_file <- file.path(out_dir, "results.rds")
measured <- readRDS(results_file)
results <- measured$results
inputs <- measured$inputs
reference_input <- measured$reference_input
lengths <- measured$lengths

routines <- names(inputs)

# Targets -------------------------------------------------------------------

# Each speed target bounds one row's ratio at one length: pibzolan at least
# `bound` times faster than another method, at most `bound` times slower
# than the floor on the same input, or, on another kind of input than the
# reference, at most `bound` times slower than on the reference input. The
# centred sample is doubles too: it needs a third pass, so it is held to the
# floor of three passes instead. Keyed by routine, method and input: a
# routine or method that was not measured has no targets.
target <- function(routine, n, method, kind, bound, input = reference_input[[routine]]) {
  data.frame(routine = routine, input = input, n = n, method = method, kind = kind,
             bound = bound)
}
variants <- do.call(rbind, lapply(routines, function(routine) {
  data.frame(routine = routine, input = setdiff(names(inputs[[routine]])[-1], "centred"))
}))
targets <- rbind(
  target("statistics", 1e6, "base R", "faster", 2.5),
  target("statistics", 1e6, "floor", "floor", 1.15),
  target("statistics", 1e6, "floor", "floor", 1.15, input = "centred"),
  target("likelihood", 1e6, "base R", "faster", 5),
  target("likelihood", 1e6, "floor", "floor", 1.3),
  target("age", 1e6, "base R", "faster", 4),
  target("age", 1e6, "floor", "floor", 1.3),
  if (!is.null(variants)) {
    target(variants$routine, 1e6, "pibzolan", "reference", 1.15, input = variants$input)
  },
  target("statistics", 1e2, "base R", "faster", 6),
  # In a loop of small calls a call's fixed cost is what users feel: the
  # element-wise routines against the bare .Call of the floors, and the
  # general-purpose vectorised choice.
  target("likelihood", 1e2, "base R", "faster", 1.2),
  target("likelihood", 1e2, "fifelse", "faster", 1.7),
  target("likelihood", 1e2, "floor", "floor", 1.15),
  target("age", 1e2, "base R", "faster", 1.2),
  target("age", 1e2, "fifelse", "faster", 1.7),
  target("age", 1e2, "floor", "floor", 1.15)
)
row_key <- function(d) paste(d$routine, d$input, d$n, d$method)
targets <- targets[row_key(targets) %in% row_key(results), ]
input_order <- function(routine, input) {
  mapply(function(r, i) match(i, names(inputs[[r]])), routine, input)
}
targets <- targets[order(
  -targets$n, match(targets$routine, routines),
  input_order(targets$routine, targets$input),
  match(targets$kind, c("faster", "floor", "reference")), targets$method
), ]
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
  sprintf("%gx faster than %s", targets$bound, targets$method),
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
extra_limit <- 512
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
message(
  "identical to mean(), of ", measured$mean_samples, " samples: ",
  toString(paste(names(measured$same_mean), measured$same_mean))
)
message("measured in ", round(measured$elapsed), " s")
if (quick) {
  quit(save = "no")
}

# Tables for the README -------------------------------------------------------

fmt_time <- function(x) format(bench::as_bench_time(x))
fmt_bytes <- function(x) format(bench::as_bench_bytes(x))
fmt_n <- function(n) sub("e\\+0*", "e", formatC(n, format = "g"))
fmt_faults <- function(x) {
  ifelse(is.na(x), "", formatC(x, format = "f", digits = 1))
}
verdict <- function(pass) ifelse(pass, "pass", "**miss**")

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

target_table <- rbind(
  data.frame(
    routine = targets$routine, input = input_label(targets$routine, targets$input),
    n = fmt_n(targets$n), target = targets$target, measured = targets$measured,
    verdict = verdict(targets$pass)
  ),
  data.frame(
    routine = memory$routine, input = input_label(memory$routine, memory$input),
    n = "all",
    target = paste("allocates its result and at most", fmt_bytes(extra_limit), "more"),
    measured = paste(fmt_bytes(pmax(memory$beyond, 0)), "more at most"),
    verdict = verdict(memory$pass)
  )
)
names(target_table)[6] <- "pass/miss"

# One row per case and length; the verdicts only where targets are judged.
timings_table <- function(res, verdicts) {
  table <- data.frame(
    routine = res$routine, input = input_label(res$routine, res$input),
    n = fmt_n(res$n), method = res$method, median = fmt_time(res$median),
    per_element = sprintf("%.2f ns", 1e9 * res$median / res$n),
    ratio = sprintf("%.2f", res$ratio),
    ratio_reference = ifelse(
      res$input == reference_input[res$routine], "",
      sprintf("%.2f", res$ratio_reference)
    ),
    memory = fmt_bytes(res$mem_alloc),
    beyond_result = fmt_bytes(pmax(res$beyond_result, 0)),
    faults = fmt_faults(res$faults)
  )
  names(table) <- c(
    "routine", "input", "n", "method", "median", "per element",
    "time / pibzolan", "time / reference input", "memory per call",
    "beyond result", "page faults per call"
  )
  if (verdicts) {
    table[["pass/miss"]] <- vapply(
      seq_len(nrow(res)), function(i) row_verdicts(res[i, ]), character(1)
    )
  }
  table
}
timings_align <- c("l", "l", "r", "l", rep("r", 7))

# Each peer's mean as bench.R called it, and how often it was base R's.
mean_calls <- c(
  pibzolan = "calculateStatistics(v)[1]", matrixStats = "matrixStats::mean2(v)",
  collapse = "collapse::fmean(v)"
)
mean_table <- data.frame(
  method = names(measured$same_mean),
  mean = paste0("`", mean_calls[names(measured$same_mean)], "`"),
  identical = paste(measured$same_mean, "of", measured$mean_samples)
)
names(mean_table)[3] <- "identical to `mean(v)`"

default_run <- measured$default_run
default_results <- add_beyond_result(default_run$results)
build_line <- function(b) {
  paste0(
    "pibzolan ", b$version, " as installed at ", b$built, " (checkout at ",
    b$commit, ")"
  )
}

# Plot ----------------------------------------------------------------------

# Above, the methods on each routine's reference input; below, pibzolan on
# each kind of input, with the centred sample's floor.
style <- data.frame(
  method = c("pibzolan", "base R", "matrixStats", "collapse", "fifelse", "floor"),
  col = c("#D55E00", "#0072B2", "#56B4E9", "#009E73", "#CC79A7", "#4D4D4D"),
  pch = c(19, 15, 25, 17, 18, 1),
  lty = c(1, 1, 1, 1, 1, 2)
)
input_style <- data.frame(
  col = c("#D55E00", "#0072B2", "#009E73", "#CC79A7", "#E69F00"),
  pch = c(19, 15, 17, 18, 25)
)
# Each panel is titled by the routine's function.
titles <- paste0(measured$functions[routines], "()")
names(titles) <- routines
per_element <- 1e9 * results$median / results$n
on_reference <- results$input == reference_input[results$routine]
by_input <- results$method == "pibzolan" |
  (results$method == "floor" & !on_reference)
log_range <- function(v) range(v) * c(0.8, 1.25)
log_ticks <- function(r) {
  t <- as.vector(outer(c(1, 2, 5), 10^(-2:5)))
  t[t >= r[1] & t <= r[2]]
}
x_labels <- c("100", "300", "1k", "10k", "1M", "10M")[
  match(lengths, c(1e2, 3e2, 1e3, 1e4, 1e6, 1e7))
]

empty_panel <- function(title, y_range) {
  y_ticks <- log_ticks(y_range)
  plot(
    NULL,
    xlim = range(lengths), ylim = y_range, log = "xy", xaxt = "n", yaxt = "n",
    xlab = "length", ylab = "", main = title
  )
  title(ylab = "time per element (ns)", line = 3.4)
  abline(h = y_ticks, v = lengths, col = "grey90")
  axis(1, at = lengths, labels = x_labels)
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

# A column per routine: the panels of the other methods, their legend, the
# panels by input and a legend below each.
k <- length(routines)
png(file.path(out_dir, "timings.png"), width = 500 * k, height = 1200, res = 130)
layout(
  matrix(c(seq_len(k), rep(k + 1, k), k + 1 + seq_len(2 * k)), nrow = 4, byrow = TRUE),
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

# The README shows tables and values, not the code that makes them.
knitr::opts_chunk$set(echo = FALSE)
invisible(knitr::knit(
  file.path(out_dir, "README.Rmd"), file.path(out_dir, "README.md"),
  quiet = TRUE, envir = globalenv()
))
message(
  "wrote ", file.path(out_dir, "README.md"), " and ",
  file.path(out_dir, "timings.png")
)

# Leaks are counted in R's cells, which are exact: a single cons cell kept
# shows, where memory in Mb is rounded.

# The cells R has in use after a full collection, Ncells and Vcells.
cells_in_use <- function() gc(full = TRUE)[, 1]

# Cells, Ncells and Vcells, that stay in use per call of f over n calls. The
# same calls run first, so that what R makes once (compiled code, symbols,
# tables grown to size) is made before counting; after that R keeps nothing
# of a call that leaks nothing, to the cell, and a continuation token kept
# by mistake shows as 3 Ncells and 2 Vcells a call.
cells_per_call <- function(f, n = 100, warm = 10) {
  run <- function(k) for (i in seq_len(k)) f()
  # R compiles a small function before it runs a second time: each runs
  # twice before counting. The counts go where they take no new cells.
  counts <- matrix(0, 2, 2)
  run(warm)
  run(0)
  cells_in_use()
  counts[, 1] <- cells_in_use()
  run(n)
  counts[, 2] <- cells_in_use()
  setNames((counts[, 2] - counts[, 1]) / n, c("Ncells", "Vcells"))
}

# The cells a round of calls keeps, calls being a named list of functions
# run once a round: a call that keeps one cell keeps one a round. Counting
# takes full collections, a tenth of a second each in a test run, so all
# calls are counted together, and each alone only where together they keep
# some, to say which. Runs in a child R too.
cells_kept <- function(calls, rounds = scaled(20, 4), warm = 2) {
  together <- cells_per_call(function() for (call in calls) call(), n = rounds, warm = warm)
  each <- NULL
  if (any(together >= 0.5)) {
    each <- vapply(calls, cells_per_call, c(Ncells = 0, Vcells = 0), n = rounds, warm = warm)
  }
  list(together = together, each = each)
}

# That what cells_kept() counted is nothing; else which calls keep cells.
expect_nothing_kept <- function(kept) {
  shown <- "none alone"
  if (!is.null(kept$each)) {
    each <- kept$each[, apply(kept$each >= 0.5, 2, any), drop = FALSE]
    if (ncol(each) > 0) {
      shown <- paste(sprintf("%s (%g, %g)", colnames(each), each[1, ], each[2, ]),
                     collapse = "; ")
    }
  }
  expect(all(kept$together < 0.5), sprintf(
    "a round keeps %g Ncells and %g Vcells; per call (Ncells, Vcells): %s",
    kept$together[[1]], kept$together[[2]], shown
  ))
}

# That the calls, a named list of functions, keep no cell.
expect_calls_keep_nothing <- function(calls, rounds = scaled(20, 4), warm = 2) {
  expect_nothing_kept(cells_kept(calls, rounds, warm))
}

# Bytes of the vectors that R's memory profiler sees allocated while expr
# is evaluated: those of 1000 bytes and more.
bytes_allocated <- function(expr) {
  file <- withr::local_tempfile()
  utils::Rprofmem(file, threshold = 1000)
  force(expr)
  utils::Rprofmem(NULL)
  lines <- readLines(file)
  sum(as.numeric(sub(":.*", "", lines[grepl("^[0-9]+ ?:", lines)])))
}

# Every bit of a double, as text: tells -0 from 0, and NaNs by their sign
# and payload, which identical() cannot see; shows the difference when a
# comparison fails.
bits <- function(x) {
  out <- sprintf("%a", x)
  nan <- is.na(x)
  if (any(nan)) {
    bytes <- matrix(as.character(writeBin(x[nan], raw(), endian = "big")), nrow = 8)
    out[nan] <- paste0("NaN:", do.call(paste0, lapply(1:8, function(i) bytes[i, ])))
  }
  out
}

# Long vectors that differ are reported by their first differences: a full
# diff of them takes many minutes under emulation.
expect_bits <- function(object, expected) {
  got <- bits(object)
  want <- bits(expected)
  if (length(got) != length(want) || length(got) <= 20) {
    return(expect_identical(got, want))
  }
  differ <- which(got != want)
  first <- utils::head(differ, 3)
  expect(
    length(differ) == 0,
    sprintf(
      "%d of %d elements differ; at [%s]: %s, not %s", length(differ), length(got),
      toString(first), toString(got[first]), toString(want[first])
    )
  )
}

# The sum of squared deviations in index order, in double precision.
sum_squares <- function(x, m) Reduce(`+`, (x - m)^2, 0)

# Memory R reports in use, in Mb, after a full collection.
memory_in_use <- function() {
  invisible(gc(full = TRUE))
  sum(gc(full = TRUE)[, 2])
}

# The cells R has in use after a full collection, Ncells and Vcells: exact
# counts, where Mb are rounded, so that a single cons cell kept shows.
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

# Warnings of an expression, in order, with its value.
collect_warnings <- function(expr) {
  messages <- character()
  value <- withCallingHandlers(expr, warning = function(w) {
    messages <<- c(messages, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  list(value = value, warnings = messages)
}

oob <- function(index, size) {
  sprintf("subscript out of bounds (index %d >= vector size %d)", index, size)
}

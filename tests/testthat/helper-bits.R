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

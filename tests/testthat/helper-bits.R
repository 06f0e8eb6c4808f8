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

# How got differs from want, as text, or NULL where it does not. Doubles
# are compared bit for bit, lists component by component, anything else
# with identical().
bits_difference <- function(got, want) {
  if (is.list(got) && is.list(want) && length(got) == length(want)) {
    return(list_difference(got, want))
  }
  if (!is.double(got) || !is.double(want)) {
    return(if (!identical(got, want)) sprintf("%s, not %s", shown(got), shown(want)))
  }
  doubles_difference(got, want)
}

list_difference <- function(got, want) {
  keys <- if (is.null(names(want))) seq_along(want) else names(want)
  parts <- unlist(lapply(keys, function(key) {
    difference <- bits_difference(got[[key]], want[[key]])
    if (!is.null(difference)) paste0("$", key, ": ", difference)
  }))
  if (length(parts) > 0) paste(parts, collapse = "; ")
}

# Doubles that differ are shown by their first three differing elements: a
# full diff of long vectors takes many minutes under emulation.
doubles_difference <- function(got, want) {
  if (length(got) != length(want)) {
    return(sprintf("%d elements, not %d: [%s], not [%s]", length(got), length(want),
                   toString(bits(utils::head(got, 3))), toString(bits(utils::head(want, 3)))))
  }
  if (!identical(attributes(got), attributes(want))) {
    return(sprintf("attributes %s, not %s", shown(attributes(got)), shown(attributes(want))))
  }
  if (identical(writeBin(got, raw()), writeBin(want, raw()))) return(NULL)
  differ <- which(bits(got) != bits(want))
  first <- utils::head(differ, 3)
  sprintf("%d of %d elements differ; at [%s]: %s, not %s", length(differ), length(got),
          toString(first), toString(bits(got[first])), toString(bits(want[first])))
}

# A value in one line, numbers in hex, cut short after limit characters.
shown <- function(x, limit = 200) {
  control <- c("keepNA", "keepInteger", "niceNames", "hexNumeric")
  text <- paste(deparse(x, width.cutoff = 500L, control = control), collapse = " ")
  if (nchar(text) > limit) paste(substr(text, 1, limit), "...") else text
}

# The bits of object are those of expected; a failure names the case.
expect_bits <- function(object, expected, label = NULL) {
  if (is.null(label)) label <- deparse1(substitute(object))
  difference <- bits_difference(object, expected)
  expect(is.null(difference), paste0(label, ": ", difference))
  invisible(object)
}

# One expectation for a batch of cases: got and want hold one value per
# case, compared as bits_difference() does. A failure counts the cases that
# differ and shows the first three, each by its label: labels is one per
# case, or a function of the case's index, called only for those shown.
expect_cases <- function(got, want, labels = names(got), label = "cases") {
  stopifnot(length(got) == length(want), length(labels) == length(got) || is.function(labels))
  differences <- lapply(seq_along(got), function(i) bits_difference(got[[i]], want[[i]]))
  differ <- which(!vapply(differences, is.null, TRUE))
  first <- vapply(utils::head(differ, 3), function(i) {
    paste0(if (is.function(labels)) labels(i) else labels[[i]], ":\n  ", differences[[i]])
  }, "")
  expect(
    length(differ) == 0,
    sprintf("%s: %d of %d differ; the first:\n%s", label, length(differ), length(got),
            paste(first, collapse = "\n"))
  )
}

# Labels for a table of cases: the case's number, which tells apart cases
# that deparse alike (-0 shows as 0), and its named fields.
case_labels <- function(cases, fields) {
  sprintf("case %d: %s", seq_along(cases),
          vapply(cases, function(case) deparse1(case[fields]), ""))
}

# A vector in hex, to label a case where sign and payload matter.
hex_label <- function(x) paste0("c(", toString(bits(as.double(x))), ")")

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
  sprintf("subscript out of bounds (index %.0f >= vector size %.0f)", index, size)
}

# The three routines in plain R, element by element, written from their
# documented behaviour to check the C++ against. Each returns the value and
# the warnings the routine should give, in order.

# Whether the installed build sums in double precision, as it does where R
# was built without long double; the test step that builds it so says so.
sums_in_double <- function() identical(Sys.getenv("PIBZOLAN_SUM_TYPE"), "double")

# The defined mean: R's mean() of the values as doubles (for integers mean()
# itself sums differently), or where the build sums in double precision,
# the same passes in double, in index order. A sum that is not finite starts
# again from the values divided by n, as in mean().
ref_mean <- function(values) {
  x <- as.double(values)
  if (!sums_in_double()) {
    return(mean(x))
  }
  n <- length(x)
  s <- 0
  for (v in x) s <- s + v
  if (is.finite(s)) {
    s <- s / n
    if (is.finite(s)) {
      t <- 0
      for (v in x) t <- t + (v - s)
      s <- s + t / n
    }
    return(s)
  }
  s <- 0
  for (v in x) s <- s + v / n
  if (is.finite(s)) {
    t <- 0
    for (v in x) t <- t + (v - s) / n
    s <- s + t
  }
  s
}

ref_statistics <- function(values) {
  x <- as.double(values)
  m <- ref_mean(x)
  s <- if (length(x) == 0) NaN else ref_sd(x, m)
  value <- c(m, s, ref_extreme(x, `<`, Inf), ref_extreme(x, `>`, -Inf))
  list(value = value, warnings = character())
}

# The standard deviation from the mean m: the squared deviations summed in
# index order, in double precision, at every length.
ref_sd <- function(x, m = ref_mean(x)) sqrt(sum_squares(x, m) / (length(x) - 1))

# The first NA or NaN met, else the first of the most extreme values.
ref_extreme <- function(x, beats, empty) {
  best <- empty
  for (v in x) {
    if (is.na(v)) return(v)
    if (beats(v, best)) best <- v
  }
  best
}

ref_likelihood <- function(denominator, numerator, factor, indicator) {
  den <- as.double(denominator)
  num <- as.double(numerator)
  fac <- as.double(factor)
  ind <- ref_indicator(indicator)
  ref_elementwise(length(den), function(i, read) {
    set <- ref_is_set(read(ind, i))
    top <- read(num, i)
    q <- top / read(den, i)
    if (set) q <- q * read(fac, i)
    q
  })
}

ref_age <- function(primaryAge, alternateAge, indicator) {
  pri <- as.double(primaryAge)
  alt <- as.double(alternateAge)
  ind <- ref_indicator(indicator)
  ref_elementwise(length(pri), function(i, read) {
    floor(if (ref_is_set(read(ind, i))) read(alt, i) else read(pri, i))
  })
}

# Runs element(i, read) for each zero-based i below n. read(v, i) is element
# i of v, or NA past its end with the routines' warning; an element that
# needed such a read is NA.
ref_elementwise <- function(n, element) {
  warnings <- character()
  read <- function(v, i) {
    if (i < length(v)) return(v[[i + 1]])
    warnings <<- c(warnings, oob(i, length(v)))
    NA_real_
  }
  value <- numeric(n)
  for (i in seq_len(n) - 1) {
    missed_before <- length(warnings)
    v <- element(i, read)
    value[[i + 1]] <- if (length(warnings) > missed_before) NA_real_ else v
  }
  list(value = value, warnings = warnings)
}

# Indicators as whole numbers or NA: doubles truncated toward zero.
ref_indicator <- function(x) {
  x <- as.double(x)
  ifelse(is.na(x), NA_real_, trunc(x))
}

ref_is_set <- function(flag) is.na(flag) || flag != 0

# Runs a routine and its reference on every case (a list of argument lists)
# and makes one expectation of it all: the value, as a double without
# attributes, bit for bit, and the warnings, in order. A failure shows the
# first cases that differ with their arguments in full precision.
expect_like_reference <- function(fun, reference, cases, label = "cases") {
  got <- lapply(cases, function(args) collect_warnings(do.call(fun, args)))
  # The reference's value as a plain double vector, so that the routine's
  # must be one even where the reference is the routine itself, given its
  # arguments converted first.
  want <- lapply(cases, function(args) {
    result <- do.call(reference, args)
    result$value <- as.double(result$value)
    result
  })
  labels <- function(i) paste("case", i, shown(cases[[i]], limit = 5000))
  expect_cases(got, want, labels, label)
}

# Random cases against the plain-R reference: every kind of value, every
# accepted argument type, and vectors shorter than the result (reads past the
# end), with a fixed seed so that a failure can be replayed.

edge_doubles <- c(
  NA, NaN, Inf, -Inf, 0, -0, 5e-324, -5e-324, 1e-310, -2.5e-320,
  .Machine$double.xmin, -.Machine$double.xmin, .Machine$double.xmax, -1.7e308,
  1e300, -1e-300, 2^52 - 0.5, -2^52 + 0.5, 2^53 + 2, 2 - 2^-51, 1 - 2^-53,
  -1e-12, 0.5, -0.5, 1, -1, 3
)

random_doubles <- function(n, edge = 0.3) {
  x <- rnorm(n) * 10^runif(n, -8, 8)
  whole <- runif(n) < 0.15
  x[whole] <- round(x[whole])
  pick <- runif(n) < edge
  x[pick] <- sample(edge_doubles, sum(pick), replace = TRUE)
  x
}

random_values <- function(n, type, edge = 0.3) {
  switch(type,
    double = random_doubles(n, edge),
    integer = sample(c(NA, -.Machine$integer.max, .Machine$integer.max, -3:3,
                       sample.int(1e6, 4, replace = TRUE)), n, replace = TRUE),
    logical = sample(c(TRUE, FALSE, NA), n, replace = TRUE),
    complex = complex(real = random_doubles(n, edge), imaginary = 0),
    raw = as.raw(sample(0:255, n, replace = TRUE))
  )
}

indicator_doubles <- c(NA, NaN, -2.5, -0.5, -0, 0, 0, 0.3, 0.99, 1, 2.7, -1e9, 2e9)

random_indicator <- function(n, type) {
  switch(type,
    double = sample(indicator_doubles, n, replace = TRUE),
    integer = sample(c(NA, -7L, -1L, 0L, 0L, 1L, 3L, .Machine$integer.max), n, replace = TRUE),
    logical = sample(c(TRUE, FALSE, NA), n, replace = TRUE),
    complex = complex(real = sample(indicator_doubles, n, replace = TRUE), imaginary = 0),
    raw = as.raw(sample(c(0, 0, 1, 255), n, replace = TRUE))
  )
}

value_types <- c("double", "double", "double", "integer", "logical", "complex", "raw")
indicator_types <- c("integer", "integer", "double", "logical", "complex", "raw")

random_result_length <- function() sample(c(0, 1, 1, 2:8, 17, 40), 1)

# Mostly as long as the result, sometimes longer, sometimes short.
random_length <- function(n) {
  switch(sample(c(1, 1, 1, 2, 3), 1), n, n + sample(1:3, 1), sample.int(n + 1, 1) - 1)
}

random_args <- function(n, value_args, indicator) {
  lengths <- c(n, vapply(seq_len(length(value_args) - 1), function(k) random_length(n), 0))
  args <- Map(function(name, len) random_values(len, sample(value_types, 1)),
              value_args, lengths)
  args[[indicator]] <- random_indicator(random_length(n), sample(indicator_types, 1))
  args
}

test_that("calculateStatistics matches the reference on random samples", {
  withr::local_seed(101)
  cases <- lapply(seq_len(scaled(1000, 100)), function(k) {
    n <- sample(c(0, 1, 2, 2:10, 50, 300), 1)
    x <- random_values(n, sample(value_types, 1), edge = sample(c(0, 0.02, 0.3), 1))
    if (is.double(x)) x <- x * 10^sample(c(-300, -20, 0, 0, 20, 300), 1) + sample(c(0, 0, 1e6), 1)
    list(values = x)
  })
  expect_like_reference(calculateStatistics, ref_statistics, cases, "calculateStatistics")
})

test_that("calculateLikelihood matches the reference on random vectors", {
  withr::local_seed(102)
  cases <- lapply(seq_len(scaled(1500, 150)), function(k) {
    random_args(random_result_length(), c("denominator", "numerator", "factor"), "indicator")
  })
  expect_like_reference(calculateLikelihood, ref_likelihood, cases, "calculateLikelihood")
})

test_that("assignAgePen matches the reference on random vectors", {
  withr::local_seed(103)
  cases <- lapply(seq_len(scaled(1500, 150)), function(k) {
    random_args(random_result_length(), c("primaryAge", "alternateAge"), "indicator")
  })
  expect_like_reference(assignAgePen, ref_age, cases, "assignAgePen")
})

# Every argument converted first, in R, into the type the routine computes
# in: the conversion's warnings, in argument order, then the routine's own.
# Reading an argument in place must give the same bits and warnings.
converting_first <- function(fun, targets) {
  function(...) {
    converted <- Map(function(x, target) {
      if (target == "double") as.double(x) else as.integer(x)
    }, list(...), targets)
    do.call(fun, unname(converted))
  }
}

# Indicators outside the integer range, where conversion warns, and
# compact sequences, which have no data pointer until expanded.
in_place_indicator <- function(n) {
  switch(sample(c("double", "logical", "raw", "compact"), 1),
    double = sample(c(indicator_doubles, 2^31, -2^31, 3e9, -1e300, Inf, -Inf), n,
                    replace = TRUE),
    logical = sample(c(TRUE, FALSE, NA), n, replace = TRUE),
    raw = as.raw(sample(c(0, 0, 1, 255), n, replace = TRUE)),
    compact = seq.int(sample(-2:1, 1), length.out = n)
  )
}

in_place_values <- function(n) {
  switch(sample(c("integer", "logical", "raw", "compact", "double"), 1),
    compact = seq.int(sample(-3:3, 1), length.out = n),
    random_values(n, sample(c("integer", "logical", "raw", "double"), 1))
  )
}

test_that("arguments read in place match converting them first", {
  withr::local_seed(104)
  # Long enough for whole vector rounds and short ones; lengths as given,
  # longer or short.
  lengths <- function() sample(c(0, 1, 3, 4, 7, 9, 513, 1030), 1)
  for (name in names(routines)) {
    routine <- routines[[name]]
    k <- length(routine$targets)
    cases <- lapply(seq_len(scaled(300, 40)), function(i) {
      n <- lengths()
      args <- lapply(seq_len(k), function(j) {
        len <- if (j == 1) n else random_length(n)
        if (routine$targets[[j]] == "integer") in_place_indicator(len) else in_place_values(len)
      })
      # the same kind for every age, as whole years come
      if (k == 3 && runif(1) < 0.3) args[[2]] <- sample(c(NA, 0:90), length(args[[2]]), TRUE)
      if (k == 3 && runif(1) < 0.3) args[[1]] <- sample(c(NA, 0:90), length(args[[1]]), TRUE)
      args
    })
    expect_like_reference(routine$fun, function(...) {
      collect_warnings(converting_first(routine$fun, routine$targets)(...))
    }, cases, name)
  }
})

test_that("arguments read in place make no copy: memory is the result's alone", {
  skip_if_not(capabilities("profmem"))
  skip_unless_full_scale()
  n <- 1e5
  ages <- sample(20:90, n, replace = TRUE)
  flags <- sample(c(TRUE, FALSE, NA), n, replace = TRUE)
  # every routine (helper-routines.R) with its double arguments as integers
  # and its indicators as logicals, then as logicals and doubles
  kinds <- list(
    integers = list(double = ages, integer = flags),
    logicals = list(double = flags, integer = as.double(flags))
  )
  for (name in names(routines)) {
    routine <- routines[[name]]
    for (kind in names(kinds)) {
      args <- lapply(routine$targets, function(target) kinds[[kind]][[target]])
      result <- if (name == "calculateStatistics") 0 else 8 * n
      do.call(routine$fun, args)
      bytes <- bytes_allocated(do.call(routine$fun, args))
      expect_lt(bytes, result + 16000, label = paste(name, kind))
    }
  }
})

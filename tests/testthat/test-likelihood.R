test_that("edge cases: indicators, zero denominators, NA, lengths", {
  cases <- list(
    list(den = 2, num = 1, fac = 10, ind = 0L, want = 0.5),
    list(den = 2, num = 1, fac = 10, ind = 1L, want = 5),
    list(den = 2, num = 1, fac = 10, ind = NA, want = 5),
    list(den = 2, num = 1, fac = 10, ind = -3L, want = 5),
    list(den = 0, num = 1, fac = 10, ind = 0L, want = Inf),
    list(den = 0, num = -1, fac = 10, ind = 0L, want = -Inf),
    list(den = -0, num = 1, fac = 10, ind = 0L, want = -Inf),
    list(den = 0, num = 0, fac = 10, ind = 0L, want = 0 / 0),
    list(den = 0, num = 1, fac = 0, ind = 1L, want = (1 / 0) * 0),
    list(den = 2, num = NA, fac = 10, ind = 0L, want = NA_real_ / 2),
    list(den = 2, num = 1, fac = NA, ind = 1L, want = 0.5 * NA_real_),
    list(den = 2, num = 1, fac = NA, ind = 0L, want = 0.5),
    # of two NaNs the one R's element-wise (num / den) * fac keeps on this
    # platform. Written out on vectors: R's own scalar arithmetic may keep
    # the other NaN (it does on 32-bit ARM).
    list(den = c(0, 2, 0, 2), num = c(0, NA, 0, -NaN), fac = c(NA, NaN, -NaN, NA),
         ind = c(1L, 1L, 1L, 1L),
         want = (c(0, NA, 0, -NaN) / c(0, 2, 0, 2)) * c(NA, NaN, -NaN, NA)),
    # empty denominator: nothing is read, whatever the rest holds
    list(den = numeric(0), num = numeric(0), fac = numeric(0), ind = integer(0),
         want = numeric(0)),
    list(den = numeric(0), num = 1:5, fac = numeric(0), ind = integer(0),
         want = numeric(0)),
    # a short factor is fine where the indicator is 0
    list(den = c(2, 4, 8), num = c(1, 1, 1), fac = 10, ind = c(1L, 0L, 0L),
         want = c(5, 0.25, 0.125)),
    # longer numerator, factor and indicator: extra elements ignored
    list(den = c(2, 4), num = c(1, 2, 3), fac = c(10, 10, 10, 10),
         ind = c(0L, 1L, 1L, 1L, 1L), want = c(0.5, 5))
  )
  expect_cases(
    lapply(cases, function(case) {
      collect_warnings(calculateLikelihood(case$den, case$num, case$fac, case$ind))
    }),
    lapply(cases, function(case) list(value = case$want, warnings = character())),
    case_labels(cases, c("den", "num", "fac", "ind"))
  )
})

test_that("reads past the end warn in read order and leave NA where they are used", {
  cases <- list(
    # numerator short: element 2 reads numerator[2]
    list(den = c(2, 2, 2), num = c(1, 1), fac = c(10, 10, 10), ind = c(0L, 1L, 0L),
         want = c(0.5, 5, NA), warnings = oob(2, 2)),
    # indicator short: read as NA, so set, so the factor is read too
    list(den = c(2, 2, 2), num = c(1, 1, 1), fac = c(10, 10), ind = 0L,
         want = c(0.5, NA, NA), warnings = c(oob(1, 1), oob(2, 1), oob(2, 2))),
    # several short: per element, indicator, numerator, then factor
    list(den = c(2, 2, 2), num = 1, fac = 10, ind = c(1L, 1L),
         want = c(5, NA, NA),
         warnings = c(oob(1, 1), oob(1, 1), oob(2, 2), oob(2, 1), oob(2, 1))),
    # a missing factor under a set indicator spoils only its own element
    list(den = c(2, 2, 2, 2), num = c(1, 1, 1, 1), fac = c(10, 10),
         ind = c(1L, 0L, 1L, 0L), want = c(5, 0.5, NA, 0.5), warnings = oob(2, 2))
  )
  expect_cases(
    lapply(cases, function(case) {
      collect_warnings(calculateLikelihood(case$den, case$num, case$fac, case$ind))
    }),
    lapply(cases, function(case) list(value = case$want, warnings = case$warnings)),
    case_labels(cases, c("den", "num", "fac", "ind"))
  )
})

test_that("the warning names the R call that made it", {
  w <- tryCatch(calculateLikelihood(c(2, 2), 1, 1, c(0L, 0L)), warning = identity)
  expect_identical(conditionCall(w), quote(calculateLikelihood(c(2, 2), 1, 1, c(0L, 0L))))
})

test_that("the quotient is rounded before it is multiplied, on random data", {
  withr::local_seed(11)
  n <- scaled(1e5, 5003)
  den <- rnorm(n) * 10^runif(n, -5, 5)
  num <- rnorm(n) * 10^runif(n, -5, 5)
  fac <- rnorm(n) * 10^runif(n, -5, 5)
  ind <- sample(c(-2L, 0L, 1L, 5L, NA), n, replace = TRUE)
  set <- is.na(ind) | ind != 0L
  want <- ifelse(set, (num / den) * fac, num / den)
  expect_bits(calculateLikelihood(den, num, fac, ind), want, "random values")
  # the same through the checked path, with one short vector
  got <- suppressWarnings(calculateLikelihood(den, num, fac, ind[-n]))
  expect_bits(got, c(want[-n], NA), "random values, the indicator one short")
  # NaNs of every sign and payload meeting in all four places
  pool <- c(0, -0, 1, Inf, -Inf, NaN, -NaN, NA, -NA_real_)
  den <- sample(pool, n, replace = TRUE)
  num <- sample(pool, n, replace = TRUE)
  fac <- sample(pool, n, replace = TRUE)
  set <- is.na(ind) | ind != 0L
  expect_bits(calculateLikelihood(den, num, fac, ind),
              ifelse(set, (num / den) * fac, num / den), "NaNs of every sign and payload")
})

test_that("warnings that jump out of the routine leak nothing", {
  n <- 1000
  den <- runif(n)
  num <- runif(n)
  fac <- runif(n - 1)
  ind <- rep(1L, n)
  escape <- function() {
    tryCatch(calculateLikelihood(den, num, fac, ind), warning = function(w) NULL)
  }
  as_error <- function() {
    withr::local_options(warn = 2)
    try(calculateLikelihood(den, num, fac, ind), silent = TRUE)
  }
  # a leak would keep at least the result: 1000 Vcells a call
  kept <- cells_per_call(function() {
    escape()
    as_error()
  }, n = scaled(20, 4), warm = 2)
  expect_lt(max(kept), 0.5)
})

test_that("a lone NaN is R's NaN at every lane and chunk position", {
  # One quotient 0 / 0 with the factor NA and the indicator set, alone, at
  # each position of vectors short and past a chunk boundary: chunks of 512
  # elements, read two lanes at a time, four elements a round, the rest one
  # by one. A chunk that holds a NaN is computed again element by element,
  # R's way, so a NaN missed in either lane keeps the platform's own product.
  # Which NaN R's element-wise (num / den) * fac keeps is the platform's
  # rule: R computes it here, on vectors.
  cases <- expand.grid(at = seq_len(2 * 512 + 7), n = c(1:9, 2 * 512 + 7),
                       indicator = c("integer", "double"), stringsAsFactors = FALSE)
  cases <- cases[cases$at <= cases$n, ]
  lone_nan <- function(at, n) {
    args <- list(den = rep(2, n), num = rep(1, n), fac = rep(3, n))
    args$den[at] <- 0
    args$num[at] <- 0
    args$fac[at] <- NA
    args
  }
  got <- Map(function(at, n, indicator) {
    args <- lone_nan(at, n)
    calculateLikelihood(args$den, args$num, args$fac, rep(as.vector(1, indicator), n))
  }, cases$at, cases$n, cases$indicator)
  want <- Map(function(at, n) with(lone_nan(at, n), (num / den) * fac), cases$at, cases$n)
  expect_cases(got, want, sprintf("%s indicator, the NaN at %d of %d",
                                  cases$indicator, cases$at, cases$n))
})

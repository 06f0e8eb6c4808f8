test_that("edge cases: choice of age, rounding down, values passed through", {
  cases <- list(
    list(pri = c(40.9, 55.2), alt = c(38.5, 50.99), ind = c(0L, 1L), want = c(40, 50)),
    list(pri = c(-2.5, -0.5, -0, 0, -1, -1e-300),
         alt = 0, ind = integer(6), want = c(-3, -1, -0, 0, -1, -1)),
    list(pri = c(1, 2), alt = c(30.2, 40.7), ind = c(NA, -4L), want = c(30, 40)),
    list(pri = c(NA, NaN, Inf, -Inf), alt = 0, ind = integer(4),
         want = c(NA, NaN, Inf, -Inf)),
    list(pri = numeric(4), alt = c(NA, NaN, Inf, -Inf), ind = rep(1L, 4),
         want = c(NA, NaN, Inf, -Inf)),
    # just below whole numbers, and magnitudes where every double is whole
    # (built arithmetically: not every parser reads long literals alike)
    list(pri = c(2 - 2^-51, 2^52 - 0.5, -(2^52 - 0.5), 2^52, -2^52 - 2,
                 2^60 + 2^8, 1.7e308, 0.5 - 2^-54, 1 - 2^-53),
         alt = 0, ind = integer(9),
         want = c(1, 2^52 - 1, -2^52, 2^52, -2^52 - 2, 2^60 + 2^8, 1.7e308, 0, 0)),
    # near the ends of the integer range, two at a time
    list(pri = c(2^31 - 0.5, -2^31 + 0.5, 2^31 + 2.5, -2^31 - 2.5), alt = numeric(4),
         ind = integer(4), want = c(2^31 - 1, -2^31, 2^31 + 2, -2^31 - 3)),
    # a short alternate is fine where the indicator is 0
    list(pri = c(10.5, 20.5, 30.5), alt = 1.5, ind = c(1L, 0L, 0L), want = c(1, 20, 30)),
    # longer alternate and indicator: extra elements ignored
    list(pri = c(10.5, 20.5), alt = c(1.5, 2.5, 3.5), ind = c(0L, 1L, 1L),
         want = c(10, 2)),
    list(pri = numeric(0), alt = numeric(0), ind = integer(0), want = numeric(0)),
    list(pri = numeric(0), alt = 1:3, ind = 1L, want = numeric(0))
  )
  expect_cases(
    lapply(cases, function(case) collect_warnings(assignAgePen(case$pri, case$alt, case$ind))),
    lapply(cases, function(case) list(value = case$want, warnings = character())),
    case_labels(cases, c("pri", "alt", "ind"))
  )
})

test_that("reads past the end warn in read order and leave NA where they are used", {
  cases <- list(
    list(pri = c(1.5, 2.5, 3.5), alt = c(9.5, 9.5), ind = c(0L, 1L, 1L),
         want = c(1, 9, NA), warnings = oob(2, 2)),
    # a missing indicator reads as NA, so set, so the alternate is read too
    list(pri = c(1.5, 2.5, 3.5), alt = c(9.5, 9.5), ind = 0L,
         want = c(1, NA, NA), warnings = c(oob(1, 1), oob(2, 1), oob(2, 2))),
    list(pri = c(1.5, 2.5, 3.5), alt = numeric(0), ind = c(0L, 0L),
         want = c(1, 2, NA), warnings = c(oob(2, 2), oob(2, 0)))
  )
  expect_cases(
    lapply(cases, function(case) collect_warnings(assignAgePen(case$pri, case$alt, case$ind))),
    lapply(cases, function(case) list(value = case$want, warnings = case$warnings)),
    case_labels(cases, c("pri", "alt", "ind"))
  )
})

test_that("random data: floor of the chosen age", {
  withr::local_seed(5)
  n <- scaled(1e5, 5004)
  pri <- c(runif(n / 2, -100, 100), rnorm(n / 2) * 10^runif(n / 2, -10, 20))
  alt <- sample(c(pri, NA, NaN, Inf, -0.25, 2 - 2^-51), n)
  ind <- sample(c(-1L, 0L, 2L, NA), n, replace = TRUE)
  want <- floor(ifelse(is.na(ind) | ind != 0, alt, pri))
  expect_bits(assignAgePen(pri, alt, ind), want, "all as long as the result")
  # the same through the checked path, with the last element read past the end
  got <- suppressWarnings(assignAgePen(pri, alt[-n], ind[-n]))
  expect_bits(got, c(want[-n], NA), "alternate and indicator one short")
})

test_that("warnings that jump out of the routine leak nothing", {
  skip_unless_full_scale()
  n <- 1e5
  pri <- runif(n)
  alt <- runif(n - 1)
  ind <- rep(1L, n)
  escape <- function() {
    tryCatch(assignAgePen(pri, alt, ind), warning = function(w) NULL)
  }
  as_error <- function() {
    withr::local_options(warn = 2)
    try(assignAgePen(pri, alt, ind), silent = TRUE)
  }
  expect_calls_keep_nothing(list(escape = escape, as_error = as_error))
})

test_that("edge cases: empty, one value, NA and NaN order, signed zeros, infinities", {
  # sd = NA or NaN accepts any NA or NaN, whose bits are the platform's;
  # sd = NULL is the sd from the mean given. Everything else bit for bit.
  cases <- list(
    list(x = numeric(0), sd = NaN, min = Inf, max = -Inf),
    list(x = 4.25, sd = NaN, min = 4.25, max = 4.25),
    list(x = c(1, 2, 3), sd = 1, min = 1, max = 3),
    list(x = 1:3, sd = 1, min = 1, max = 3),
    list(x = c(1, NaN, NA), sd = NA, min = NaN, max = NaN),
    list(x = c(1, NA, NaN), sd = NA, min = NA_real_, max = NA_real_),
    list(x = c(NA, 1, 2), sd = NA, min = NA_real_, max = NA_real_),
    # The sd is its squared deviations' NaN, not the mean's: where NA wins
    # the mean's sum (x86), the squares' sum still ends in NaN, whichever
    # operand the addition keeps, as the first and the last deviation are
    # NaN, not NA.
    list(x = c(NaN, NA, NaN), sd = NULL, min = NaN, max = NaN),
    list(x = c(0, -0), sd = 0, min = 0, max = 0),
    list(x = c(-0, 0), sd = 0, min = -0, max = -0),
    list(x = c(3, -0, 0, 7), sd = sqrt(sum_squares(c(3, 0, 0, 7), 2.5) / 3),
         min = -0, max = 7),
    # a maximum of zero with -0 first
    list(x = c(-0, -1, 0), sd = NULL, min = -1, max = -0),
    # the zeros in different lanes, the later one -0: still the first wins
    list(x = c(1, 0, -0, 5), sd = NULL, min = 0, max = 5),
    list(x = c(-1, 0, -0, -5), sd = NULL, min = -5, max = 0),
    list(x = c(1, Inf), sd = NaN, min = 1, max = Inf),
    list(x = c(-Inf, Inf), sd = NaN, min = -Inf, max = Inf),
    list(x = c(-Inf, -Inf), sd = NaN, min = -Inf, max = -Inf),
    # overflows a double sum: the mean starts again from the values over n
    list(x = c(1.7e308, 1.7e308, 1.7e308), sd = NULL, min = 1.7e308, max = 1.7e308),
    list(x = c(1e308, 1e308), sd = NULL, min = 1e308, max = 1e308),
    list(x = c(-1.7e308, -1.7e308, 1), sd = NULL, min = -1.7e308, max = 1)
  )
  got <- lapply(cases, function(case) calculateStatistics(case$x))
  want <- Map(function(case, got) {
    sd <- if (is.null(case$sd)) {
      ref_sd(case$x, got[1])
    } else if (is.na(case$sd) && is.na(got[2])) {
      got[2]
    } else {
      case$sd
    }
    c(ref_mean(case$x), sd, case$min, case$max)
  }, cases, got)
  expect_cases(got, want, case_labels(cases, "x"))
})

test_that("the mean is identical to mean() and the sd exact, on samples of every shape", {
  withr::local_seed(20261216)
  samples <- list(
    normal = rnorm(1000),
    tiny = rnorm(500) * 1e-300,
    huge = rnorm(500) * 1e300,
    subnormal = runif(300) * 2^-1060,
    mixed = rnorm(2000) * 10^runif(2000, -20, 20),
    offset = 1e9 + runif(4096),
    near_one = 1 + sample(0:7, 5000, replace = TRUE) * 2^-52,
    # Its first estimate of the mean is off by more than rounding, so the
    # squared deviations taken alongside it must be summed again.
    cancellation = c(1e16, rep(1, 1000), -1e16),
    lost = c(1e20, rep(1, 999), -1e20),
    two = c(0.1, 0.2),
    integers = as.double(sample(-1e6:1e6, 999))
  )
  expect_cases(
    lapply(samples, calculateStatistics),
    lapply(samples, function(x) c(ref_mean(x), ref_sd(x), min(x), max(x)))
  )
})

test_that("many short random samples stay exact", {
  withr::local_seed(7)
  samples <- lapply(seq_len(scaled(300, 30)), function(i) {
    n <- sample(c(1:10, 100, 1000), 1)
    (runif(n) - 0.3) * 10^sample(-8:8, 1) + sample(c(0, 1e6), 1)
  })
  expect_cases(
    lapply(samples, function(x) calculateStatistics(x)[1:2]),
    lapply(samples, function(x) c(ref_mean(x), ref_sd(x))),
    sprintf("sample %d, of %d", seq_along(samples), lengths(samples))
  )
})

test_that("long vectors stay exact", {
  # across thousands of chunks at the full and quick scales
  withr::local_seed(3)
  x <- runif(scaled(1e6, 5003)) * 100
  expect_bits(calculateStatistics(x), c(ref_mean(x), ref_sd(x), min(x), max(x)),
              sprintf("runif(%d) * 100", length(x)))
})

test_that("a sample longer than 2^31 is divided by its whole length", {
  skip_if(.Machine$sizeof.pointer < 8, "vectors cannot be that long")
  skip_if(sums_in_double(), "a double sum of these values is not exact")
  # two passes over 2^31 + 1 elements, seconds; a compact sequence, so no memory
  skip_unless_full_scale()
  n <- 2^31 + 1
  # mean() of the sequence, not (n + 1) / 2: where long double is IBM's
  # double-double (ppc64el) its sums of these values are not exact
  expect_bits(calculateStatistics(1:n)[c(1, 3, 4)], c(mean(1:n), 1, n))
})

test_that("of several NaNs the mean keeps the one mean() keeps; min and max the first", {
  skip_if(sums_in_double(), "which NaN a double sum keeps is the compiler's choice")
  # Which NaN an addition keeps is the platform's rule (on x86 the larger
  # payload, on ARM the first operand), so mean() on this platform decides.
  cases <- list(
    list(x = c(NaN, NA), first = NaN),
    list(x = c(NA, NaN), first = NA_real_),
    list(x = c(1, NaN, NA), first = NaN),
    list(x = c(Inf, -Inf, NA), first = NA_real_),
    list(x = c(Inf, -Inf), first = NULL),
    list(x = c(NaN, 2, NaN), first = NaN),
    list(x = c(-NaN, NaN), first = -NaN),
    list(x = c(NaN, -NaN, NaN), first = NaN),
    list(x = c(1, -NaN, NaN), first = -NaN),
    list(x = c(Inf, -NaN, NaN), first = -NaN),
    list(x = c(-NaN, NA, -Inf, Inf), first = -NaN),
    list(x = c(3L, NA, 1L), first = NA_real_)
  )
  # the mean, then the minimum and maximum where first is given
  expect_cases(
    lapply(cases, function(case) {
      got <- calculateStatistics(case$x)
      if (is.null(case$first)) got[1] else got[c(1, 3, 4)]
    }),
    lapply(cases, function(case) c(mean(as.double(case$x)), rep(case$first, 2))),
    vapply(cases, function(case) hex_label(case$x), "")
  )
  # and on samples of many NaNs and infinities
  withr::local_seed(17)
  pool <- c(NaN, -NaN, NA, -NA_real_, Inf, -Inf, 1)
  samples <- lapply(seq_len(scaled(2000, 200)), function(i) {
    sample(pool, sample(2:9, 1), replace = TRUE)
  })
  expect_cases(
    lapply(samples, function(x) calculateStatistics(x)[1]),
    lapply(samples, mean),
    vapply(samples, hex_label, "")
  )
})

test_that("a sum that overflows double but not extended precision keeps its finite mean", {
  skip_if(sums_in_double() || !isTRUE(.Machine$longdouble.max.exp > 1024),
          "no exponent range wider than double's")
  # R 4.2's mean() starts again from the values over n and gives Inf here;
  # the two passes give the finite value.
  x <- rep(.Machine$double.xmax, 3)
  expect_bits(calculateStatistics(x), c(x[1], 0, x[1], x[1]))
})

test_that("the squared deviations are taken from the final mean, not the first estimate", {
  # In this centred sample the corrected mean differs from the first pass's
  # estimate by enough that the two give standard deviations differing in
  # the last bit (found by a seeded search; about one sample in several
  # thousand does).
  withr::local_seed(3611, .rng_kind = "Mersenne-Twister", .rng_normal_kind = "Inversion")
  x <- rnorm(1e4)
  expect_bits(calculateStatistics(x)[1:2], c(ref_mean(x), ref_sd(x)))
})

test_that("integer and logical samples give the statistics of their doubles", {
  withr::local_seed(11)
  samples <- list(
    ages = sample(20:90, 5003, replace = TRUE),
    extremes = c(.Machine$integer.max, -.Machine$integer.max, 0L, 7L),
    with_na = c(4L, sample(1:9, 99, replace = TRUE), NA, 2L),
    flags = sample(c(TRUE, FALSE), 1001, replace = TRUE),
    flags_na = c(TRUE, NA, FALSE),
    compact = 1:100000,
    empty = integer(0)
  )
  expect_cases(
    lapply(samples, calculateStatistics),
    lapply(samples, function(x) calculateStatistics(as.double(x)))
  )
})

test_that("na.rm = TRUE gives the statistics of the values that are not NA or NaN", {
  day <- as.Date("2024-06-01")
  # x, and the sample without its NA and NaN that it must give
  cases <- list(
    mixed = list(x = c(3, NA, 1, NaN), kept = c(3, 1)),
    all_missing = list(x = c(NA, NaN, NA), kept = numeric(0)),
    empty = list(x = numeric(0), kept = numeric(0)),
    integer = list(x = c(4L, NA, 1L, 9L), kept = c(4L, 1L, 9L)),
    logical = list(x = c(TRUE, NA, FALSE, TRUE), kept = c(TRUE, FALSE, TRUE)),
    no_missing = list(x = c(2.5, -0, 7), kept = c(2.5, -0, 7)),
    compact = list(x = 1:1000, kept = as.double(1:1000)),
    infinite = list(x = c(Inf, NA, 1), kept = c(Inf, 1)),
    matrix = list(x = matrix(c(1, NA, 4, 8), 2), kept = c(1, 4, 8)),
    dates = list(x = day + c(0, NA, 30), kept = day + c(0, 30))
  )
  expect_cases(
    lapply(cases, function(case) calculateStatistics(case$x, na.rm = TRUE)),
    lapply(cases, function(case) calculateStatistics(case$kept))
  )
  # as base R gives them, where there is a value left
  numbers <- Filter(function(case) length(case$kept) > 0 && !inherits(case$x, "Date"), cases)
  expect_cases(
    lapply(numbers, function(case) calculateStatistics(case$x, na.rm = TRUE)[c(1, 3, 4)]),
    lapply(numbers, function(case) {
      x <- as.double(case$x)
      c(ref_mean(x[!is.na(x)]), min(x, na.rm = TRUE), max(x, na.rm = TRUE))
    })
  )
  # na.rm = FALSE, the default, keeps them
  expect_identical(calculateStatistics(c(3, NA, 1), na.rm = FALSE)[3], NA_real_)
  expect_identical(calculateStatistics(c(3, NA, 1))[3], NA_real_)
})

test_that("na.rm must be TRUE or FALSE", {
  for (bad in list(NA, c(TRUE, TRUE), "TRUE", 1, NULL, logical(0))) {
    err <- tryCatch(calculateStatistics(c(1, NA), na.rm = bad), error = identity)
    expect_identical(
      conditionMessage(err),
      paste0("`na.rm` must be TRUE or FALSE, not ", deparse1(bad), "."),
      label = deparse1(bad)
    )
    expect_identical(conditionCall(err), quote(calculateStatistics(c(1, NA), na.rm = bad)))
  }
})

test_that("with na.rm = TRUE what the routine refuses is refused as before", {
  # Each with an element that is NA as its storage is read: the refused
  # classes lose their class when `[` has no method of theirs.
  refused <- list(
    integer64 = structure(c(1, NaN), class = "integer64"),
    bit = structure(c(45L, NA), class = "bit", vmode = "boolean"),
    factor = factor(c("0", NA, "1")),
    character = c("1", NA),
    list = list(1, NA),
    data_frame = data.frame(x = c(1, NA)),
    `NULL` = NULL
  )
  for (name in names(refused)) {
    x <- refused[[name]]
    want <- tryCatch(calculateStatistics(x), error = identity)
    got <- tryCatch(calculateStatistics(x, na.rm = TRUE), error = identity)
    expect_s3_class(want, "Rcpp::not_compatible")
    expect_identical(conditionMessage(got), conditionMessage(want), label = name)
    expect_identical(class(got), class(want), label = name)
    expect_identical(conditionCall(got), conditionCall(want), label = name)
  }
})

test_that("with na.rm = TRUE the conversion's warning names the caller's call", {
  # covr's instrumented copy of the function evaluates its .Call where R
  # names no call
  skip_on_covr()
  w <- tryCatch(calculateStatistics(c(2i, NA), na.rm = TRUE), warning = identity)
  expect_identical(conditionMessage(w), "imaginary parts discarded in coercion")
  expect_identical(conditionCall(w), quote(calculateStatistics(c(2i, NA), na.rm = TRUE)))
})

test_that("na.rm = TRUE copies nothing where there is no NA", {
  # A call allocates its result and a few small objects, whatever the
  # length, na.rm or not.
  skip_if_not(capabilities("profmem"))
  withr::local_seed(1)
  samples <- list(doubles = runif(1e5), integers = sample(1e5), compact = 1:1e5)
  for (name in names(samples)) {
    x <- samples[[name]]
    calculateStatistics(x, na.rm = TRUE)
    bytes <- bytes_allocated(calculateStatistics(x, na.rm = TRUE))
    expect_identical(bytes, bytes_allocated(calculateStatistics(x)), label = name)
    expect_lt(bytes, 1e4, label = name)
  }
  # and where there is one, a copy without it
  x <- c(samples$doubles, NA)
  expect_gt(bytes_allocated(calculateStatistics(x, na.rm = TRUE)), 8e5)
})

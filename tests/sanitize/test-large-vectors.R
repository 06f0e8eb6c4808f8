# Reads at the end of vectors long enough that R takes their memory from
# malloc(), where AddressSanitizer guards the bytes after them; R keeps short
# vectors in pages of its own, where a read past the end goes unseen. Run by
# tools/sanitize.sh, with the helpers of tests/testthat.

# Not a multiple of any vector width, so the loops end in a scalar tail.
n <- 5003

shorten <- function(x, by) x[seq_len(max(length(x) - by, 0))]

# Each element-wise routine (helper-routines.R), with large vectors of
# values(n) for its arguments but the indicator.
large_args <- function(values) {
  lapply(elementwise_routines, function(routine) {
    names <- setdiff(names(routine$targets), "indicator")
    c(routine, list(args = stats::setNames(lapply(names, function(name) values(n)), names)))
  })
}

test_that("large vectors, each cut short in turn, are read up to their end only", {
  withr::local_seed(17)
  as_given <- list(
    double = list(values = function(k) runif(k, -50, 50),
                  indicator = sample(c(0L, 1L, NA), n, replace = TRUE)),
    # integer ages and double indicators, read in place too
    other_types = list(values = function(k) sample(-50:50, k, replace = TRUE),
                     indicator = sample(c(0, 0.5, 2.7, NaN), n, replace = TRUE))
  )
  for (types in names(as_given)) {
    given <- as_given[[types]]
    routines <- large_args(given$values)
    for (routine_name in names(routines)) {
      routine <- routines[[routine_name]]
      full <- c(routine$args, list(indicator = given$indicator))
      cases <- list(full)
      for (name in names(full)[-1]) {
        for (by in c(1, 100)) {
          args <- full
          args[[name]] <- shorten(args[[name]], by)
          cases <- c(cases, list(args))
        }
      }
      expect_like_reference(routine$fun, routine$reference, cases, paste(routine_name, types))
    }
  }
})

test_that("calculateStatistics reads large vectors up to their end only", {
  withr::local_seed(18)
  x <- runif(n)
  cases <- list(
    list(x), list(c(x, NaN)), list(c(x, NA)), list(c(x, -1, 2)), list(c(NaN, x)),
    list(sample(-1e6:1e6, n)), list(x > 0.5), list(as.raw(x * 255)), list(complex(real = x))
  )
  expect_like_reference(calculateStatistics, ref_statistics, cases, "calculateStatistics")
})

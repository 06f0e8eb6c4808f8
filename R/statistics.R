#' Mean, standard deviation, minimum and maximum of a sample
#'
#' Computes four summary statistics of a numeric vector in one call, without
#' copying it.
#'
#' The mean is the one [base::mean()] gives for a double vector, to the last
#' bit, on the platform it runs on: a sum in extended precision, then a
#' second pass that corrects it; where the sum overflows, the values divided
#' by their number are summed instead, as `mean()` does. One exception:
#' where long double has a wider exponent range than double (x86, arm64,
#' s390x) and the sum of finite values overflows a double but not long
#' double, as for `rep(.Machine$double.xmax, 3)`, R 4.2's `mean()` gives
#' `Inf` and this mean the finite value that the two passes give. Integer,
#' logical and raw values are read as doubles, without a copy, so their
#' mean is that of `mean(as.double(values))`.
#'
#' A matrix or an array is read as one vector of all its elements, as
#' `mean()` reads it; for the statistics of each column, apply the function
#' to each (`apply(m, 2, calculateStatistics)`). A data frame is a list and
#' is refused with the conversion error
#' ("Not compatible with requested type: \[type=list; target=double\]."):
#' pass its column, `calculateStatistics(df$x)`.
#'
#' @section The standard deviation beside `sd()`:
#' The standard deviation is `sqrt(q / (n - 1))`, where `q` sums the squared
#' deviations from the mean above, the one `mean()` gives, in index order in
#' double precision: each deviation, its square and each partial sum rounded
#' to double. [stats::sd()] is the square root of [stats::var()], which
#' takes the deviations from a mean it keeps in long double, and squares and
#' sums them in long double, rounding the variance to double once, at the
#' end. Where long double is wider than double (x86, arm64, s390x) the two
#' therefore differ in the last bits, by more the longer the sample, as each
#' of the `n` additions rounds: as for `c(0.7, 7.5, 2.9)` on x86-64 (see the
#' examples). Measured on x86-64 on 1,000 samples of `rnorm(n, 50, 15)`, `n`
#' from 1 to 1,000, with each of five seeds: the two are equal in about a
#' fifth of the samples, at most 3 units in the last place apart for `n` up
#' to 100, and at most 14 for `n` up to 1,000, about `sqrt(n) / 2` at the
#' most (a unit in the last place of 15 is `2^-49`, about `1.8e-15`).
#'
#' @section Missing values:
#' `NA` and `NaN` make the mean and the standard deviation `NA` or `NaN`. Of
#' several, the mean is the one `mean()` gives, which the platform's
#' arithmetic chooses: on x86 the one with the larger payload, so `NA` wins
#' over `NaN`; on ARM the first met. The minimum and the maximum are the
#' first `NA` or `NaN` element, so `c(1, NaN, NA)` gives `NaN` for both and
#' `c(1, NA, NaN)` gives `NA`. Of two equal values the earlier one wins, so
#' `c(-0, 0)` has minimum and maximum `-0`. An empty vector gives
#' `c(NaN, NaN, Inf, -Inf)`, and a single value has standard deviation
#' `NaN`.
#'
#' With `na.rm = TRUE` the statistics are those of the values that are not
#' `NA` or `NaN`, as `mean(x, na.rm = TRUE)`, `min(x, na.rm = TRUE)` and
#' `max(x, na.rm = TRUE)` give them: `calculateStatistics(c(3, NA, 1, NaN),
#' na.rm = TRUE)` is `calculateStatistics(c(3, 1))`, and a sample of `NA`
#' alone gives the empty vector's result (where `min()` and `max()` warn,
#' this gives `Inf` and `-Inf` without a word). A vector without `NA`, as
#' `anyNA()` tells, is read in place, as with `na.rm = FALSE`; one with
#' `NA` is first copied without them, `values[!is.na(values)]`.
#'
#' @param values A numeric vector. Integer, logical and raw vectors are read
#'   as doubles (`NA` as `NA_real_`) and complex ones converted; other types
#'   are an error.
#' @param na.rm `TRUE` to leave out the `NA` and `NaN` values, `FALSE` (the
#'   default) to let them make the statistics `NA` or `NaN`.
#' @return A double vector of length 4 without names: mean, standard
#'   deviation, minimum and maximum, in that order.
#'   `setNames(calculateStatistics(x), c("mean", "sd", "min", "max"))` names
#'   them.
#' @seealso `vignette("pibzolan")` for a worked example, and
#'   `vignette("pipelines")` for statistics per group as named columns with
#'   dplyr, data.table, purrr and tidyr.
#' @inheritSection pibzolan-package Dates, times and other classes
#' @inheritSection pibzolan-package Random numbers
#' @examples
#' calculateStatistics(c(1, 2, 3))
#' stats <- calculateStatistics(c(2, 4, 4, 4, 5, 5, 7, 9))
#' setNames(stats, c("mean", "sd", "min", "max"))
#' calculateStatistics(c(4.5, NA, 1))
#' calculateStatistics(c(4.5, NA, 1), na.rm = TRUE)
#' calculateStatistics(numeric(0))
#'
#' # a matrix is one sample; a data frame's column is passed as df$x
#' calculateStatistics(matrix(1:6, 2))
#' df <- data.frame(x = c(2.5, 4, NA))
#' calculateStatistics(df$x, na.rm = TRUE)
#'
#' # the squares summed in double precision, and by sd() in long double:
#' # on x86-64 the two differ in the last bit here
#' x <- c(0.7, 7.5, 2.9)
#' sprintf("%a", c(calculateStatistics(x)[2], sd(x)))
#'
#' # days, for dates
#' calculateStatistics(as.Date(c("2024-01-01", "2024-01-03")))
#' @export
calculateStatistics <- function(values, na.rm = FALSE) { # nolint: object_name_linter.
  # Calls in a loop seldom pass na.rm, and then cost one test more than the
  # routine alone; isTRUE() and isFALSE() would cost as much as the routine.
  if (!missing(na.rm)) {
    if (!is.logical(na.rm) || length(na.rm) != 1L || is.na(na.rm)) {
      stop("`na.rm` must be TRUE or FALSE, not ", deparse1(na.rm), ".")
    }
    if (na.rm && is.atomic(values) && anyNA(values)) values <- without_na(values)
  }
  # `.Call` here rather than through .statistics(), so that the routine's
  # errors and warnings name the caller's call.
  .Call(`_pibzolan_calculateStatistics`, values)
}

# The values that are not NA or NaN. `[` of a class without a method of its
# own drops the class, which the routine must still see to refuse it
# (integer64 without bit64 attached, bit without bit).
without_na <- function(values) {
  kept <- values[!is.na(values)]
  if (is.object(values) && !is.object(kept)) oldClass(kept) <- oldClass(values)
  kept
}

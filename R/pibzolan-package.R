#' pibzolan: exact and fast summary statistics, likelihoods and penetrance
#' ages
#'
#' Three vectorised numeric routines in C++, built for model-fitting loops
#' that call them many times on short vectors and once on very long ones:
#'
#' * [calculateStatistics()]: mean, standard deviation, minimum and maximum
#'   of a sample in one call, the mean identical to [base::mean()] on the
#'   platform it runs on (save where a sum of finite values overflows a
#'   double but not long double: see its help page);
#' * [calculateLikelihood()]: `numerator / denominator`, times `factor` where
#'   an indicator is set;
#' * [assignAgePen()]: one of two ages, chosen by an indicator, rounded down.
#'
#' Every routine returns a new double vector and leaves its arguments
#' unchanged. Vectors may be longer than 2^31 - 1 elements. A vector that is
#' too short for the elements a routine needs gives a warning per missing
#' element and `NA` in the result where it ran out.
#'
#' A call reads the values its arguments held when it began. R code that
#' runs during the call, such as a warning handler or a finalizer, and
#' changes an argument does not change what the call reads.
#'
#' @section Indicators and missing values:
#' An indicator is set when it is not zero, and `NA` counts as set. Only the
#' elements a routine needs are read: `factor` and `alternateAge` may hold
#' anything, `NA` included, where the indicator is zero. In those two
#' routines `NA` and `NaN` in the values read pass through as in R's
#' arithmetic; [calculateStatistics()] has rules of its own. Each routine's
#' help page gives them exactly.
#'
#' @section Long inputs:
#' [calculateLikelihood()] and [assignAgePen()] compute each element of the
#' result from the elements at the same position only, so equal-length
#' inputs can be split into chunks, computed apart, for instance on the
#' workers of a cluster from the parallel package, and joined again: the
#' result is identical to that of one call. `vignette("pibzolan")` shows
#' how, together with a worked penetrance example; `vignette("pipelines")`
#' shows the routines in dplyr, data.table, purrr and tidyr code, and what
#' a parallel map costs.
#'
#' @section Dates, times and other classes:
#' A Date, a date-time (POSIXct) or a difftime is read as the numbers it
#' stores: days since 1970-01-01, seconds since 1970-01-01 UTC, and the
#' difftime in its own units. The result keeps no class: the statistics of
#' dates are in days, for instance, and `as.Date(x, origin = "1970-01-01")`
#' makes dates of them again. Arguments of class integer64 (bit64 package,
#' and nanotime's classes built on it), nanoperiod or nanoival (nanotime
#' package), bit, bitwhich or ri (bit package), bigz or bigq (gmp package),
#' Period (lubridate package) or factor are refused, since the numbers they
#' store are not their values, with an error that says how to convert them
#' (`as.double()`, `as.integer()`, `as.logical()`, `lubridate::time_length()`
#' or nanotime's accessors); an S4 class is refused when it extends one of
#' them.
#'
#' @section Random numbers:
#' No routine draws random numbers. Like routines exported through Rcpp by
#' default, each call acts as if it entered Rcpp's random-number scope,
#' which loads the generator's state from `.Random.seed` and saves it back
#' on the way out; where `.Random.seed` is an ordinary variable in the
#' global environment holding a state R takes as it is (Mersenne-Twister or
#' L'Ecuyer-CMRG, with R's default normal and sample kinds), that would
#' write back the same numbers, so the call skips it, which nearly halves
#' the cost of a call on a vector of a hundred. In every other case a call does what the
#' scope does: it seeds a generator that was never used, warns about or
#' mends a `.Random.seed` that R would, and calls an active binding or
#' forces a promise that holds the seed. The next random number is the
#' same either way.
#'
#' Two things differ where the scope is skipped, as around any base R
#' function: a locked `.Random.seed` binding
#' (`lockBinding(".Random.seed", globalenv())`) does not make the call fail
#' on its way out, and R code run during a call (a warning handler) that
#' assigns or removes `.Random.seed` has the last word, where the scope
#' would write the state it loaded over it.
#'
#' In a session whose generator was never used, such as a worker of the
#' future framework at the start of each future (future puts the worker's
#' generator back after every one), the first call seeds the generator and
#' leaves `.Random.seed` behind. Under future's default, `seed = FALSE`,
#' future takes that for random numbers drawn without a seed and warns
#' "UNRELIABLE VALUE". Create the futures that call a routine with
#' `seed = NULL`, which means "as `seed = FALSE`, without the check": no
#' warning, and the caller's random numbers left alone. That is
#' `future(..., seed = NULL)`, with furrr
#' `.options = furrr::furrr_options(seed = NULL)`, and with future.apply
#' `future.seed = NULL`. `seed = TRUE` silences the warning too, but draws
#' seeds from the caller's generator, for every future or, with furrr and
#' future.apply, for every element: that moves the caller's stream of random
#' numbers (after `set.seed(99)`, the next `runif(1)` differs once such a
#' future has run) and takes time. The results are the same in every case;
#' `vignette("pipelines")` shows each spelling.
#'
#' @keywords internal
#' @useDynLib pibzolan, .registration = TRUE
#' @importFrom Rcpp sourceCpp
"_PACKAGE"

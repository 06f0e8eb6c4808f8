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
#' how, together with a worked penetrance example.
#'
#' @section Random numbers:
#' No routine draws random numbers, but each call enters R's random-number
#' scope, as every routine exported through Rcpp does. In a session whose
#' generator was never used, such as a fresh parallel worker, that scope
#' seeds the generator from the clock and leaves `.Random.seed` behind. The
#' future package takes that for random numbers drawn without a seed and
#' warns "UNRELIABLE VALUE" for every future; create futures that call a
#' routine with `future(..., seed = TRUE)` and it does not. The results are
#' the same either way.
#'
#' @keywords internal
#' @useDynLib pibzolan, .registration = TRUE
#' @importFrom Rcpp sourceCpp
"_PACKAGE"

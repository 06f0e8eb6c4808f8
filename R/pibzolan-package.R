#' pibzolan: exact and fast summary statistics, likelihoods and penetrance
#' ages
#'
#' Three vectorised numeric routines in C++, built for model-fitting loops
#' that call them many times on short vectors and once on very long ones:
#'
#' * [calculateStatistics()]: mean, standard deviation, minimum and maximum
#'   of a sample in one call, the mean identical to [base::mean()];
#' * [calculateLikelihood()]: `numerator / denominator`, times `factor` where
#'   an indicator is set;
#' * [assignAgePen()]: one of two ages, chosen by an indicator, rounded down.
#'
#' Every routine returns a new double vector and leaves its arguments
#' unchanged. Vectors may be longer than 2^31 - 1 elements. A vector that is
#' too short for the elements a routine needs gives a warning per missing
#' element and `NA` in the result where it ran out.
#'
#' @keywords internal
#' @useDynLib pibzolan, .registration = TRUE
#' @importFrom Rcpp sourceCpp
"_PACKAGE"

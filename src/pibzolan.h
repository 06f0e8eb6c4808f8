#ifndef PIBZOLAN_H
#define PIBZOLAN_H

#include "pibzolan_types.h"

// The kernels behind the package's routines, for other native code too.
// Each returns a new double vector and leaves its arguments unchanged.

Rcpp::NumericVector calculateStatistics(Rcpp::NumericVector values);

Rcpp::NumericVector calculateLikelihood(Rcpp::NumericVector denominator,
                                        Rcpp::NumericVector numerator,
                                        Rcpp::NumericVector factor,
                                        Rcpp::IntegerVector indicator);

Rcpp::NumericVector assignAgePen(Rcpp::NumericVector primaryAge,
                                 Rcpp::NumericVector alternateAge,
                                 Rcpp::IntegerVector indicator);

#endif

#ifndef PIBZOLAN_RCPP_CORE_H
#define PIBZOLAN_RCPP_CORE_H

// The package uses neither Rcpp's modules nor its sugar: without them its
// headers parse in half the time, which counts where builds run emulated.
#define RCPP_NO_MODULES
#define RCPP_NO_SUGAR
#include <Rcpp.h>

#endif

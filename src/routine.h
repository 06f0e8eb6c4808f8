#ifndef PIBZOLAN_ROUTINE_H
#define PIBZOLAN_ROUTINE_H

#include "random_scope.h"

namespace pibzolan {

// Runs a kernel as a routine of the package: inside the random-number scope,
// which it leaves only once the kernel has succeeded.
template <class Kernel>
Rcpp::NumericVector routine(Kernel kernel) {
  RandomScope scope;
  Rcpp::NumericVector result = kernel();
  scope.leave();
  return result;
}

}  // namespace pibzolan

#endif

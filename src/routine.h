#ifndef PIBZOLAN_ROUTINE_H
#define PIBZOLAN_ROUTINE_H

#include "holds.h"
#include "random_scope.h"

namespace pibzolan {

// Runs a kernel as a routine of the package: inside the random-number scope,
// which it leaves only once the kernel has succeeded. The result, kept by
// the call's holds until it returns, goes to the glue with nothing else of
// the call held, and is protected by the glue before anything allocates.
template <class Kernel>
SEXP routine(Kernel kernel) {
  HeldCall call;
  RandomScope scope;
  SEXP result = kernel();
  scope.leave();
  return result;
}

}  // namespace pibzolan

#endif

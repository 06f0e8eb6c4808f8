#ifndef PIBZOLAN_FRAME_H
#define PIBZOLAN_FRAME_H

#include "holds.h"
#include "unwind.h"

namespace pibzolan {

// Rcpp's random-number scope, held by the routine itself rather than by the
// generated glue: leaving it writes .Random.seed back, which fails when that
// binding is locked, and a failure in the glue's destructor would jump over
// the result's handle. Here it is left while a failure can still become an
// ordinary R error.
class RandomScope {
 public:
  RandomScope() {
    safely([] {
      Rcpp::internal::enterRNGScope();
      return R_NilValue;
    });
  }

  // Leaves the scope on the way out of a routine that succeeded.
  void leave() {
    entered_ = false;
    safely([] {
      Rcpp::internal::exitRNGScope();
      return R_NilValue;
    });
  }

  // On a failure path: a failure is already on its way to R, and nothing
  // here drew a random number, so leave without writing the state back.
  ~RandomScope() {
    if (!entered_) return;
    Rcpp::internal::beginSuspendRNGSynchronization();
    Rcpp::internal::exitRNGScope();
    Rcpp::internal::endSuspendRNGSynchronization();
  }

 private:
  bool entered_ = true;
};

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

#ifndef PIBZOLAN_RANDOM_SCOPE_H
#define PIBZOLAN_RANDOM_SCOPE_H

#include "seed.h"
#include "unwind.h"

namespace pibzolan {

// Rcpp's random-number scope, held by the routine itself rather than by the
// generated glue: leaving it writes .Random.seed back, which fails when that
// binding is locked, and a failure in the glue's destructor would jump over
// the result's handle. Here it is left while a failure can still become an
// ordinary R error.
//
// No routine draws, and where the scope would only read .Random.seed and
// write the same numbers back (seed.h) it is not entered at all: in a small
// call it is most of the time, and it leaves a new 2.5 KB vector behind.
class RandomScope {
 public:
  RandomScope() : entered_(!seedStaysAsItIs()) {
    if (!entered_) return;
    safely([] { Rcpp::internal::enterRNGScope(); });
  }

  // Leaves the scope on the way out of a routine that succeeded.
  void leave() {
    if (!entered_) return;
    entered_ = false;
    safely([] { Rcpp::internal::exitRNGScope(); });
  }

  // On a failure path: a failure is already on its way to R, and nothing
  // here drew a random number, so leave without writing the state back.
  ~RandomScope() {
    if (!entered_) return;
    Rcpp::internal::beginSuspendRNGSynchronization();
    Rcpp::internal::exitRNGScope();
    Rcpp::internal::endSuspendRNGSynchronization();
  }

  RandomScope(const RandomScope&) = delete;
  RandomScope& operator=(const RandomScope&) = delete;

 private:
  bool entered_;
};

}  // namespace pibzolan

#endif

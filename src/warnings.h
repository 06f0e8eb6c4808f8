#ifndef PIBZOLAN_WARNINGS_H
#define PIBZOLAN_WARNINGS_H

#include "unwind.h"

namespace pibzolan {

// The R warnings of one routine call, each naming the R call that reached
// the routine, as a warning from R code would.
class Warnings {
 public:
  // R's warning can jump out (a handler that exits, options(warn = 2)).
  // Raised under unwind protection, the jump becomes a C++ exception, so the
  // handles alive in the kernel and the call frame are released on the way.
  __attribute__((noinline, cold)) void raise(const char* message) {
    safely([&] {
      if (!haveCall_) {
        call_ = callerCall();
        haveCall_ = true;
      }
      Rf_warningcall(call_, "%s", message);
    });
  }

 private:
  bool haveCall_ = false;
  Rcpp::RObject call_;

  // The unwind context the warning is raised in hides the caller from R's
  // own lookup, so list every frame with eval(quote(sys.calls()), baseenv())
  // and take the one just before it.
  static SEXP callerCall() {
    SEXP calls_expr = PROTECT(Rf_lang1(Rf_install("sys.calls")));
    SEXP quoted = PROTECT(Rf_lang2(Rf_install("quote"), calls_expr));
    SEXP expr = PROTECT(Rf_lang3(Rf_install("eval"), quoted, R_BaseEnv));
    SEXP calls = PROTECT(Rf_eval(expr, R_BaseEnv));
    SEXP prev = R_NilValue;
    for (SEXP c = calls; c != R_NilValue; c = CDR(c)) {
      if (R_compute_identical(CAR(c), expr, 0)) break;
      prev = CAR(c);
    }
    UNPROTECT(4);
    return prev;
  }
};

}  // namespace pibzolan

#endif

#ifndef PIBZOLAN_CHECKED_H
#define PIBZOLAN_CHECKED_H

#include <cstdio>

#include "pibzolan_types.h"

namespace pibzolan {

// A vector's elements and length, read without Rcpp's per-element overhead.
template <class T>
struct View {
  const T* data;
  R_xlen_t size;
};

inline View<double> view(const Rcpp::NumericVector& x) { return {x.begin(), x.size()}; }
inline View<int> view(const Rcpp::IntegerVector& x) { return {x.begin(), x.size()}; }

template <class T>
T missing();
template <>
inline double missing<double>() {
  return NA_REAL;
}
template <>
inline int missing<int>() {
  return NA_INTEGER;
}

// Element access checked against the length. A read past the end warns and
// yields NA instead of touching memory the vector does not own; the caller
// asks missed() whether the element it is computing depended on such a read.
class CheckedReads {
 public:
  template <class T>
  T operator()(View<T> v, R_xlen_t i) {
    if (i < v.size) return v.data[i];
    outOfBounds(i, v.size);
    return missing<T>();
  }

  // Whether a read missed since the last call.
  bool missed() {
    bool m = missed_;
    missed_ = false;
    return m;
  }

 private:
  bool missed_ = false;
  bool haveCall_ = false;
  Rcpp::RObject call_;

  // R's warning can jump out (a handler that exits, options(warn = 2)).
  // Raised under unwind protection, the jump becomes a C++ exception, so the
  // handles alive in the kernel and the call frame are released on the way.
  __attribute__((noinline, cold)) void outOfBounds(R_xlen_t i, R_xlen_t size) {
    missed_ = true;
    char msg[96];
    std::snprintf(msg, sizeof msg,
                  "subscript out of bounds (index %lld >= vector size %lld)",
                  static_cast<long long>(i), static_cast<long long>(size));
    safely([&] {
      if (!haveCall_) {
        call_ = callerCall();
        haveCall_ = true;
      }
      Rf_warningcall(call_, "%s", msg);
      return R_NilValue;
    });
  }

  // The R call that reached the kernel, so the warning names it as a
  // warning from R code would. The unwind context the warning is raised in
  // hides it from R's own lookup, so list every frame with
  // eval(quote(sys.calls()), baseenv()) and take the one just before it.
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

#ifndef PIBZOLAN_UNWIND_H
#define PIBZOLAN_UNWIND_H

#include <csetjmp>
#include <new>

#include "exact.h"

namespace pibzolan {

namespace detail {

template <class F>
SEXP callR(void* f) {
  return (*static_cast<F*>(f))();
}

inline void jumpBack(void* buf, Rboolean jump) {
  if (jump) std::longjmp(*static_cast<std::jmp_buf*>(buf), 1);
}

inline void makeToken(void* token) {
  SEXP t = R_MakeUnwindCont();
  R_PreserveObject(t);
  *static_cast<SEXP*>(token) = t;
}

// The continuation token every protected call shares, made on first use.
inline SEXP& continuationToken() {
  static SEXP token = nullptr;
  return token;
}

inline SEXP readyToken() {
  SEXP& token = continuationToken();
  // Allocated outside any protection: a failure here must not jump over the
  // caller's destructors either.
  if (token == nullptr && !R_ToplevelExec(makeToken, &token)) throw std::bad_alloc();
  return token;
}

// After a jump the token carries it, and what it returns to. Rcpp releases
// it once it has resumed the jump, and the next call makes a new one, so
// nothing of this call stays reachable.
[[noreturn]] inline void rethrowJump() {
  SEXP& token = continuationToken();
  SEXP jumped = token;
  token = nullptr;
  throw Rcpp::LongjumpException(jumped);
}

}  // namespace detail

// Runs f, a call into R that may jump out (an error, a warning turned into
// one, a handler that exits). A jump becomes Rcpp's LongjumpException, which
// unwinds the C++ frames, handles included, before the routine's frame
// resumes it. Unlike Rcpp::unwindProtect it allocates nothing per call: one
// continuation token serves every call, as R allows.
template <class F>
SEXP safely(F f) {
  SEXP token = detail::readyToken();
  std::jmp_buf buf;
  if (setjmp(buf)) detail::rethrowJump();
  SEXP result = R_UnwindProtect(detail::callR<F>, &f, detail::jumpBack, &buf, token);
  // The token holds the value returned through it (often the result vector)
  // until its next use: let go of it now. Nothing allocates before the
  // caller protects the value.
  SETCAR(token, R_NilValue);
  return result;
}

}  // namespace pibzolan

#endif

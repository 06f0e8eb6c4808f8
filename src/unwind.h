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

// A new continuation token, preserved. Allocated outside any protection: a
// failure here must not jump over the caller's destructors either.
inline SEXP newToken() {
  SEXP token = nullptr;
  if (!R_ToplevelExec(makeToken, &token)) throw std::bad_alloc();
  return token;
}

// How many protected calls are in progress. A warning handler may call a
// routine again, so they nest, and a jump that leaves several of them at
// once is resumed by each through its own token.
inline int& depth() {
  static int calls = 0;
  return calls;
}

// The outermost call's token, kept from one call to the next; nested calls
// make their own.
inline SEXP& keptToken() {
  static SEXP token = nullptr;
  return token;
}

}  // namespace detail

// Runs f, a call into R that may jump out (an error, a warning turned into
// one, a handler that exits, an interrupt). A jump becomes Rcpp's
// LongjumpException, which unwinds the C++ frames, handles included, before
// the routine's frame resumes it. Unlike Rcpp::unwindProtect it allocates
// nothing per call outside nested calls: the outermost token is reused, as
// R allows.
template <class F>
SEXP safely(F f) {
  SEXP& kept = detail::keptToken();
  const bool outermost = detail::depth() == 0;
  if (outermost && kept == nullptr) kept = detail::newToken();
  SEXP const token = outermost ? kept : detail::newToken();
  std::jmp_buf buf;
  ++detail::depth();
  if (setjmp(buf)) {
    --detail::depth();
    // The token carries the jump, and what it returns to. Rcpp releases it
    // once it has resumed the jump, so nothing of this call stays reachable;
    // the next outermost call makes a new one.
    if (outermost) kept = nullptr;
    throw Rcpp::LongjumpException(token);
  }
  SEXP result = R_UnwindProtect(detail::callR<F>, &f, detail::jumpBack, &buf, token);
  --detail::depth();
  if (outermost) {
    // The token holds the value returned through it (often the result
    // vector) until its next use: let go of it now. Nothing allocates before
    // the caller protects the value.
    SETCAR(token, R_NilValue);
  } else {
    R_ReleaseObject(token);
  }
  return result;
}

}  // namespace pibzolan

#endif

#ifndef PIBZOLAN_UNWIND_H
#define PIBZOLAN_UNWIND_H

#include <Rcpp.h>

#include <csetjmp>

namespace pibzolan {

namespace detail {

template <class F>
SEXP callR(void* f) {
  return (*static_cast<F*>(f))();
}

inline void jumpBack(void* buf, Rboolean jump) {
  if (jump) std::longjmp(*static_cast<std::jmp_buf*>(buf), 1);
}

inline SEXP continuationToken() {
  static SEXP token = [] {
    SEXP t = R_MakeUnwindCont();
    R_PreserveObject(t);
    return t;
  }();
  return token;
}

}  // namespace detail

// Runs f, a call into R that may jump out (an error, a warning turned into
// one, a handler that exits). A jump becomes Rcpp's LongjumpException, which
// unwinds the C++ frames, handles included, before the routine's frame
// resumes it. Unlike Rcpp::unwindProtect it allocates nothing per call: one
// continuation token serves every call, as R allows.
template <class F>
SEXP safely(F f) {
  SEXP token = detail::continuationToken();
  std::jmp_buf buf;
  if (setjmp(buf)) {
    // The frame releases the token once it has resumed the jump.
    R_PreserveObject(token);
    throw Rcpp::LongjumpException(token);
  }
  return R_UnwindProtect(detail::callR<F>, &f, detail::jumpBack, &buf, token);
}

}  // namespace pibzolan

#endif

#ifndef PIBZOLAN_UNWIND_H
#define PIBZOLAN_UNWIND_H

#include <algorithm>
#include <csetjmp>
#include <type_traits>

#include "exact.h"

namespace pibzolan {

namespace detail {

// The continuation tokens: at each depth of protected calls in progress (a
// warning handler may call a routine again, so they nest, and a jump that
// leaves several of them at once is resumed by each through its own token)
// one in use and a spare, kept in a list of the package's own. R allows a
// token to be used again, so a call allocates none. A jump hands its token
// to Rcpp, which resumes it and lets go of it, so that nothing the jump
// carries stays reachable; the spare takes its place, and a new spare is
// made as the next call at that depth begins.
struct Tokens {
  SEXP list = nullptr;  // the one in use at depth d at 2d, its spare at 2d + 1
  int size = 0;
  SEXP first = nullptr;  // the outermost, which nearly every call uses
  bool firstSpare = false;
};

inline Tokens& tokens() {
  static Tokens t;
  return t;
}

inline SEXP tokenSlot(int i) {
  const Tokens& t = tokens();
  return i < t.size ? VECTOR_ELT(t.list, i) : R_NilValue;
}

inline void setTokenSlot(int i, SEXP token) {
  Tokens& t = tokens();
  SET_VECTOR_ELT(t.list, i, token);
  if (i == 0) t.first = token == R_NilValue ? nullptr : token;
  if (i == 1) t.firstSpare = token != R_NilValue;
}

// A token for a depth that has none: its first use, or after a jump that
// used up its spare. Nothing protects its making, so it is made as a call
// begins (readyTokens() below), before the call holds anything: a failure,
// R's protection stack or cons cells exhausted, then jumps over nothing of
// the call. A protection of its own (R_ToplevelExec) would print the error,
// and a C++ exception for it be turned into an R condition by R code, which
// fails in turn.
__attribute__((noinline, cold)) inline SEXP newToken(int depth) {
  Tokens& t = tokens();
  const int slot = 2 * depth;
  if (slot >= t.size) {
    const int size = std::max(16, 2 * (slot + 2));
    SEXP bigger = Rf_allocVector(VECSXP, size);
    R_PreserveObject(bigger);
    for (int i = 0; i < t.size; ++i) SET_VECTOR_ELT(bigger, i, VECTOR_ELT(t.list, i));
    if (t.list != nullptr) R_ReleaseObject(t.list);
    t.list = bigger;
    t.size = size;
  }
  SEXP token = R_MakeUnwindCont();
  setTokenSlot(slot, token);
  return token;
}

inline SEXP tokenAt(int depth) {
  const Tokens& t = tokens();
  if (depth == 0 && t.first != nullptr) return t.first;
  SEXP token = tokenSlot(2 * depth);
  return token != R_NilValue ? token : newToken(depth);
}

inline bool hasSpare(int depth) {
  return depth == 0 ? tokens().firstSpare : tokenSlot(2 * depth + 1) != R_NilValue;
}

__attribute__((noinline, cold)) inline void makeTokens(int depth) {
  tokenAt(depth);
  if (!hasSpare(depth)) setTokenSlot(2 * depth + 1, R_MakeUnwindCont());
}

// The token and spare of a depth, made now if a jump used them up: called
// as a call begins, before it holds anything, so that a failure to make
// them (cons memory exhausted) leaves nothing of the call held, and no
// protected call of it lacks a token.
inline void readyTokens(int depth) {
  const Tokens& t = tokens();
  if (depth != 0 || t.first == nullptr || !t.firstSpare) makeTokens(depth);
}

// The token a jump leaves by goes, the spare takes its place.
__attribute__((noinline, cold)) inline void handOver(int depth) {
  setTokenSlot(2 * depth, tokenSlot(2 * depth + 1));
  setTokenSlot(2 * depth + 1, R_NilValue);
}

template <class F>
SEXP callR(void* f) {
  return (*static_cast<F*>(f))();
}

inline void jumpBack(void* buf, Rboolean jump) {
  if (jump) std::longjmp(*static_cast<std::jmp_buf*>(buf), 1);
}

// How many protected calls are in progress.
inline int& depth() {
  static int calls = 0;
  return calls;
}

// Runs f, a call into R that may jump out (an error, a warning turned into
// one, a handler that exits, an interrupt). A jump becomes Rcpp's
// LongjumpException, which unwinds the C++ frames, handles included, before
// the routine's frame resumes it. Unlike Rcpp::unwindProtect it allocates
// nothing per call: each depth's token is reused, as R allows. Between the
// jump and its resumption only destructors run, which allocate nothing, so
// the token handed over needs no protection.
template <class F>
SEXP unwindProtected(F f) {
  int& depth = detail::depth();
  SEXP const token = detail::tokenAt(depth);
  std::jmp_buf buf;
  ++depth;
  if (setjmp(buf)) {
    --depth;
    detail::handOver(depth);
    throw Rcpp::LongjumpException(token);
  }
  SEXP result = R_UnwindProtect(detail::callR<F>, &f, detail::jumpBack, &buf, token);
  --depth;
  // The token holds the value returned through it (often the result vector)
  // until its next use: let go of it now. Nothing allocates before the
  // caller protects the value.
  SETCAR(token, R_NilValue);
  return result;
}

}  // namespace detail

// Runs f, a call into R, under that protection. f may return nothing, an R
// object (unprotected, as R returns it), or any other value.
template <class F>
auto safely(F f) {
  using Result = decltype(f());
  if constexpr (std::is_void_v<Result>) {
    detail::unwindProtected([&] {
      f();
      return R_NilValue;
    });
  } else if constexpr (std::is_same_v<Result, SEXP>) {
    return detail::unwindProtected(f);
  } else {
    Result value{};
    detail::unwindProtected([&] {
      value = f();
      return R_NilValue;
    });
    return value;
  }
}

}  // namespace pibzolan

#endif

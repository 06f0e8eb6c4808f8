#ifndef PIBZOLAN_HOLDS_H
#define PIBZOLAN_HOLDS_H

#include <algorithm>
#include <vector>

#include "unwind.h"

namespace pibzolan {

// R code can run inside a call: a warning handler, an event handler that the
// interrupt poll runs, a finalizer run by a collection. An argument passed
// straight to .Call has no reference counted for it, so such code may write
// to it in place while the call reads it. A reference counted from a list of
// the package's own makes R copy before writing, until the call ends, on
// every way out of it. Nothing is copied, and once the call is over the
// caller's vector is as modifiable in place as before. The same list keeps
// what the call makes and still needs alive: a converted argument, the
// result.
//
// No handle of the call outlives the call's frame, whose end lets go of
// everything (routine() in routine.h). A jump that no protection sees (R's
// protection stack full, or cons memory exhausted, in the generated glue)
// skips the destructors; what such a call held is let go when the next call
// begins at its depth or further out.
namespace detail {

// A call that holds references: the depth of protected calls it began at,
// its first slot, and whether its arguments are still being made.
struct HoldingCall {
  int depth;
  R_xlen_t first;
  bool open;
};

// The list the references are counted from, used as a stack: calls nest (a
// handler may call a routine again), and each lets go of the slots it took
// last. Made once and kept; slots above the top are always empty.
struct HeldList {
  SEXP list = nullptr;
  R_xlen_t size = 0;
  R_xlen_t top = 0;
  std::vector<HoldingCall> calls;  // innermost last
};

inline HeldList& held() {
  static HeldList stack;
  return stack;
}

// A list twice as large, in place of the one that is full. Allocation can
// fail, or run finalizers that call a routine: under unwind protection, and
// before anything changes.
__attribute__((noinline, cold)) inline void makeRoom() {
  HeldList& s = held();
  const R_xlen_t size = std::max<R_xlen_t>(2 * s.size, 64);
  SEXP bigger = safely([size] {
    SEXP list = PROTECT(Rf_allocVector(VECSXP, size));
    R_PreserveObject(list);
    UNPROTECT(1);
    return list;
  });
  // A routine called from a finalizer may have grown it meanwhile.
  // # nocov start: a finalizer that nests calls deeper than this one, run by this very
  // allocation
  if (s.size >= size) {
    R_ReleaseObject(bigger);
    return;
  }
  // # nocov end
  if (s.list != nullptr) {
    for (R_xlen_t i = 0; i < s.top; ++i) {
      SET_VECTOR_ELT(bigger, i, VECTOR_ELT(s.list, i));
      SET_VECTOR_ELT(s.list, i, R_NilValue);
    }
    R_ReleaseObject(s.list);
  }
  s.list = bigger;
  s.size = size;
}

// Room for n more slots. Growing allocates, which may run R code: made
// before anything the slots are for exists unprotected.
inline void makeRoomFor(R_xlen_t n) {
  HeldList& s = held();
  while (s.top + n > s.size) makeRoom();
}

inline void letGoDownTo(R_xlen_t first) {
  HeldList& s = held();
  while (s.top > first) SET_VECTOR_ELT(s.list, --s.top, R_NilValue);
}

// The calls that began at this depth or deeper have ended, whether or not
// their destructors ran: a call in progress that a new one begins inside is
// always running R code under a protection, one depth further out.
inline void endCallsFrom(int depth) {
  HeldList& s = held();
  while (!s.calls.empty() && s.calls.back().depth >= depth) {
    letGoDownTo(std::min(s.calls.back().first, s.top));
    s.calls.pop_back();
  }
}

// The call whose arguments are being made at this depth, begun by the first.
__attribute__((noinline)) inline void beginCall(int depth) {
  HeldList& s = held();
  endCallsFrom(depth);
  s.calls.push_back({depth, s.top, true});
}

inline bool makingArguments(int depth) {
  const HeldList& s = held();
  return !s.calls.empty() && s.calls.back().depth == depth && s.calls.back().open;
}

// Keeps x, made by the call, alive until the call ends; room was made.
inline void keep(SEXP x) {
  HeldList& s = held();
  SET_VECTOR_ELT(s.list, s.top++, x);
}

}  // namespace detail

// A reference held on an argument for the lifetime of this object, once
// per call however many arguments it is (R's count stops at 65,535 and
// never comes down), and on what else it is told to keep.
class Hold {
 public:
  explicit Hold(SEXP x) : depth_(detail::depth()) {
    detail::readyTokens(depth_);
    detail::HeldList& s = detail::held();
    // Room for the argument and a conversion of it, first: growing may run R
    // code, even a call that a jump leaves, which is over once this goes on.
    detail::makeRoomFor(2);
    detail::endCallsFrom(depth_ + 1);
    begins_ = !detail::makingArguments(depth_);
    if (begins_) detail::beginCall(depth_);
    first_ = s.top;
    for (R_xlen_t i = s.calls.back().first; i < s.top; ++i) {
      if (VECTOR_ELT(s.list, i) == x) return;
    }
    detail::keep(x);
  }

  // Keeps x, made from the argument, alive too; unprotected until here, so
  // with nothing that allocates in between.
  void keep(SEXP x) { detail::keep(x); }

  ~Hold() {
    detail::letGoDownTo(first_);
    // The first argument's, when its call failed before its frame began.
    if (begins_) detail::endCallsFrom(depth_);
  }

  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  R_xlen_t first_;
  int depth_;
  bool begins_;
};

// The frame of a call whose arguments are made: whatever is held next at
// its depth belongs to a new call, and on its way out, however it leaves,
// the call lets go of everything it held, before the generated glue does
// anything that may jump.
class HeldCall {
 public:
  HeldCall() : depth_(detail::depth()) {
    detail::HeldList& s = detail::held();
    detail::endCallsFrom(depth_ + 1);
    if (!s.calls.empty() && s.calls.back().depth == depth_) s.calls.back().open = false;
  }
  ~HeldCall() { detail::endCallsFrom(depth_); }

  HeldCall(const HeldCall&) = delete;
  HeldCall& operator=(const HeldCall&) = delete;

 private:
  int depth_;
};

}  // namespace pibzolan

#endif

#ifndef PIBZOLAN_HOLDS_H
#define PIBZOLAN_HOLDS_H

#include <algorithm>

#include "unwind.h"

namespace pibzolan {

// R code can run inside a call: a warning handler, an event handler that the
// interrupt poll runs, a finalizer run by a collection. An argument passed
// straight to .Call has no reference counted for it, so such code may write
// to it in place while the call reads it; and a write to an ALTREP wrapper
// moves it onto a copy of its payload, which R may then free under the
// pointer the call reads through. A reference counted from a list of the
// package's own makes R copy before writing, and keeps what an ALTREP
// argument's data lies in alive, until the argument's handle goes, on every
// way out of the call. Nothing is copied, and once the call is over the
// caller's vector is as modifiable in place as before.
namespace detail {

// The list the references are counted from, one slot an object, used as a
// stack: calls nest (a handler may call a routine again), and handles go in
// the reverse order of their making, so each frees the slots it took last.
// Made once and kept; slots above the top are always empty.
struct HeldList {
  SEXP list = nullptr;
  R_xlen_t size = 0;
  R_xlen_t top = 0;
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

}  // namespace detail

// A reference held on x for the lifetime of this object, and on what else
// it is told to hold while it is the latest.
class Hold {
 public:
  explicit Hold(SEXP x) {
    detail::HeldList& s = detail::held();
    // Room for the two more an ALTREP vector may need, made now: growing
    // allocates, which may run R code.
    while (s.top + 3 > s.size) detail::makeRoom();
    first_ = s.top;
    SET_VECTOR_ELT(s.list, s.top++, x);
  }

  // For an ALTREP vector whose data pointer is kept: the two objects its
  // class keeps its data in, so that the memory stays alive even if R code
  // moves the vector onto other data, as a wrapper does when written to.
  void holdDataOf(SEXP x) {
    detail::HeldList& s = detail::held();
    SET_VECTOR_ELT(s.list, s.top++, R_altrep_data1(x));
    SET_VECTOR_ELT(s.list, s.top++, R_altrep_data2(x));
  }

  ~Hold() {
    detail::HeldList& s = detail::held();
    while (s.top > first_) SET_VECTOR_ELT(s.list, --s.top, R_NilValue);
  }

  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  R_xlen_t first_;
};

}  // namespace pibzolan

#endif

#ifndef PIBZOLAN_RESULTS_H
#define PIBZOLAN_RESULTS_H

#include <cstdint>

#include "holds.h"
#include "unwind.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace pibzolan {

// Fresh memory is handed out a page at a time, and on a large result the
// page faults cost more than the arithmetic. Before the first write, ask for
// huge pages where the kernel offers them, as large array allocators do.
inline void adviseHugePages(void* data, size_t bytes) {
#ifdef MADV_HUGEPAGE
  const size_t page = 4096, minimum = size_t(4) << 20;
  if (bytes < minimum) return;
  uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + page - 1) & ~(page - 1);
  uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(page - 1);
  madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

// A new double vector of n elements, left uninitialised, kept alive until
// the call ends by the list that holds its arguments: an Rcpp handle would
// be preserved with an allocation outside any protection. Allocation can
// fail with an R error, which must not jump over the caller's handles.
inline SEXP newDoubles(R_xlen_t n) {
  detail::makeRoomFor(1);
  SEXP x = safely([n] { return Rf_allocVector(REALSXP, n); });
  // A finalizer the allocation ran may have called a routine that a jump
  // left: over now, and its slots free again.
  detail::endCallsFrom(detail::depth() + 1);
  detail::keep(x);
  adviseHugePages(REAL(x), n * sizeof(double));
  return x;
}

}  // namespace pibzolan

#endif

#ifndef PIBZOLAN_RESULTS_H
#define PIBZOLAN_RESULTS_H

#include <cstdint>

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

// A new double vector of n elements, left uninitialised. Allocation can fail
// with an R error, which must not jump over the caller's handles.
inline Rcpp::NumericVector newDoubles(R_xlen_t n) {
  Rcpp::Shield<SEXP> x(safely([n] { return Rf_allocVector(REALSXP, n); }));
  adviseHugePages(REAL(x), n * sizeof(double));
  return Rcpp::NumericVector(x);
}

}  // namespace pibzolan

#endif

#ifndef PIBZOLAN_TYPES_H
#define PIBZOLAN_TYPES_H

#include <Rcpp.h>

#include <cstdint>

#include "unwind.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

// R calls that can jump out, made safe for C++. Rcpp converts arguments with
// R's coerceVector, whose warnings ("NAs introduced by coercion to integer
// range") and errors jump straight out under options(warn = 2) or an exiting
// handler, skipping the destructors of the handles and of the random-number
// scope already made: those would stay protected, and the scope entered, for
// good. Here coercion and allocation run under unwind protection, so a jump
// unwinds the C++ frames first. Everything else is as Rcpp does it.

namespace pibzolan {

template <int RTYPE>
SEXP coerce(SEXP x) {
  if (TYPEOF(x) == RTYPE) return x;
  switch (TYPEOF(x)) {
    case LGLSXP:
    case INTSXP:
    case REALSXP:
    case CPLXSXP:
    case RAWSXP:
      return safely([x] { return Rf_coerceVector(x, RTYPE); });
    default:
      throw Rcpp::not_compatible(
          "Not compatible with requested type: [type=%s; target=%s].",
          Rf_type2char(TYPEOF(x)), Rf_type2char(RTYPE));
  }
}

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
// with an R error, which must not jump over the caller's handles either.
inline Rcpp::NumericVector newDoubles(R_xlen_t n) {
  Rcpp::Shield<SEXP> x(safely([n] { return Rf_allocVector(REALSXP, n); }));
  adviseHugePages(REAL(x), n * sizeof(double));
  return Rcpp::NumericVector(x);
}

template <int RTYPE>
class VectorExporter {
 public:
  // The shield keeps a fresh coercion alive while the handle protects it.
  explicit VectorExporter(SEXP x) : t(Rcpp::Shield<SEXP>(pibzolan::coerce<RTYPE>(x))) {}
  Rcpp::Vector<RTYPE> get() { return t; }

 private:
  Rcpp::Vector<RTYPE> t;
};

}  // namespace pibzolan

namespace Rcpp {
namespace traits {

template <>
class Exporter<Rcpp::NumericVector> : public pibzolan::VectorExporter<REALSXP> {
 public:
  using pibzolan::VectorExporter<REALSXP>::VectorExporter;
};

template <>
class Exporter<Rcpp::IntegerVector> : public pibzolan::VectorExporter<INTSXP> {
 public:
  using pibzolan::VectorExporter<INTSXP>::VectorExporter;
};

}  // namespace traits
}  // namespace Rcpp

#endif

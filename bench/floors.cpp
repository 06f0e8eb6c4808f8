// The least work each routine's job can take, as a yardstick for the timings:
// the same inputs read once, a result of the same length written once, behind
// Rcpp's export frame without its random-number scope (a bare .Call, as
// rng = false makes it) and compiled with the package's flags. What a routine
// takes beyond these is its own overhead.
//
// As in the package, the code comes after src/exact.h: no fused multiply-add
// and no reassociation, whatever flags R passes, or a floor would do other
// (and less) arithmetic than the routine it stands beside. sourceCpp() puts
// this file's folder on the include path.
#include <algorithm>
#include <cstdint>

#include "../src/exact.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

// [[Rcpp::plugins(cpp17)]]

using Rcpp::IntegerVector;
using Rcpp::NumericVector;

// A new result of n doubles. Where fresh 4 KiB pages are slow to fault in (in
// a virtual machine, tens of microseconds each), a long result costs more in
// faults than in arithmetic, and the cheapest way to write one asks for huge
// pages first: so the floor does, as pibzolan does.
NumericVector freshDoubles(R_xlen_t n) {
  NumericVector x(Rcpp::no_init(n));
#ifdef MADV_HUGEPAGE
  const uintptr_t page = 4096, bytes = n * sizeof(double);
  if (bytes >= (uintptr_t(4) << 20)) {
    const uintptr_t data = reinterpret_cast<uintptr_t>(x.begin());
    const uintptr_t begin = (data + page - 1) & ~(page - 1);
    const uintptr_t end = (data + bytes) & ~(page - 1);
    madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  }
#endif
  return x;
}

// Keeps the memory R frees in the process for the next vector. By default
// glibc hands much of it back to the system, so whether a new vector of some
// megabytes faults its pages in afresh (tens of microseconds each on some
// virtual machines, more than the work timed) depends on what ran before;
// with this it does not, unless a vector over glibc's largest threshold
// (32 MiB) finds no freed block to fit in. Returns whether glibc took it.
// [[Rcpp::export(rng = false)]]
bool keepFreedMemory() {
#if defined(__GLIBC__)
  return mallopt(M_MMAP_THRESHOLD, 32 << 20) == 1 &&
         mallopt(M_TRIM_THRESHOLD, 1 << 30) == 1;
#else
  return false;
#endif
}

// An exact mean cannot do with less than two sequential extended-precision
// passes: the sum, then the sum of deviations that corrects it.
long double exactMean(const double* x, R_xlen_t n) {
  long double s = 0;
  for (R_xlen_t i = 0; i < n; ++i) s += x[i];
  s /= n;
  long double t = 0;
  for (R_xlen_t i = 0; i < n; ++i) t += x[i] - s;
  return s + t / n;
}

// [[Rcpp::export(rng = false)]]
NumericVector floorStatistics(NumericVector values) {
  const long double s = exactMean(values.begin(), values.size());
  NumericVector out(Rcpp::no_init(4));
  double* r = out.begin();
  r[0] = static_cast<double>(s);
  r[1] = r[2] = r[3] = NA_REAL;
  return out;
}

// On a long sample centred near zero the mean's first estimate is seldom the
// final mean to the last bit, so the squared deviations from the final mean
// take a pass of their own: three dependent sequential passes, the last in
// double precision.
// [[Rcpp::export(rng = false)]]
NumericVector floorStatistics3(NumericVector values) {
  const double* x = values.begin();
  const R_xlen_t n = values.size();
  // The result first: a sum that lived across the allocation's call would be
  // kept on the stack, and every addition would wait on a store and a load.
  NumericVector out(Rcpp::no_init(4));
  double* r = out.begin();

  const double mean = static_cast<double>(exactMean(x, n));
  double q = 0;
  for (R_xlen_t i = 0; i < n; ++i) {
    const double d = x[i] - mean;
    q += d * d;
  }

  r[0] = mean;
  r[1] = q;
  r[2] = r[3] = NA_REAL;
  return out;
}

// Four inputs read and one result written per element; a sum stands in for
// the quotient so no division is timed.
// [[Rcpp::export(rng = false)]]
NumericVector floorLikelihood(NumericVector denominator, NumericVector numerator,
                              NumericVector factor, IntegerVector indicator) {
  const R_xlen_t n =
      std::min({denominator.size(), numerator.size(), factor.size(), indicator.size()});
  NumericVector result = freshDoubles(n);
  double* __restrict__ r = result.begin();
  const double* __restrict__ pd = denominator.begin();
  const double* __restrict__ pn = numerator.begin();
  const double* __restrict__ pf = factor.begin();
  const int* __restrict__ pi = indicator.begin();
  for (R_xlen_t i = 0; i < n; ++i) r[i] = pd[i] + pn[i] + pf[i] + pi[i];
  return result;
}

// Three inputs read and one result written per element, with neither the
// choice nor the rounding down.
// [[Rcpp::export(rng = false)]]
NumericVector floorAgePen(NumericVector primaryAge, NumericVector alternateAge,
                          IntegerVector indicator) {
  const R_xlen_t n = std::min({primaryAge.size(), alternateAge.size(), indicator.size()});
  NumericVector result = freshDoubles(n);
  double* __restrict__ r = result.begin();
  const double* __restrict__ pp = primaryAge.begin();
  const double* __restrict__ pa = alternateAge.begin();
  const int* __restrict__ pi = indicator.begin();
  for (R_xlen_t i = 0; i < n; ++i) r[i] = pp[i] + pa[i] + pi[i];
  return result;
}

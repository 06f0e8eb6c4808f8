#include <algorithm>

#include "arguments.h"
#include "checked.h"
#include "exact.h"
#include "frame.h"
#include "interrupts.h"
#include "lanes.h"
#include "pibzolan.h"
#include "results.h"

using Rcpp::IntegerVector;
using Rcpp::NumericVector;

namespace pibzolan {
namespace {

SEXP agesOf(const NumericArg& primaryAge, const NumericArg& alternateAge,
            const IndicatorArg& indicator) {
  const R_xlen_t n = primaryAge.size();
  SEXP result = newDoubles(n);
  double* r = REAL(result);
  Warnings warnings;

  // Up to the shortest vector nothing can miss: no checks and no calls.
  const R_xlen_t shortest = std::min({n, alternateAge.size(), indicator.size()});
  const int* primaryInts = primaryAge.integers();
  const int* alternateInts = alternateAge.integers();
  Interrupts interrupts;
  if (primaryInts != nullptr && alternateInts != nullptr) {
    for (R_xlen_t i = 0; i < shortest; i += kChunk) {
      const R_xlen_t m = std::min(kChunk, shortest - i);
      indicator.read(i, m, [&](const auto* indicators) {
        return lanes::chooseIntegers(indicators, primaryInts + i, alternateInts + i, m,
                                     r + i);
      });
      interrupts.done(m);
    }
  }
  double bufP[kChunk], bufA[kChunk];
  for (R_xlen_t i = primaryInts != nullptr && alternateInts != nullptr ? shortest : 0;
       i < shortest; i += kChunk) {
    const R_xlen_t m = std::min(kChunk, shortest - i);
    const double* __restrict__ pp = primaryAge.chunk(i, m, bufP);
    const double* __restrict__ pa = alternateAge.chunk(i, m, bufA);
    double* __restrict__ out = r + i;
    indicator.read(i, m, [&](const auto* indicators) {
      // By value: stores through out could alias pointers held by reference.
      return lanes::eachElement(indicators, m, [out, pa, pp](R_xlen_t k, auto set) {
        const auto age =
            lanes::choose(set, lanes::load(pa + k, set), lanes::load(pp + k, set));
        lanes::store(out + k, lanes::floorAge(age));
      });
    });
    interrupts.done(m);
  }
  indicator.warnOutsideIntegers(shortest, warnings);

  if (shortest < n) {
    CheckedReads checked(warnings);
    for (R_xlen_t i = shortest; i < n; ++i) {
      const double a =
          checked(indicator, i) != 0 ? checked(alternateAge, i) : checked(primaryAge, i);
      r[i] = checked.missed() ? NA_REAL : lanes::floorAge(a);
      interrupts.done(1);
    }
  }
  return result;
}

}  // namespace
}  // namespace pibzolan

//' Age used for penetrance
//'
//' For each element, `alternateAge` where `indicator` is set and
//' `primaryAge` where it is zero, rounded down to a whole number.
//'
//' An indicator is set when it is not zero; `NA` counts as set. Only the
//' chosen age is read, so `alternateAge` may be shorter where the indicator
//' is zero. Rounding down keeps `-0` and takes values between -1 and 0 to -1;
//' `NA`, `NaN` and infinite ages are returned unchanged.
//'
//' The result is as long as `primaryAge`; extra elements of the other vectors
//' are ignored. An element of `alternateAge` or `indicator` that is needed but
//' lies past the end of its vector gives the warning
//' "subscript out of bounds (index i >= vector size n)", with the zero-based
//' index, once per such read, and that element of the result is `NA`. A
//' missing indicator reads as `NA`, which counts as set, so `alternateAge` is
//' then read too. Within an element the reads, and so the warnings, come in
//' the order `indicator`, then the chosen age.
//'
//' @param primaryAge A numeric vector of ages used where the indicator is
//'   zero; its length gives the result's. Integer, logical and raw vectors
//'   are read as doubles (`NA` as `NA_real_`) without a copy, and complex
//'   ones converted; other types are an error.
//' @param alternateAge A numeric vector of ages used where the indicator is
//'   set, read as `primaryAge`.
//' @param indicator An integer vector, at least as long as `primaryAge`.
//'   Logical, double and raw vectors are read as integers without a copy,
//'   as R converts them: doubles truncated toward zero, `NaN` and values
//'   outside the integer range becoming `NA` (the latter with R's warning
//'   "NAs introduced by coercion to integer range"). Complex vectors are
//'   converted.
//' @return A double vector as long as `primaryAge`, without names or other
//'   attributes.
//' @seealso `vignette("pibzolan")` for a worked example and for splitting
//'   long inputs across a cluster, and `vignette("pipelines")` for the
//'   routine in dplyr, data.table and purrr code and in parallel maps.
//' @inheritSection pibzolan-package Dates, times and other classes
//' @inheritSection pibzolan-package Random numbers
//' @examples
//' assignAgePen(c(40.9, 55.2), c(38.5, 50.99), c(0L, 1L))
//'
//' # a negative age rounds down, an NA indicator picks the alternate age
//' assignAgePen(c(-2.5, 61), c(0, 47.3), c(0L, NA))
//'
//' # a short indicator reads as NA, so set: a warning, and NA there
//' assignAgePen(c(40.9, 55.2), c(38.5, 50.99), 0L)
//' @export
// [[Rcpp::export(rng = false)]]
SEXP assignAgePen(const pibzolan::NumericArg& primaryAge,
                  const pibzolan::NumericArg& alternateAge,
                  const pibzolan::IndicatorArg& indicator) {
  return pibzolan::routine(
      [&] { return pibzolan::agesOf(primaryAge, alternateAge, indicator); });
}

// # nocov start: the entry point for other native code; R calls the routine above
NumericVector assignAgePen(NumericVector primaryAge, NumericVector alternateAge,
                           IntegerVector indicator) {
  return pibzolan::agesOf(pibzolan::NumericArg(primaryAge),
                          pibzolan::NumericArg(alternateAge),
                          pibzolan::IndicatorArg(indicator));
}
// # nocov end

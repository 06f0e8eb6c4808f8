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

SEXP likelihoodOf(const NumericArg& denominator, const NumericArg& numerator,
                  const NumericArg& factor, const IndicatorArg& indicator) {
  const R_xlen_t n = denominator.size();
  SEXP result = newDoubles(n);
  double* r = REAL(result);
  Warnings warnings;

  // Up to the shortest vector nothing can miss: no checks and no calls.
  const R_xlen_t shortest =
      std::min({n, numerator.size(), factor.size(), indicator.size()});
  double bufD[kChunk], bufN[kChunk], bufF[kChunk];
  Interrupts interrupts;
  for (R_xlen_t i = 0; i < shortest; i += kChunk) {
    const R_xlen_t m = std::min(kChunk, shortest - i);
    const double* __restrict__ pn = numerator.chunk(i, m, bufN);
    const double* __restrict__ pd = denominator.chunk(i, m, bufD);
    const double* __restrict__ pf = factor.chunk(i, m, bufF);
    double* __restrict__ out = r + i;
    indicator.read(i, m, [&](const auto* indicators) {
      // By value: stores through out could alias pointers held by reference.
      const bool outside =
          lanes::eachElement(indicators, m, [out, pn, pd, pf](R_xlen_t k, auto set) {
            lanes::store(out + k, lanes::likelihood(lanes::load(pn + k, set),
                                                    lanes::load(pd + k, set),
                                                    lanes::load(pf + k, set), set));
          });
      // NaNs are rare: look for them once a chunk, and take the elements
      // that hold one again, R's way.
      if (lanes::anyNaN(out, m)) {
        for (R_xlen_t k = 0; k < m; ++k) {
          if (out[k] != out[k])
            out[k] =
                lanes::oneLikelihood(pn[k], pd[k], pf[k], lanes::isSet(indicators[k]));
        }
      }
      return outside;
    });
    interrupts.done(m);
  }
  indicator.warnOutsideIntegers(shortest, warnings);

  if (shortest < n) {
    // Reads in the defined order: indicator, numerator, denominator, factor.
    CheckedReads checked(warnings);
    for (R_xlen_t i = shortest; i < n; ++i) {
      const bool set = checked(indicator, i) != 0;
      const double dividend = checked(numerator, i);
      const double divisor = checked(denominator, i);
      const double v =
          lanes::oneLikelihood(dividend, divisor, set ? checked(factor, i) : 1.0, set);
      r[i] = checked.missed() ? NA_REAL : v;
      interrupts.done(1);
    }
  }
  return result;
}

}  // namespace
}  // namespace pibzolan

//' Element-wise likelihood
//'
//' For each element, the quotient `numerator / denominator`, multiplied by
//' `factor` where `indicator` is set. The quotient is rounded to double before
//' it is multiplied, so the result is identical to
//' `(numerator / denominator) * factor` in R.
//'
//' An indicator is set when it is not zero; `NA` counts as set. Where the
//' indicator is zero, `factor` is not read, so it may be shorter there.
//' Division by zero gives `Inf`, `-Inf` or `NaN` as in R, and `NA` or `NaN` in
//' an operand propagates.
//'
//' The result is as long as `denominator`; extra elements of the other
//' vectors are ignored. An element of `numerator`, `factor` or `indicator`
//' that is needed but lies past the end of its vector gives the warning
//' "subscript out of bounds (index i >= vector size n)", with the zero-based
//' index, once per such read, and that element of the result is `NA`. A
//' missing indicator reads as `NA`, which counts as set, so `factor` is then
//' read too. Within an element the reads, and so the warnings, come in the
//' order `indicator`, `numerator`, `factor`.
//'
//' @param denominator A numeric vector; its length gives the result's.
//'   Integer, logical and raw vectors are read as doubles (`NA` as
//'   `NA_real_`) without a copy, and complex ones converted; other types are
//'   an error.
//' @param numerator A numeric vector, at least as long as `denominator`,
//'   read as `denominator`.
//' @param factor A numeric vector, reaching every element whose indicator is
//'   set, read as `denominator`.
//' @param indicator An integer vector, at least as long as `denominator`.
//'   Logical, double and raw vectors are read as integers without a copy,
//'   as R converts them: doubles truncated toward zero, `NaN` and values
//'   outside the integer range becoming `NA` (the latter with R's warning
//'   "NAs introduced by coercion to integer range"). Complex vectors are
//'   converted.
//' @return A double vector as long as `denominator`, without names or other
//'   attributes.
//' @seealso `vignette("pibzolan")` for a worked example and for splitting
//'   long inputs across a cluster, and `vignette("pipelines")` for the
//'   routine in dplyr, data.table and purrr code and in parallel maps.
//' @inheritSection pibzolan-package Dates, times and other classes
//' @inheritSection pibzolan-package Random numbers
//' @examples
//' calculateLikelihood(c(2, 2, 4), c(1, 1, 3), c(10, 10, 10), c(0L, 1L, NA))
//'
//' # factor is only read where the indicator is set
//' calculateLikelihood(c(2, 2), c(1, 1), 10, c(1L, 0L))
//'
//' # a short numerator: a warning, and NA where it ran out
//' calculateLikelihood(c(2, 2), 1, c(10, 10), c(0L, 0L))
//' @export
// [[Rcpp::export(rng = false)]]
SEXP calculateLikelihood(const pibzolan::NumericArg& denominator,
                         const pibzolan::NumericArg& numerator,
                         const pibzolan::NumericArg& factor,
                         const pibzolan::IndicatorArg& indicator) {
  return pibzolan::routine(
      [&] { return pibzolan::likelihoodOf(denominator, numerator, factor, indicator); });
}

// # nocov start: the entry point for other native code; R calls the routine above
NumericVector calculateLikelihood(NumericVector denominator, NumericVector numerator,
                                  NumericVector factor, IntegerVector indicator) {
  return pibzolan::likelihoodOf(
      pibzolan::NumericArg(denominator), pibzolan::NumericArg(numerator),
      pibzolan::NumericArg(factor), pibzolan::IndicatorArg(indicator));
}
// # nocov end

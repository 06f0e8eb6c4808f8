#include <tuple>

#include "elementwise.h"
#include "exact.h"
#include "lanes.h"
#include "pibzolan.h"
#include "routine.h"

using Rcpp::IntegerVector;
using Rcpp::NumericVector;

namespace pibzolan {

// The likelihood's arithmetic, one element or a pair of lanes at a time.
namespace lanes {

// q * 1 is q to the bit, so choosing the factor, not the product, is exact.
// Where both are NaNs the product may not be R's: callers take the elements
// that come out NaN again with oneLikelihood.
template <class D, class M>
D likelihood(D numerator, D denominator, D factor, M set) {
  const D q = numerator / denominator;
  return q * fromBits((bits(factor) & set) | (~set & bits(1.0)));
}

// Of two NaN operands the platform's multiply keeps one by rules of its own,
// which depend on the operands' order; a compiler may swap them wherever
// they are both in registers. Out of line, the quotient stays the first
// operand, as in R's element-wise q * factor on vectors. (R's scalar
// arithmetic is compiled apart and may keep the other NaN.)
__attribute__((noinline)) inline double nanProduct(double q, double factor) {
  return q * factor;
}

// One element, R's way for any operands.
inline double oneLikelihood(double numerator, double denominator, double factor,
                            bool set) {
  const double q = numerator / denominator;
  const double chosen = set ? factor : 1.0;
  return (q != q && chosen != chosen) ? nanProduct(q, chosen) : q * chosen;
}

}  // namespace lanes

namespace {

struct Likelihood {
  const NumericArg& denominator;
  const NumericArg& numerator;
  const NumericArg& factor;
  const IndicatorArg& indicator;
  static constexpr bool kIntegers = false;

  R_xlen_t size() const { return denominator.size(); }
  auto values() const { return std::tie(numerator, denominator, factor); }

  template <class T>
  static bool chunk(const T* set, R_xlen_t m, double* __restrict__ out,
                    const double* __restrict__ pn, const double* __restrict__ pd,
                    const double* __restrict__ pf) {
    // By value: stores through out could alias pointers held by reference.
    const bool outside =
        lanes::eachElement(set, m, [out, pn, pd, pf](R_xlen_t k, auto s) {
          lanes::store(out + k,
                       lanes::likelihood(lanes::load(pn + k, s), lanes::load(pd + k, s),
                                         lanes::load(pf + k, s), s));
        });
    // NaNs are rare: look for them once a chunk, and take the elements that
    // hold one again, R's way.
    if (lanes::anyNaN(out, m)) {
      for (R_xlen_t k = 0; k < m; ++k) {
        if (out[k] != out[k])
          out[k] = lanes::oneLikelihood(pn[k], pd[k], pf[k], lanes::isSet(set[k]));
      }
    }
    return outside;
  }

  // Reads in the defined order: indicator, numerator, denominator, factor.
  template <class Read>
  double one(Read read) const {
    const bool set = read(indicator) != 0;
    const double dividend = read(numerator);
    const double divisor = read(denominator);
    return lanes::oneLikelihood(dividend, divisor, set ? read(factor) : 1.0, set);
  }
};

SEXP likelihoodOf(const NumericArg& denominator, const NumericArg& numerator,
                  const NumericArg& factor, const IndicatorArg& indicator) {
  return elementwise(Likelihood{denominator, numerator, factor, indicator});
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

// The entry point for other native code (pibzolan.h).
NumericVector calculateLikelihood(NumericVector denominator, NumericVector numerator,
                                  NumericVector factor, IntegerVector indicator) {
  return pibzolan::likelihoodOf(
      pibzolan::NumericArg(denominator), pibzolan::NumericArg(numerator),
      pibzolan::NumericArg(factor), pibzolan::IndicatorArg(indicator));
}

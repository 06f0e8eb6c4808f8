#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "checked.h"
#include "pibzolan.h"

using pibzolan::CheckedReads;
using pibzolan::View;
using pibzolan::view;
using Rcpp::IntegerVector;
using Rcpp::NumericVector;

// Results are defined to the last bit. A compiler allowed to contract
// d * d + q into a fused multiply-add, or to reassociate, changes them, so
// forbid both here whatever flags the build passes.
#if defined(__clang__)
#pragma clang fp contract(off)
#pragma float_control(precise, on)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off", "no-fast-math")
#endif

namespace {

// R's mean() sums in long double unless R was built without it.
#ifdef PIBZOLAN_NO_LONG_DOUBLE
typedef double Extended;
#else
typedef long double Extended;
#endif

double sumSquares(const double* x, R_xlen_t n, double m) {
  double q = 0;
  for (R_xlen_t i = 0; i < n; ++i) {
    double d = x[i] - m;
    q += d * d;
  }
  return q;
}

// The element-wise loops run branch-free, on the bits, so random indicators
// and fractions cost no mispredictions; and, with gcc or clang, two elements
// at a time through vector extensions. Each lane does the same IEEE
// operations as one element alone, so the bits are the same either way.
uint64_t bits(double x) {
  uint64_t u;
  std::memcpy(&u, &x, sizeof x);
  return u;
}
double fromBits(uint64_t u) {
  double x;
  std::memcpy(&x, &u, sizeof x);
  return x;
}
uint64_t mask(bool b) { return -static_cast<uint64_t>(b); }
// One element, read or written as the width of its mask says.
double load(const double* p, uint64_t) { return *p; }
void store(double* p, double x) { *p = x; }

template <class D>
D splat(double x) {
  return x;
}

#if defined(__GNUC__)
#define PIBZOLAN_PAIRS 1
typedef double Pair __attribute__((vector_size(16)));
typedef uint64_t PairBits __attribute__((vector_size(16)));
typedef int64_t PairMask __attribute__((vector_size(16)));
typedef int32_t Quad __attribute__((vector_size(16)));

PairBits bits(Pair x) { return reinterpret_cast<PairBits>(x); }
Pair fromBits(PairBits u) { return reinterpret_cast<Pair>(u); }
PairBits mask(PairMask m) { return reinterpret_cast<PairBits>(m); }
template <>
Pair splat<Pair>(double x) {
  return Pair{x, x};
}
Pair load(const double* p, PairBits) {
  Pair x;
  std::memcpy(&x, p, sizeof x);
  return x;
}
void store(double* p, Pair x) { std::memcpy(p, &x, sizeof x); }

#if defined(__clang__) || __GNUC__ >= 12
#define PIBZOLAN_SPREAD(v, a, b) __builtin_shufflevector(v, v, a, a, b, b)
#else
#define PIBZOLAN_SPREAD(v, a, b) __builtin_shuffle(v, Quad{a, a, b, b})
#endif

// Masks of four indicators, spread to two pairs of 64-bit lanes without
// leaving the vector registers.
void setMasks(const int* p, PairBits& first, PairBits& second) {
  Quad v;
  std::memcpy(&v, p, sizeof v);
  const Quad set = v != 0;
  first = reinterpret_cast<PairBits>(PIBZOLAN_SPREAD(set, 0, 1));
  second = reinterpret_cast<PairBits>(PIBZOLAN_SPREAD(set, 2, 3));
}
#endif

bool sameBits(double a, double b) { return bits(a) == bits(b); }

// yes where the mask is set, no elsewhere.
template <class D, class M>
D choose(M m, D yes, D no) {
  return fromBits((bits(yes) & m) | (bits(no) & ~m));
}

// floor() without a libm call: below 2^52, adding and taking away 2^52 (with
// the sign of a) rounds to a whole number, and one that rounded up steps down
// by one. The sign is copied back so -0 stays -0; NaN, infinities and values
// from 2^52 up are whole already and pass through.
template <class D>
D floorAge(D a) {
  const uint64_t signBit = uint64_t(1) << 63, big = bits(4503599627370496.0);
  const auto sign = bits(a) & signBit;
  const D b = fromBits(sign | big);
  D r = (a + b) - b;
  r -= fromBits(mask(r > a) & bits(1.0));
  r = fromBits((bits(r) & ~signBit) | sign);
  return choose(mask(fromBits(bits(a) & ~signBit) < splat<D>(fromBits(big))), r, a);
}

// q * 1 is q to the bit, so choosing the factor, not the product, is exact.
// Of two NaNs a product returns either, as the compiler orders the operands;
// the quotient's is kept, as R's own q * factor does.
template <class D, class M>
D likelihood(D numerator, D denominator, D factor, M set) {
  const D q = numerator / denominator;
  const D product = q * fromBits((bits(factor) & set) | (~set & bits(1.0)));
  return choose(mask(q != q), q, product);
}

// Calls element(i, set) for every i below n, set being the mask of
// indicator[i]: two lanes at a time, four elements a round, where there are
// vector extensions, then one by one.
template <class Element>
void eachElement(const int* indicator, R_xlen_t n, Element element) {
  R_xlen_t i = 0;
#ifdef PIBZOLAN_PAIRS
  for (; i + 4 <= n; i += 4) {
    PairBits first, second;
    setMasks(indicator + i, first, second);
    element(i, first);
    element(i + 2, second);
  }
#endif
  for (; i < n; ++i) element(i, mask(indicator[i] != 0));
}

}  // namespace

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
//'   are converted to double; other types are an error.
//' @param alternateAge A numeric vector of ages used where the indicator is
//'   set, converted as `primaryAge`.
//' @param indicator An integer vector, at least as long as `primaryAge`.
//'   Logical and double vectors are converted (doubles truncated toward
//'   zero, `NaN` becoming `NA`).
//' @return A double vector as long as `primaryAge`, without names or other
//'   attributes.
//' @seealso `vignette("pibzolan")` for a worked example and for splitting
//'   long inputs across a cluster.
//' @examples
//' assignAgePen(c(40.9, 55.2), c(38.5, 50.99), c(0L, 1L))
//'
//' # a negative age rounds down, an NA indicator picks the alternate age
//' assignAgePen(c(-2.5, 61), c(0, 47.3), c(0L, NA))
//'
//' # a short indicator reads as NA, so set: a warning, and NA there
//' assignAgePen(c(40.9, 55.2), c(38.5, 50.99), 0L)
//' @export
// [[Rcpp::export]]
NumericVector assignAgePen(NumericVector primaryAge, NumericVector alternateAge,
                           IntegerVector indicator) {
  const R_xlen_t n = primaryAge.size();
  NumericVector result = pibzolan::newDoubles(n);
  double* __restrict__ r = result.begin();
  const View<double> pri = view(primaryAge), alt = view(alternateAge);
  const View<int> ind = view(indicator);

  // Up to the shortest vector nothing can miss: no checks and no calls.
  const R_xlen_t safe = std::min({n, alt.size, ind.size});
  const double* __restrict__ pp = pri.data;
  const double* __restrict__ pa = alt.data;
  eachElement(ind.data, safe, [&](R_xlen_t i, auto set) {
    store(r + i, floorAge(choose(set, load(pa + i, set), load(pp + i, set))));
  });

  if (safe < n) {
    CheckedReads at;
    for (R_xlen_t i = safe; i < n; ++i) {
      const double a = at(ind, i) != 0 ? at(alt, i) : at(pri, i);
      r[i] = at.missed() ? NA_REAL : floorAge(a);
    }
  }
  return result;
}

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
//'   Integer, logical and raw vectors are converted to double; other types
//'   are an error.
//' @param numerator A numeric vector, at least as long as `denominator`,
//'   converted as `denominator`.
//' @param factor A numeric vector, reaching every element whose indicator is
//'   set, converted as `denominator`.
//' @param indicator An integer vector, at least as long as `denominator`.
//'   Logical and double vectors are converted (doubles truncated toward
//'   zero, `NaN` becoming `NA`).
//' @return A double vector as long as `denominator`, without names or other
//'   attributes.
//' @seealso `vignette("pibzolan")` for a worked example and for splitting
//'   long inputs across a cluster.
//' @examples
//' calculateLikelihood(c(2, 2, 4), c(1, 1, 3), c(10, 10, 10), c(0L, 1L, NA))
//'
//' # factor is only read where the indicator is set
//' calculateLikelihood(c(2, 2), c(1, 1), 10, c(1L, 0L))
//'
//' # a short numerator: a warning, and NA where it ran out
//' calculateLikelihood(c(2, 2), 1, c(10, 10), c(0L, 0L))
//' @export
// [[Rcpp::export]]
NumericVector calculateLikelihood(NumericVector denominator, NumericVector numerator,
                                  NumericVector factor, IntegerVector indicator) {
  const R_xlen_t n = denominator.size();
  NumericVector result = pibzolan::newDoubles(n);
  double* __restrict__ r = result.begin();
  const View<double> den = view(denominator), num = view(numerator), fac = view(factor);
  const View<int> ind = view(indicator);

  const R_xlen_t safe = std::min({n, num.size, fac.size, ind.size});
  const double* __restrict__ pd = den.data;
  const double* __restrict__ pn = num.data;
  const double* __restrict__ pf = fac.data;
  eachElement(ind.data, safe, [&](R_xlen_t i, auto set) {
    store(r + i,
          likelihood(load(pn + i, set), load(pd + i, set), load(pf + i, set), set));
  });

  if (safe < n) {
    // Reads in the defined order: indicator, numerator, denominator, factor.
    CheckedReads at;
    for (R_xlen_t i = safe; i < n; ++i) {
      const bool set = at(ind, i) != 0;
      const double nu = at(num, i);
      const double de = at(den, i);
      const double v = likelihood(nu, de, set ? at(fac, i) : 1.0, mask(set));
      r[i] = at.missed() ? NA_REAL : v;
    }
  }
  return result;
}

//' Mean, standard deviation, minimum and maximum of a sample
//'
//' Computes four summary statistics of a numeric vector in one call, without
//' copying it.
//'
//' The mean is the one [base::mean()] gives for a double vector, to the last
//' bit: a sum in extended precision, then a second pass that corrects it.
//' Integer and logical values are converted to double first, so their mean
//' is that of `mean(as.double(values))`. The standard deviation uses
//' the divisor `n - 1` and the deviations from that mean, summed in index
//' order in double precision.
//'
//' `NA` and `NaN` make the mean and the standard deviation `NA` or `NaN`; the
//' minimum and the maximum are then the first `NA` or `NaN` element, so
//' `c(1, NaN, NA)` gives `NaN` for both and `c(1, NA, NaN)` gives `NA`. Of two
//' equal values the earlier one wins, so `c(-0, 0)` has minimum and maximum
//' `-0`. An empty vector gives `c(NaN, NaN, Inf, -Inf)`, and a single value
//' has standard deviation `NaN`.
//'
//' @param values A numeric vector. Integer, logical and raw vectors are
//'   converted to double; other types are an error.
//' @return A double vector of length 4 without names: mean, standard
//'   deviation, minimum and maximum, in that order.
//' @seealso `vignette("pibzolan")` for a worked example.
//' @examples
//' calculateStatistics(c(1, 2, 3))
//' stats <- calculateStatistics(c(2, 4, 4, 4, 5, 5, 7, 9))
//' setNames(stats, c("mean", "sd", "min", "max"))
//' calculateStatistics(c(4.5, NA, 1))
//' calculateStatistics(numeric(0))
//' @export
// [[Rcpp::export]]
NumericVector calculateStatistics(NumericVector values) {
  const double* x = values.begin();
  const R_xlen_t n = values.size();

  // Minimum and maximum ride along the first pass of the mean. A NaN never
  // wins a comparison, so any NaN shows in the sum and is looked up after.
  Extended s = 0;
  double lo = R_PosInf, hi = R_NegInf;
  for (R_xlen_t i = 0; i < n; ++i) {
    const double v = x[i];
    s += v;
    lo = v < lo ? v : lo;
    hi = v > hi ? v : hi;
  }
  if (std::isnan(static_cast<double>(s))) {
    const double* nan = std::find_if(x, x + n, [](double v) { return std::isnan(v); });
    if (nan != x + n) lo = hi = *nan;
  }
  s /= n;

  double mean = static_cast<double>(s);
  double squares;
  if (R_finite(mean)) {
    // The correction pass. The squared deviations need the final mean, which
    // nearly always equals the first estimate rounded to double: sum them
    // from that estimate alongside, and again only if the guess was wrong.
    const double guess = mean;
    Extended t = 0;
    double q = 0;
    for (R_xlen_t i = 0; i < n; ++i) {
      const double v = x[i];
      t += v - s;
      const double d = v - guess;
      q += d * d;
    }
    s += t / n;
    mean = static_cast<double>(s);
    squares = sameBits(mean, guess) ? q : sumSquares(x, n, mean);
  } else {
    squares = sumSquares(x, n, mean);
  }

  NumericVector out = pibzolan::newDoubles(4);
  double* r = out.begin();
  r[0] = mean;
  // No data has no spread: NaN, not the -0 that 0 / -1 would give.
  r[1] = n == 0 ? R_NaN : std::sqrt(squares / static_cast<double>(n - 1));
  r[2] = lo;
  r[3] = hi;
  return out;
}

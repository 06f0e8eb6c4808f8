#include <tuple>

#include "elementwise.h"
#include "exact.h"
#include "lanes.h"
#include "pibzolan.h"
#include "routine.h"

using Rcpp::IntegerVector;
using Rcpp::NumericVector;

namespace pibzolan {

// The age's arithmetic, one element or a pair of lanes at a time.
namespace lanes {

// 2^52: from here up a double has no bits below the units, so every one is
// a whole number.
constexpr double kWholeFrom = 0x1p52;

// floor() without a libm call: below 2^52, adding and taking away 2^52 (with
// the sign of a) rounds to a whole number, and one that rounded up steps down
// by one. The sign is copied back so -0 stays -0; NaN, infinities and values
// from 2^52 up are whole already and pass through.
template <class D>
D floorAnyAge(D a) {
  const uint64_t signBit = uint64_t(1) << 63, big = bits(kWholeFrom);
  const auto sign = bits(a) & signBit;
  const D b = fromBits(sign | big);
  D r = (a + b) - b;
  r -= fromBits(mask(r > a) & bits(1.0));
  r = fromBits((bits(r) & ~signBit) | sign);
  return choose(mask(fromBits(bits(a) & ~signBit) < splat<D>(fromBits(big))), r, a);
}

inline double floorAge(double a) { return floorAnyAge(a); }

#ifdef PIBZOLAN_PAIRS
// Ages lie well inside the integer range, where truncating through 32-bit
// integers, stepping down by one where that rounded up, is quicker; the
// sign is copied back as above. Any other pair goes the general way.
inline Pair floorAge(Pair a) {
#if defined(__SSE2__)
  const uint64_t signBit = uint64_t(1) << 63;
  const PairBits inRange =
      mask(fromBits(bits(a) & ~splat<PairBits>(signBit)) < splat<Pair>(2147483648.0));
  if ((inRange[0] & inRange[1]) != 0) {
    Pair r = reinterpret_cast<Pair>(_mm_cvtepi32_pd(_mm_cvttpd_epi32(a)));
    r -= fromBits(mask(r > a) & splat<PairBits>(bits(1.0)));
    return fromBits((bits(r) & ~splat<PairBits>(signBit)) | (bits(a) & signBit));
  }
#endif
  return floorAnyAge(a);
}
#endif

// Ages that are whole numbers in integer vectors: the chosen one of each
// pair is converted, NA to NA, and rounding down would change nothing.
// Returns whether any indicator lies outside the integer range.
template <class T>
bool chooseIntegers(const T* indicator, const int* primary, const int* alternate,
                    R_xlen_t n, double* out) {
  R_xlen_t i = 0;
  bool outside = false;
#ifdef PIBZOLAN_PAIRS
  const Quad na = {NA_INTEGER, NA_INTEGER, NA_INTEGER, NA_INTEGER};
  Quad seen = {0, 0, 0, 0};
  PairBits far = {0, 0};
  for (; i + 4 <= n; i += 4) {
    PairBits first, second;
    setMasks(indicator + i, first, second, far);
    const Quad set = evens(reinterpret_cast<Quad>(first), reinterpret_cast<Quad>(second));
    Quad a, p;
    std::memcpy(&a, alternate + i, sizeof a);
    std::memcpy(&p, primary + i, sizeof p);
    const Quad v = (a & set) | (p & ~set);
    seen |= v == na;
    store(out + i, lowPair(v));
    store(out + i + 2, highPair(v));
  }
  outside = (far[0] | far[1]) != 0;
  if (seen[0] | seen[1] | seen[2] | seen[3]) {
    for (R_xlen_t k = 0; k < i; ++k) {
      if ((isSet(indicator[k]) ? alternate[k] : primary[k]) == NA_INTEGER)
        out[k] = NA_REAL;
    }
  }
#endif
  for (; i < n; ++i) {
    const int v = isSet(indicator[i]) ? alternate[i] : primary[i];
    out[i] = v == NA_INTEGER ? NA_REAL : v;
    outside |= outsideIntegers(indicator[i]);
  }
  return outside;
}

}  // namespace lanes

namespace {

struct Ages {
  const NumericArg& primaryAge;
  const NumericArg& alternateAge;
  const IndicatorArg& indicator;
  static constexpr bool kIntegers = true;

  R_xlen_t size() const { return primaryAge.size(); }
  auto values() const { return std::tie(primaryAge, alternateAge); }

  template <class T>
  static bool chunk(const T* set, R_xlen_t m, double* __restrict__ out,
                    const double* __restrict__ pp, const double* __restrict__ pa) {
    // By value: stores through out could alias pointers held by reference.
    return lanes::eachElement(set, m, [out, pa, pp](R_xlen_t k, auto s) {
      const auto age = lanes::choose(s, lanes::load(pa + k, s), lanes::load(pp + k, s));
      lanes::store(out + k, lanes::floorAge(age));
    });
  }

  // Both ages whole numbers in integer vectors.
  template <class T>
  static bool integerChunk(const T* set, R_xlen_t m, double* out, const int* primary,
                           const int* alternate) {
    return lanes::chooseIntegers(set, primary, alternate, m, out);
  }

  // Reads in the defined order: indicator, then the chosen age.
  template <class Read>
  double one(Read read) const {
    return lanes::floorAge(read(indicator) != 0 ? read(alternateAge) : read(primaryAge));
  }
};

SEXP agesOf(const NumericArg& primaryAge, const NumericArg& alternateAge,
            const IndicatorArg& indicator) {
  return elementwise(Ages{primaryAge, alternateAge, indicator});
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

// The entry point for other native code (pibzolan.h).
NumericVector assignAgePen(NumericVector primaryAge, NumericVector alternateAge,
                           IntegerVector indicator) {
  return pibzolan::agesOf(pibzolan::NumericArg(primaryAge),
                          pibzolan::NumericArg(alternateAge),
                          pibzolan::IndicatorArg(indicator));
}

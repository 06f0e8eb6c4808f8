#include <algorithm>
#include <climits>
#include <cmath>
#include <type_traits>

#include "arguments.h"
#include "exact.h"
#include "interrupts.h"
#include "lanes.h"
#include "pibzolan.h"
#include "results.h"
#include "routine.h"

using Rcpp::NumericVector;

namespace pibzolan {
namespace {

// R's mean() sums in long double unless R was built without it.
#ifdef PIBZOLAN_NO_LONG_DOUBLE
typedef double Extended;
#else
typedef long double Extended;
#endif

// Calls body(p, m) for the values in order, m at a time from p: integers
// in place where the vector holds them, unless asDoubles, else doubles.
template <class Body>
void eachChunk(const NumericArg& values, bool asDoubles, Body body) {
  const R_xlen_t n = values.size();
  const int* ints = asDoubles ? nullptr : values.integers();
  double buf[kChunk];
  Interrupts interrupts;
  for (R_xlen_t i = 0; i < n; i += kChunk) {
    const R_xlen_t m = std::min(kChunk, n - i);
    if (ints != nullptr) {
      body(ints + i, m);
    } else {
      body(values.chunk(i, m, buf), m);
    }
    interrupts.done(m);
  }
}

// The first value, read as a double, for which match holds, in found;
// false if there is none.
template <class Match>
bool findFirst(const NumericArg& values, Match match, double& found) {
  const R_xlen_t n = values.size();
  double buf[kChunk];
  Interrupts interrupts;
  for (R_xlen_t i = 0; i < n; i += kChunk) {
    const R_xlen_t m = std::min(kChunk, n - i);
    const double* p = values.chunk(i, m, buf);
    for (R_xlen_t k = 0; k < m; ++k) {
      if (match(p[k])) {
        found = p[k];
        return true;
      }
    }
    interrupts.done(m);
  }
  return false;
}

// Integers are read as doubles without a check for NA: a sample with NA is
// read as doubles from the start.
inline double value(double v) { return v; }
inline double value(int v) { return v; }

double sumSquares(const NumericArg& values, bool asDoubles, double m) {
  double q = 0;
  eachChunk(values, asDoubles, [&](const auto* p, R_xlen_t k) {
    double sum = q;
    for (R_xlen_t i = 0; i < k; ++i) {
      const double d = value(p[i]) - m;
      sum += d * d;
    }
    q = sum;
  });
  return q;
}

// The sum of f(value) over the values, as doubles, one at a time and in
// order, in extended precision.
template <class F>
Extended sumOf(const NumericArg& values, F f) {
  Extended s = 0;
  eachChunk(values, true, [&](const auto* p, R_xlen_t m) {
    Extended sum = s;
    for (R_xlen_t i = 0; i < m; ++i) sum += f(p[i]);
    s = sum;
  });
  return s;
}

// R's mean() starts again from a sum that is not finite, adding up each
// value divided by n. Of several NaNs the platform's addition picks one, so
// they are added one at a time, in order, as R adds them.
Extended sumOfShares(const NumericArg& values) {
  const double n = static_cast<double>(values.size());
  return sumOf(values, [n](double v) { return v / n; });
}

struct FirstPass {
  Extended sum = 0;
  double lo = R_PosInf, hi = R_NegInf;
  bool integers = false;  // read as integers
  bool missing = false;   // and an NA was met
};

// The sum, with the minimum and maximum riding along. For doubles they take
// two lanes each, so that their chains never hold up the sum's; a NaN never
// wins a comparison, so any NaN shows in the sum and is looked up after.
// Integers take no lanes: their comparisons are quick.
FirstPass firstPass(const NumericArg& values, bool asDoubles) {
  FirstPass pass;
  int ilo = INT_MAX, ihi = INT_MIN;
#ifdef PIBZOLAN_PAIRS
  using lanes::Pair;
  Pair los = lanes::splat<Pair>(R_PosInf), his = lanes::splat<Pair>(R_NegInf);
#endif
  // Each chunk works on copies: accumulators reached through references
  // would be stored and loaded again at every element.
  eachChunk(values, asDoubles, [&](const auto* p, R_xlen_t m) {
    Extended sum = pass.sum;
    R_xlen_t i = 0;
    if constexpr (std::is_same<decltype(*p), const int&>::value) {
      int low = ilo, high = ihi;
      bool missing = false;
      for (; i < m; ++i) {
        sum += p[i];
        missing |= p[i] == NA_INTEGER;
        low = p[i] < low ? p[i] : low;
        high = p[i] > high ? p[i] : high;
      }
      ilo = low;
      ihi = high;
      pass.integers = true;
      pass.missing |= missing;
    } else {
      double low = pass.lo, high = pass.hi;
#ifdef PIBZOLAN_PAIRS
      Pair lows = los, highs = his;
      for (; i + 2 <= m; i += 2) {
        sum += p[i];
        sum += p[i + 1];
        const Pair v = lanes::load(p + i, lanes::PairBits{});
        lows = lanes::choose(lanes::mask(v < lows), v, lows);
        highs = lanes::choose(lanes::mask(v > highs), v, highs);
      }
      los = lows;
      his = highs;
#endif
      for (; i < m; ++i) {
        sum += p[i];
        low = p[i] < low ? p[i] : low;
        high = p[i] > high ? p[i] : high;
      }
      pass.lo = low;
      pass.hi = high;
    }
    pass.sum = sum;
  });
  if (pass.integers) {
    pass.lo = ilo;
    pass.hi = ihi;
  }
#ifdef PIBZOLAN_PAIRS
  for (int k = 0; k < 2; ++k) {
    pass.lo = los[k] < pass.lo ? los[k] : pass.lo;
    pass.hi = his[k] > pass.hi ? his[k] : pass.hi;
  }
#endif
  return pass;
}

// Of -0 and 0 the earlier one is the minimum, or the maximum, and the lanes
// lose the order among equal values: look the first zero up.
void earliestZeros(const NumericArg& values, double& lo, double& hi) {
  if (lo == 0)
    findFirst(
        values, [lo](double v) { return v == lo; }, lo);
  if (hi == 0)
    findFirst(
        values, [hi](double v) { return v == hi; }, hi);
}

// The mean, and the sum of the squared deviations from it.
struct Moments {
  double mean;
  double squares;
};

// A sum that is NaN: a NaN, or infinities of both signs. Which NaN the
// lanes' sum ended in is the compiler's choice; R's mean() ends in the one
// its second sum does.
Moments momentsOfNaN(const NumericArg& values, bool asDoubles) {
  const double mean = static_cast<double>(sumOfShares(values));
  return {mean, sumSquares(values, asDoubles, mean)};
}

// A sum that overflowed even in extended precision, or an element that is
// infinite: as R's mean() does, sum the values divided by n instead, then
// correct that by the deviations, each divided by n.
Moments momentsOfInfinite(const NumericArg& values, bool asDoubles) {
  const R_xlen_t n = values.size();
  Extended s = sumOfShares(values);
  const Extended c = s;
  // # nocov start: only where long double is no wider than double (armhf, ppc64el)
  if (R_finite(static_cast<double>(s)))
    s += sumOf(values, [c, n](double v) { return (v - c) / n; });
  // # nocov end
  const double mean = static_cast<double>(s);
  return {mean, sumSquares(values, asDoubles, mean)};
}

// The correction pass: the deviations from the first estimate of the mean,
// summed in extended precision, and the squares of the deviations from
// guess, summed in double precision.
struct Deviations {
  Extended sum = 0;
  double squares = 0;
};

Deviations deviations(const NumericArg& values, bool asDoubles, Extended estimate,
                      double guess) {
  Deviations total;
  eachChunk(values, asDoubles, [&](const auto* p, R_xlen_t m) {
    Extended sum = total.sum;
    double squares = total.squares;
    for (R_xlen_t i = 0; i < m; ++i) {
      const double v = value(p[i]);
      sum += v - estimate;
      const double d = v - guess;
      squares += d * d;
    }
    total.sum = sum;
    total.squares = squares;
  });
  return total;
}

// A finite sum. The squared deviations need the final mean, which usually
// equals the first estimate rounded to double: they are summed from that
// guess in the correction pass, and again only if the guess was wrong.
Moments momentsOfFinite(const NumericArg& values, bool asDoubles, Extended sum) {
  const R_xlen_t n = values.size();
  Extended s = sum;
  s /= n;
  const double guess = static_cast<double>(s);
  // The correction needs a finite estimate (an empty sample gives 0 / 0).
  if (!R_finite(guess)) return {guess, sumSquares(values, asDoubles, guess)};
  const Deviations d = deviations(values, asDoubles, s, guess);
  s += d.sum / n;
  const double mean = static_cast<double>(s);
  return {mean,
          lanes::sameBits(mean, guess) ? d.squares : sumSquares(values, asDoubles, mean)};
}

SEXP statisticsOf(const NumericArg& values) {
  const R_xlen_t n = values.size();
  FirstPass pass = firstPass(values, false);
  // An integer NA is NA as a double: start again reading doubles.
  const bool asDoubles = pass.missing || values.integers() == nullptr;
  if (pass.missing) pass = firstPass(values, true);

  double lo = pass.lo, hi = pass.hi;
  // Integers have no -0.
  if (asDoubles) earliestZeros(values, lo, hi);
  Moments moments;
  if (std::isnan(pass.sum)) {
    // The minimum and maximum are the first NaN, if there is one.
    if (findFirst(
            values, [](double v) { return std::isnan(v); }, lo))
      hi = lo;
    moments = momentsOfNaN(values, asDoubles);
  } else if (std::isinf(pass.sum)) {
    moments = momentsOfInfinite(values, asDoubles);
  } else {
    moments = momentsOfFinite(values, asDoubles, pass.sum);
  }

  SEXP out = newDoubles(4);
  double* r = REAL(out);
  r[0] = moments.mean;
  // No data has no spread: NaN, not the -0 that 0 / -1 would give.
  r[1] = n == 0 ? R_NaN : std::sqrt(moments.squares / static_cast<double>(n - 1));
  r[2] = lo;
  r[3] = hi;
  return out;
}

}  // namespace
}  // namespace pibzolan

// The routine behind calculateStatistics(), which R/statistics.R calls
// straight through `.Call`: its help page and the na.rm argument are there.
// [[Rcpp::export(name = ".statistics", rng = false)]]
SEXP calculateStatistics(const pibzolan::NumericArg& values) {
  return pibzolan::routine([&] { return pibzolan::statisticsOf(values); });
}

// The entry point for other native code (pibzolan.h).
NumericVector calculateStatistics(NumericVector values) {
  return pibzolan::statisticsOf(pibzolan::NumericArg(values));
}

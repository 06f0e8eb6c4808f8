#ifndef PIBZOLAN_LANES_H
#define PIBZOLAN_LANES_H

#include <cmath>
#include <cstdint>
#include <cstring>

#include "exact.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The element-wise loops run branch-free, on the bits, so random indicators
// and fractions cost no mispredictions; and, with gcc or clang, two elements
// at a time through vector extensions. Each lane does the same IEEE
// operations as one element alone, so the bits are the same either way.
// Here are the lanes and what every routine does with them; each routine's
// own arithmetic is beside it.

namespace pibzolan {
namespace lanes {

inline uint64_t bits(double x) {
  uint64_t u;
  std::memcpy(&u, &x, sizeof x);
  return u;
}
inline double fromBits(uint64_t u) {
  double x;
  std::memcpy(&x, &u, sizeof x);
  return x;
}
inline uint64_t mask(bool b) { return -static_cast<uint64_t>(b); }
// One element, read or written as the width of its mask says.
inline double load(const double* p, uint64_t) { return *p; }
inline void store(double* p, double x) { *p = x; }

template <class D, class T>
D splat(T x) {
  return x;
}

// 1.5 * 2^52: a 32-bit integer, sign-extended, added to its bits gives this
// number plus the integer (see PIBZOLAN_HALF_TO_PAIR).
constexpr double kIntegerBias = 0x1.8p52;

#if defined(__GNUC__)
#define PIBZOLAN_PAIRS 1
typedef double Pair __attribute__((vector_size(16)));
typedef uint64_t PairBits __attribute__((vector_size(16)));
typedef int64_t PairMask __attribute__((vector_size(16)));
typedef int32_t Quad __attribute__((vector_size(16)));

inline PairBits bits(Pair x) { return reinterpret_cast<PairBits>(x); }
inline Pair fromBits(PairBits u) { return reinterpret_cast<Pair>(u); }
inline PairBits mask(PairMask m) { return reinterpret_cast<PairBits>(m); }
template <>
inline Pair splat<Pair>(double x) {
  return Pair{x, x};
}
template <>
inline PairBits splat<PairBits>(uint64_t x) {
  return PairBits{x, x};
}
inline Pair load(const double* p, PairBits) {
  Pair x;
  std::memcpy(&x, p, sizeof x);
  return x;
}
inline void store(double* p, Pair x) { std::memcpy(p, &x, sizeof x); }

#if defined(__clang__) || __GNUC__ >= 12
#define PIBZOLAN_SPREAD(v, a, b) __builtin_shufflevector(v, v, a, a, b, b)
#define PIBZOLAN_INTERLEAVE(v, w, a, b) __builtin_shufflevector(v, w, a, a + 4, b, b + 4)
#define PIBZOLAN_EVENS(v, w) __builtin_shufflevector(v, w, 0, 2, 4, 6)
#else
#define PIBZOLAN_SPREAD(v, a, b) __builtin_shuffle(v, Quad{a, a, b, b})
#define PIBZOLAN_INTERLEAVE(v, w, a, b) __builtin_shuffle(v, w, Quad{a, a + 4, b, b + 4})
#define PIBZOLAN_EVENS(v, w) __builtin_shuffle(v, w, Quad{0, 2, 4, 6})
#endif

// Integers a and b of v as doubles, exactly: each, sign-extended to 64 bits,
// is added to the bits of 1.5 * 2^52, which gives that number plus the
// integer, and 1.5 * 2^52 is taken away again. Generic vector code has no
// narrower conversion that every compiler turns into vector instructions.
// The sign goes in the upper half of each 64-bit lane, which is the first
// half where the byte order is big-endian.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
#define PIBZOLAN_WIDEN(v, a, b) PIBZOLAN_INTERLEAVE(v >> 31, v, a, b)
#else
#define PIBZOLAN_WIDEN(v, a, b) PIBZOLAN_INTERLEAVE(v, v >> 31, a, b)
#endif
#define PIBZOLAN_HALF_TO_PAIR(v, a, b)                            \
  (fromBits(reinterpret_cast<PairBits>(PIBZOLAN_WIDEN(v, a, b)) + \
            splat<PairBits>(bits(kIntegerBias))) -                \
   splat<Pair>(kIntegerBias))

// Integers 0 and 1, and 2 and 3, of v as doubles, exactly.
inline Pair lowPair(Quad v) { return PIBZOLAN_HALF_TO_PAIR(v, 0, 1); }
inline Pair highPair(Quad v) { return PIBZOLAN_HALF_TO_PAIR(v, 2, 3); }

// Lanes 0 and 2 of v, then lanes 0 and 2 of w: the low halves of two pairs
// of 64-bit masks, as one mask of four 32-bit lanes.
inline Quad evens(Quad v, Quad w) { return PIBZOLAN_EVENS(v, w); }

// Masks of four integer indicators, spread to two pairs of 64-bit lanes without
// leaving the vector registers.
inline void setMasks(const int* p, PairBits& first, PairBits& second) {
  Quad v;
  std::memcpy(&v, p, sizeof v);
  const Quad set = v != 0;
  first = reinterpret_cast<PairBits>(PIBZOLAN_SPREAD(set, 0, 1));
  second = reinterpret_cast<PairBits>(PIBZOLAN_SPREAD(set, 2, 3));
}
#endif

inline bool sameBits(double a, double b) { return bits(a) == bits(b); }

// yes where the mask is set, no elsewhere.
template <class D, class M>
D choose(M m, D yes, D no) {
  return fromBits((bits(yes) & m) | (bits(no) & ~m));
}

// Whether any of n doubles is NaN.
inline bool anyNaN(const double* p, R_xlen_t n) {
  R_xlen_t i = 0;
  bool any = false;
#ifdef PIBZOLAN_PAIRS
  PairBits seen = {0, 0};
  for (; i + 2 <= n; i += 2) {
    const Pair v = load(p + i, PairBits{});
    seen |= mask(v != v);
  }
  any = (seen[0] | seen[1]) != 0;
#endif
  for (; i < n; ++i) any |= p[i] != p[i];
  return any;
}

// Integers as doubles, NA as NA: R's conversion of integer and logical
// vectors, two at a time where there are vector extensions.
inline void intsToDoubles(const int* p, R_xlen_t n, double* out) {
  R_xlen_t i = 0;
#ifdef PIBZOLAN_PAIRS
  // NA is rare: convert everything, then mend the NAs if there were any.
  const Quad na = {NA_INTEGER, NA_INTEGER, NA_INTEGER, NA_INTEGER};
  Quad seen = {0, 0, 0, 0};
  for (; i + 4 <= n; i += 4) {
    Quad v;
    std::memcpy(&v, p + i, sizeof v);
    seen |= v == na;
    store(out + i, lowPair(v));
    store(out + i + 2, highPair(v));
  }
  if (seen[0] | seen[1] | seen[2] | seen[3]) {
    for (R_xlen_t k = 0; k < i; ++k) {
      if (p[k] == NA_INTEGER) out[k] = NA_REAL;
    }
  }
#endif
  for (; i < n; ++i) out[i] = p[i] == NA_INTEGER ? NA_REAL : p[i];
}

// An indicator is set where R's conversion to integer leaves it non-zero:
// a double strictly between -1 and 1 truncates to zero; NaN, and values
// outside the integer range, become NA, which counts as set.
inline bool isSet(int v) { return v != 0; }
inline bool isSet(double v) { return !(std::fabs(v) < 1.0); }

// Where R's conversion to integer warns: from 2^31 up in magnitude, NaN
// aside. Integers are in range by definition.
constexpr double kIntegerLimit = 2147483648.0;
inline bool outsideIntegers(int) { return false; }
inline bool outsideIntegers(double v) { return std::fabs(v) >= kIntegerLimit; }

#ifdef PIBZOLAN_PAIRS
inline Pair magnitude(Pair v) {
  return fromBits(bits(v) & splat<PairBits>(~(uint64_t(1) << 63)));
}

// Masks of four double indicators, and of those outside the integer range
// OR-ed into far. Comparisons are combined as integer masks: combined as
// booleans, gcc takes every lane out to a general register and back.
inline void setMasks(const double* p, PairBits& first, PairBits& second, PairBits& far) {
  const Pair a = magnitude(load(p, PairBits{})), b = magnitude(load(p + 2, PairBits{}));
  const Pair one = splat<Pair>(1.0), limit = splat<Pair>(kIntegerLimit);
  first = ~mask(a < one);
  second = ~mask(b < one);
  far |= mask(a >= limit) | mask(b >= limit);
}
inline void setMasks(const int* p, PairBits& first, PairBits& second, PairBits&) {
  setMasks(p, first, second);
}
#endif

// Calls element(i, set) for every i below n, set being the mask of
// indicator[i]: two lanes at a time, four elements a round, where there are
// vector extensions, then one by one. Returns whether any indicator lies
// outside the integer range.
template <class T, class Element>
bool eachElement(const T* indicator, R_xlen_t n, Element element) {
  R_xlen_t i = 0;
  bool outside = false;
#ifdef PIBZOLAN_PAIRS
  PairBits far = {0, 0};
  for (; i + 4 <= n; i += 4) {
    PairBits first, second;
    setMasks(indicator + i, first, second, far);
    element(i, first);
    element(i + 2, second);
  }
  outside = (far[0] | far[1]) != 0;
#endif
  for (; i < n; ++i) {
    element(i, mask(isSet(indicator[i])));
    outside |= outsideIntegers(indicator[i]);
  }
  return outside;
}

}  // namespace lanes
}  // namespace pibzolan

// The shuffles are for this file alone.
#undef PIBZOLAN_SPREAD
#undef PIBZOLAN_INTERLEAVE
#undef PIBZOLAN_EVENS
#undef PIBZOLAN_WIDEN
#undef PIBZOLAN_HALF_TO_PAIR

#endif

#ifndef PIBZOLAN_ELEMENTWISE_H
#define PIBZOLAN_ELEMENTWISE_H

#include <algorithm>
#include <tuple>
#include <utility>

#include "arguments.h"
#include "checked.h"
#include "interrupts.h"
#include "lanes.h"
#include "results.h"
#include "warnings.h"

namespace pibzolan {

namespace detail {

template <class Values, size_t... K>
bool allIntegers(const Values& values, std::index_sequence<K...>) {
  return ((std::get<K>(values).integers() != nullptr) && ...);
}

// Elements [i, i + m) of every value argument, in place or converted into
// buffers, in the order values() gives them.
template <class Routine, class Values, size_t... K>
void chunk(const Values& values, std::index_sequence<K...>, const IndicatorArg& indicator,
           R_xlen_t i, R_xlen_t m, double (&buffers)[sizeof...(K)][kChunk], double* out) {
  // A braced list is evaluated in order.
  const double* const p[] = {std::get<K>(values).chunk(i, m, buffers[K])...};
  indicator.read(i, m,
                 [&](const auto* set) { return Routine::chunk(set, m, out, p[K]...); });
}

template <class Routine, class Values, size_t... K>
void integerChunk(const Values& values, std::index_sequence<K...>,
                  const IndicatorArg& indicator, R_xlen_t i, R_xlen_t m, double* out) {
  indicator.read(i, m, [&](const auto* set) {
    return Routine::integerChunk(set, m, out, (std::get<K>(values).integers() + i)...);
  });
}

}  // namespace detail

// The loop of every element-wise routine, whose element i depends on
// element i of its arguments alone and on an indicator. A routine is a
// struct that holds its arguments and gives its arithmetic:
//
//   R_xlen_t size() const;              the result's length
//   const IndicatorArg& indicator;
//   auto values() const;                its double arguments, std::tie'd in
//                                       the order their chunks are read
//   static constexpr bool kIntegers;    whether integers() of every value
//                                       argument has a loop of its own
//   template <class T> static bool chunk(const T* set, R_xlen_t m,
//                                        double* out, const double*...);
//                                       m elements, every argument at hand
//                                       (set: the indicators, in place or
//                                       converted); returns whether any
//                                       indicator lies outside the integers
//   template <class T> static bool integerChunk(const T* set, R_xlen_t m,
//                                               double* out, const int*...);
//                                       the same on integers, if kIntegers
//   template <class Read> double one(Read read) const;
//                                       one element past the shortest
//                                       argument, read(arg) of each argument
//                                       it needs in the defined order
//
// Up to the shortest argument nothing can miss, so the chunks run without
// checks or calls; past it each element is read through CheckedReads, NA
// where a read missed.
template <class Routine>
Rcpp::NumericVector elementwise(const Routine& routine) {
  const R_xlen_t n = routine.size();
  Rcpp::NumericVector result = newDoubles(n);
  double* r = result.begin();
  Warnings warnings;
  const IndicatorArg& indicator = routine.indicator;
  const auto values = routine.values();
  constexpr size_t kValues = std::tuple_size<decltype(values)>::value;
  const auto seq = std::make_index_sequence<kValues>();

  const R_xlen_t shortest = std::apply(
      [&](const auto&... v) {
        return std::min({n, indicator.size(), v.size()...});
      },
      values);
  Interrupts interrupts;
  R_xlen_t i = 0;
  if constexpr (Routine::kIntegers) {
    if (detail::allIntegers(values, seq)) {
      for (; i < shortest; i += kChunk) {
        const R_xlen_t m = std::min(kChunk, shortest - i);
        detail::integerChunk<Routine>(values, seq, indicator, i, m, r + i);
        interrupts.done(m);
      }
    }
  }
  double buffers[kValues][kChunk];
  for (; i < shortest; i += kChunk) {
    const R_xlen_t m = std::min(kChunk, shortest - i);
    detail::chunk<Routine>(values, seq, indicator, i, m, buffers, r + i);
    interrupts.done(m);
  }
  indicator.warnOutsideIntegers(shortest, warnings);

  if (shortest < n) {
    CheckedReads checked(warnings);
    for (R_xlen_t j = shortest; j < n; ++j) {
      const double v = routine.one([&](const auto& arg) { return checked(arg, j); });
      r[j] = checked.missed() ? NA_REAL : v;
      interrupts.done(1);
    }
  }
  return result;
}

}  // namespace pibzolan

#endif

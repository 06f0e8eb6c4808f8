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

// Whether a routine has an indicator among its arguments.
template <class Routine, class = void>
struct HasIndicator : std::false_type {};
template <class Routine>
struct HasIndicator<Routine, std::void_t<decltype(std::declval<Routine>().indicator)>>
    : std::true_type {};

// Calls f with elements [i, i + m) of the routine's indicators, or with
// null for a routine that has none.
template <class Routine, class F>
void withIndicators(const Routine& routine, R_xlen_t i, R_xlen_t m, F f) {
  if constexpr (HasIndicator<Routine>::value) {
    routine.indicator.read(i, m, f);
  } else {
    f(static_cast<const int*>(nullptr));
  }
}

template <class Values, size_t... K>
bool allIntegers(const Values& values, std::index_sequence<K...>) {
  return ((std::get<K>(values).integers() != nullptr) && ...);
}

// Elements [i, i + m) of every value argument, in place or converted into
// buffers, in the order values() gives them.
template <class Routine, class Values, size_t... K>
void chunk(const Routine& routine, const Values& values, std::index_sequence<K...>,
           R_xlen_t i, R_xlen_t m, double (&buffers)[sizeof...(K)][kChunk], double* out) {
  // A braced list is evaluated in order.
  const double* const p[] = {std::get<K>(values).chunk(i, m, buffers[K])...};
  withIndicators(routine, i, m,
                 [&](const auto* set) { return Routine::chunk(set, m, out, p[K]...); });
}

template <class Routine, class Values, size_t... K>
void integerChunk(const Routine& routine, const Values& values, std::index_sequence<K...>,
                  R_xlen_t i, R_xlen_t m, double* out) {
  withIndicators(routine, i, m, [&](const auto* set) {
    return Routine::integerChunk(set, m, out, (std::get<K>(values).integers() + i)...);
  });
}

}  // namespace detail

// The loop of every element-wise routine, whose element i depends on
// element i of its arguments alone. A routine is a struct that holds its
// arguments and gives its arithmetic:
//
//   R_xlen_t size() const;              the result's length
//   const IndicatorArg& indicator;      if it has one
//   auto values() const;                its double arguments, std::tie'd in
//                                       the order their chunks are read
//   static constexpr bool kIntegers;    whether integers() of every value
//                                       argument has a loop of its own
//   template <class T> static bool chunk(const T* set, R_xlen_t m,
//                                        double* out, const double*...);
//                                       m elements, every argument at hand
//                                       (set: the indicators, in place or
//                                       converted, or null); returns whether
//                                       any indicator lies outside the
//                                       integers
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
SEXP elementwise(const Routine& routine) {
  const R_xlen_t n = routine.size();
  SEXP result = newDoubles(n);
  double* r = REAL(result);
  Warnings warnings;
  const auto values = routine.values();
  constexpr size_t kValues = std::tuple_size<decltype(values)>::value;
  const auto seq = std::make_index_sequence<kValues>();
  constexpr bool kIndicator = detail::HasIndicator<Routine>::value;

  R_xlen_t shortest = std::apply(
      [&](const auto&... v) {
        return std::min({n, v.size()...});
      },
      values);
  if constexpr (kIndicator) shortest = std::min(shortest, routine.indicator.size());
  Interrupts interrupts;
  R_xlen_t i = 0;
  if constexpr (Routine::kIntegers) {
    if (detail::allIntegers(values, seq)) {
      for (; i < shortest; i += kChunk) {
        const R_xlen_t m = std::min(kChunk, shortest - i);
        detail::integerChunk(routine, values, seq, i, m, r + i);
        interrupts.done(m);
      }
    }
  }
  double buffers[kValues][kChunk];
  for (; i < shortest; i += kChunk) {
    const R_xlen_t m = std::min(kChunk, shortest - i);
    detail::chunk(routine, values, seq, i, m, buffers, r + i);
    interrupts.done(m);
  }
  if constexpr (kIndicator) routine.indicator.warnOutsideIntegers(shortest, warnings);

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

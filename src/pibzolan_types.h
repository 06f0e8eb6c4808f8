#ifndef PIBZOLAN_TYPES_H
#define PIBZOLAN_TYPES_H

// Included by the generated glue: the routines take their arguments as
// pibzolan::NumericArg and pibzolan::IndicatorArg, read in place.

#include "arguments.h"

namespace Rcpp {
namespace traits {

// Made where the glue declares them, in argument order, so that conversion
// warnings come in that order; passed on by reference, never copied.
template <>
struct input_parameter<const pibzolan::NumericArg&> {
  typedef pibzolan::NumericArg type;
};

template <>
struct input_parameter<const pibzolan::IndicatorArg&> {
  typedef pibzolan::IndicatorArg type;
};

}  // namespace traits
}  // namespace Rcpp

#endif

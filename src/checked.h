#ifndef PIBZOLAN_CHECKED_H
#define PIBZOLAN_CHECKED_H

#include "arguments.h"
#include "bounds.h"
#include "warnings.h"

namespace pibzolan {

// Element access checked against the length. A read past the end warns and
// yields NA instead of touching memory the vector does not own; the caller
// asks missed() whether the element it is computing depended on such a read.
class CheckedReads {
 public:
  explicit CheckedReads(Warnings& warnings) : warnings_(warnings) {}

  double operator()(const NumericArg& v, R_xlen_t i) {
    if (i < v.size()) return v[i];
    outOfBounds(i, v.size());
    return NA_REAL;
  }

  int operator()(const IndicatorArg& v, R_xlen_t i) {
    if (i < v.size()) return v[i];
    outOfBounds(i, v.size());
    return NA_INTEGER;
  }

  // Whether a read missed since the last call.
  bool missed() {
    bool m = missed_;
    missed_ = false;
    return m;
  }

 private:
  Warnings& warnings_;
  bool missed_ = false;

  __attribute__((noinline, cold)) void outOfBounds(R_xlen_t i, R_xlen_t size) {
    missed_ = true;
    warnings_.raise(outOfBoundsText(i, size).text);
  }
};

}  // namespace pibzolan

#endif

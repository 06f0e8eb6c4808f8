#ifndef PIBZOLAN_BOUNDS_H
#define PIBZOLAN_BOUNDS_H

#include <Rinternals.h>

#include <cstdio>

namespace pibzolan {

// The text of the warning for a read past the end of a vector. Indices and
// lengths go past 2^31, up to 2^52: written as 64-bit integers, with room
// for both at their longest.
struct OutOfBoundsText {
  char text[96];
};

inline OutOfBoundsText outOfBoundsText(R_xlen_t index, R_xlen_t size) {
  OutOfBoundsText m;
  std::snprintf(m.text, sizeof m.text,
                "subscript out of bounds (index %lld >= vector size %lld)",
                static_cast<long long>(index), static_cast<long long>(size));
  return m;
}

}  // namespace pibzolan

#endif

#ifndef PIBZOLAN_SEED_H
#define PIBZOLAN_SEED_H

#include "unwind.h"

namespace pibzolan {

namespace detail {

// .Random.seed[1] of the generators whose state is checked here: the
// uniform kind plus 100 times the normal kind plus 10000 times the sample
// kind. Mersenne-Twister, inversion and rejection are R's defaults;
// L'Ecuyer-CMRG is the one parallel streams use.
constexpr int kMersenneTwister = 10403;
constexpr int kLEcuyerCmrg = 10407;

// The two moduli of L'Ecuyer-CMRG: each half of its state must lie below
// its own.
constexpr unsigned kLEcuyerM1 = 4294967087u;
constexpr unsigned kLEcuyerM2 = 4294944443u;

inline SEXP seedSymbol() {
  // Installing may allocate, once.
  static SEXP symbol = safely([] { return Rf_install(".Random.seed"); });
  return symbol;
}

inline bool anyNonZero(const int* s, int n) {
  for (int i = 0; i < n; ++i) {
    if (s[i] != 0) return true;
  }
  return false;
}

// A state that R's loading takes as it is (it mends a Mersenne-Twister
// position of 0 or below, and reseeds an all-zero state or an L'Ecuyer
// state out of range), so that saving it again writes the same numbers.
inline bool loadsUnchanged(const int* s, R_xlen_t n) {
  if (s[0] == kMersenneTwister) return n == 626 && s[1] > 0 && anyNonZero(s + 2, 624);
  if (s[0] != kLEcuyerCmrg || n != 7) return false;
  const unsigned* u = reinterpret_cast<const unsigned*>(s + 1);
  // R looks at both halves once the first is not all zero.
  return anyNonZero(s + 1, 3) && u[0] < kLEcuyerM1 && u[1] < kLEcuyerM1 &&
         u[2] < kLEcuyerM1 && u[3] < kLEcuyerM2 && u[4] < kLEcuyerM2 && u[5] < kLEcuyerM2;
}

// The value of an ordinary binding of symbol in the global environment, or
// null for none, an active binding or a promise, forced or not: looked at,
// never called or forced.
inline SEXP plainValue(SEXP symbol) {
#if R_VERSION >= R_Version(4, 6, 0)
  if (R_GetBindingType(symbol, R_GlobalEnv) != R_BindingTypeValue) return nullptr;
  return R_getVar(symbol, R_GlobalEnv, FALSE);
#else
  if (!R_existsVarInFrame(R_GlobalEnv, symbol)) return nullptr;
  if (R_BindingIsActive(symbol, R_GlobalEnv)) return nullptr;
  SEXP value = Rf_findVarInFrame3(R_GlobalEnv, symbol, TRUE);
  return TYPEOF(value) == PROMSXP ? nullptr : value;
#endif
}

inline bool hasAttributes(SEXP x) {
#if R_VERSION >= R_Version(4, 5, 0)
  return ANY_ATTRIB(x);
#else
  return ATTRIB(x) != R_NilValue;
#endif
}

}  // namespace detail

// Whether entering Rcpp's random-number scope and leaving it would change
// nothing anyone can see. Entering loads .Random.seed and leaving saves the
// state loaded as a new vector; for an ordinary binding in the global
// environment that holds a state R loads unchanged, that is the same
// numbers again. Anything else (no seed yet, an active binding, a promise,
// another type, length or kind, a state R mends) takes the scope, with all
// it does. Runs no R code and allocates nothing past the first call: the
// binding is looked at, never forced or called.
inline bool seedStaysAsItIs() {
  SEXP seed = detail::plainValue(detail::seedSymbol());
  // Saved again, a vector with attributes would lose them.
  if (seed == nullptr || TYPEOF(seed) != INTSXP || detail::hasAttributes(seed)) {
    return false;
  }
  const R_xlen_t n = XLENGTH(seed);
  const int* s = static_cast<const int*>(DATAPTR_OR_NULL(seed));
  return s != nullptr && n > 0 && detail::loadsUnchanged(s, n);
}

}  // namespace pibzolan

#endif

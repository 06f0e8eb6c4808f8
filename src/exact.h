#ifndef PIBZOLAN_EXACT_H
#define PIBZOLAN_EXACT_H

// Every source includes this first. Results are defined to the last bit: a
// compiler allowed to contract d * d + q into a fused multiply-add, or to
// reassociate, changes them, so forbid both for all code after this point,
// whatever flags the build passes.

#include <Rcpp.h>

#if defined(__clang__)
// float_control(precise, on) switches contraction on as part of precise
// semantics, so it must come before the contract(off) that overrides it.
#pragma float_control(precise, on)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off", "no-fast-math")
#endif

#endif

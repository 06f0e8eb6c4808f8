#ifndef PIBZOLAN_EXACT_H
#define PIBZOLAN_EXACT_H

// Results are defined to the last bit: a compiler allowed to contract
// d * d + q into a fused multiply-add, or to reassociate, changes them, so
// forbid both for all code after this point, whatever flags the build passes.
//
// unwind.h, which every other header of the package includes or reaches, and
// lanes.h include this before any code of their own: so in every source the
// pragmas come before the package's code, whatever order clang-format sorts
// the source's includes into.

// Rcpp's own code comes before the pragmas, compiled as Rcpp means it.
#include "rcpp_core.h"

#if defined(__clang__)
// float_control(precise, on) switches contraction on as part of precise
// semantics, so it must come before the contract(off) that overrides it.
// clang knows it only for x86; reassociate(off) says the rest everywhere.
#if defined(__x86_64__) || defined(__i386__)
#pragma float_control(precise, on)
#endif
#pragma clang fp reassociate(off)
#pragma clang fp contract(off)
#if defined(__FAST_MATH__)
// Under -ffast-math clang fuses across statements whatever the pragmas say,
// and assumes there are no NaNs: the results could not be the defined ones.
#error "results defined to the bit: build without -ffast-math under clang"
#endif
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off", "no-fast-math")
#endif

#endif

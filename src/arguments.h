#ifndef PIBZOLAN_ARGUMENTS_H
#define PIBZOLAN_ARGUMENTS_H

#include <cmath>

#include "holds.h"
#include "interrupts.h"
#include "lanes.h"
#include "unwind.h"
#include "warnings.h"

// The routines' arguments, read where they lie whatever numeric type R gives
// them: converting an integer age or a double indicator into a new vector
// first would cost more than the arithmetic. Each element reads exactly as
// R's coerceVector would have converted it. Only complex vectors, rare, are
// still converted into a new vector first.

namespace pibzolan {

// Elements are read and converted this many at a time.
constexpr R_xlen_t kChunk = 512;

// What one argument holds, and where.
class Argument {
 public:
  R_xlen_t size() const { return size_; }

 protected:
  // A complex argument becomes a new vector of `target` type; a type that is
  // not numeric, or a class whose storage does not hold its values, is
  // refused with the frame's error.
  Argument(SEXP x, int target) : hold_(x) {
    refuseClasses(x, target);
    switch (TYPEOF(x)) {
      case REALSXP:
      case INTSXP:
      case LGLSXP:
      case RAWSXP:
        break;
      case CPLXSXP:
        // Coercion warns ("imaginary parts discarded") and can fail: under
        // unwind protection. The hold keeps the new vector, with nothing
        // that allocates in between.
        x = safely([&] { return Rf_coerceVector(x, target); });
        hold_.keep(x);
        break;
      default:
        throw Rcpp::not_compatible(
            "Not compatible with requested type: [type=%s; target=%s].",
            Rf_type2char(TYPEOF(x)), Rf_type2char(target));
    }
    x_ = x;
    type_ = TYPEOF(x);
    // An ALTREP vector (a compact sequence, a memory-mapped file) runs
    // methods of its class for its length and data, which may fail with an R
    // error. It is read through its class, a region or an element at a time,
    // never through a data pointer: R code run inside the call (a warning
    // handler, the interrupt poll, a finalizer) may move its data and free
    // what a pointer taken before points to, wherever the class keeps it.
    if (ALTREP(x)) {
      size_ = safely([&] { return Rf_xlength(x); });
    } else {
      size_ = Rf_xlength(x);
      data_ = DATAPTR_OR_NULL(x);
    }
  }

  // Classes whose storage does not hold the values they stand for: 64-bit
  // integers in the bits of doubles (bit64, and nanotime's S4 classes on
  // them), bits packed into integers and positions or range ends of the set
  // elements (bit), level codes (factor), big numbers in raw bytes (gmp),
  // a period's seconds alone, its other units in slots (lubridate), periods
  // and intervals packed into complex numbers (nanotime). Read as
  // stored they would give wrong numbers without a word, so they are
  // refused, saying how to convert.
  struct Refused {
    const char* name;
    const char* toDouble;
    const char* toInteger;
  };

  static constexpr int kRefused = 10;
  static constexpr Refused kRefusedClasses[kRefused] = {
      {"integer64", "as.double()", "as.integer()"},
      {"bit", "as.logical()", "as.logical()"},
      {"bitwhich", "as.logical()", "as.logical()"},
      {"ri", "as.logical()", "as.logical()"},
      {"factor", "as.double(as.character())", "as.integer(as.character())"},
      {"bigz", "as.double()", "as.integer()"},
      {"bigq", "as.double()", "as.integer()"},
      {"Period", "lubridate::time_length()", "lubridate::time_length()"},
      {"nanoperiod",
       "nanotime::nanoperiod.month(), nanotime::nanoperiod.day() or "
       "as.double(nanotime::nanoperiod.nanoduration())",
       "nanotime::nanoperiod.month() or nanotime::nanoperiod.day()"},
      {"nanoival", "as.double(nanotime::nanoival.end() - nanotime::nanoival.start())",
       "as.integer(nanotime::nanoival.end() - nanotime::nanoival.start())"}};

  static void refuseClasses(SEXP x, int target) {
    if (!Rf_isObject(x)) return;
    const int which = Rf_isS4(x) ? refusedAncestor(x) : refusedClass(x);
    if (which < 0) return;
    const Refused& r = kRefusedClasses[which];
    throw Rcpp::not_compatible(
        "Not compatible with requested type: [type=%s; target=%s]. Convert it with %s "
        "first.",
        r.name, Rf_type2char(target), target == REALSXP ? r.toDouble : r.toInteger);
  }

  // The first of them that the class attribute names.
  static int refusedClass(SEXP x) {
    for (int i = 0; i < kRefused; ++i) {
      if (Rf_inherits(x, kRefusedClasses[i].name)) return i;
    }
    return -1;
  }

  // An S4 object's class attribute names its class alone; its ancestry, as
  // R's inherits() sees it, is looked up by R code, which may fail.
  static int refusedAncestor(SEXP x) {
    int which = -1;
    safely([&] {
      SEXP what = PROTECT(Rf_allocVector(STRSXP, kRefused));
      for (int i = 0; i < kRefused; ++i)
        SET_STRING_ELT(what, i, Rf_mkChar(kRefusedClasses[i].name));
      SEXP call =
          PROTECT(Rf_lang4(Rf_install("inherits"), x, what, Rf_ScalarLogical(TRUE)));
      SET_TAG(CDDDR(call), Rf_install("which"));
      SEXP found = PROTECT(Rf_eval(call, R_BaseEnv));
      // the refused class nearest the object's own
      int nearest = 0;
      for (int i = 0; i < kRefused; ++i) {
        const int at = INTEGER(found)[i];
        if (at > 0 && (nearest == 0 || at < nearest)) {
          nearest = at;
          which = i;
        }
      }
      // The call counted a reference to x, which would make it shared for
      // good.
      SETCAR(CDR(call), R_NilValue);
      UNPROTECT(3);
    });
    return which;
  }

  // Where element i lies, for a vector with a data pointer; unchecked.
  template <class T>
  const T* address(R_xlen_t i) const {
    return static_cast<const T*>(data_) + i;
  }

  // Elements [i, i + n) of a vector without a data pointer, copied into buf.
  template <class T>
  void region(R_xlen_t i, R_xlen_t n, T* buf) const {
    safely([&] {
      switch (type_) {
        case REALSXP:
          REAL_GET_REGION(x_, i, n, reinterpret_cast<double*>(buf));
          break;
        case INTSXP:
          INTEGER_GET_REGION(x_, i, n, reinterpret_cast<int*>(buf));
          break;
        // # nocov start: logical or raw ALTREP with no data pointer: base R makes none
        case LGLSXP:
          LOGICAL_GET_REGION(x_, i, n, reinterpret_cast<int*>(buf));
          break;
        default:
          RAW_GET_REGION(x_, i, n, reinterpret_cast<Rbyte*>(buf));
          // # nocov end
      }
    });
  }

  // Elements [i, i + n) where they lie, or copied into buf from a vector
  // without a data pointer.
  template <class T>
  const T* span(R_xlen_t i, R_xlen_t n, T* buf) const {
    if (data_ != nullptr) return address<T>(i);
    region(i, n, buf);
    return buf;
  }

  // Element i of whatever type the vector has, as a double.
  double element(R_xlen_t i) const {
    if (data_ == nullptr) return elementOfAltrep(i);
    switch (type_) {
      case REALSXP:
        return *address<double>(i);
      case RAWSXP:
        return *address<Rbyte>(i);
      default:
        return fromInt(*address<int>(i));
    }
  }

  static double fromInt(int v) { return v == NA_INTEGER ? NA_REAL : v; }

  Hold hold_;
  SEXP x_ = R_NilValue;
  const void* data_ = nullptr;
  int type_ = NILSXP;
  R_xlen_t size_ = 0;

 private:
  __attribute__((noinline)) double elementOfAltrep(R_xlen_t i) const {
    return safely([&]() -> double {
      switch (type_) {
        case REALSXP:
          return REAL_ELT(x_, i);
        // # nocov start: a raw ALTREP vector with no data pointer: base R makes none
        case RAWSXP:
          return RAW_ELT(x_, i);
          // # nocov end
        case INTSXP:
          return fromInt(INTEGER_ELT(x_, i));
        // # nocov start: a logical ALTREP vector with no data pointer: base R makes none
        default:
          return fromInt(LOGICAL_ELT(x_, i));
          // # nocov end
      }
    });
  }
};

// An argument read as doubles: values, ages, numerators. Integers and
// logicals give their value or NA, raw bytes their value.
class NumericArg : public Argument {
 public:
  explicit NumericArg(SEXP x) : Argument(x, REALSXP) {}

  // Elements [i, i + n), n at most kChunk: in place for a double vector,
  // else converted into buf.
  const double* chunk(R_xlen_t i, R_xlen_t n, double* buf) const {
    switch (type_) {
      case REALSXP:
        return span(i, n, buf);
      case RAWSXP: {
        Rbyte bytes[kChunk];
        const Rbyte* p = span(i, n, bytes);
        for (R_xlen_t k = 0; k < n; ++k) buf[k] = p[k];
        return buf;
      }
      default: {
        int ints[kChunk];
        lanes::intsToDoubles(span(i, n, ints), n, buf);
        return buf;
      }
    }
  }

  double operator[](R_xlen_t i) const { return element(i); }

  // The elements in place, for an integer or logical vector; else null.
  const int* integers() const {
    return (type_ == INTSXP || type_ == LGLSXP) ? static_cast<const int*>(data_)
                                                : nullptr;
  }
};

// An indicator, read as integers: set where not zero, NA included. A double
// indicator is truncated toward zero, so set unless it lies strictly between
// -1 and 1; NaN, and values outside the integer range, become NA, with R's
// warning for the latter.
class IndicatorArg : public Argument {
 public:
  explicit IndicatorArg(SEXP x) : Argument(x, INTSXP) {}

  // Calls f with elements [i, i + n), n at most kChunk, as a pointer to
  // integers or to doubles, set where lanes::isSet says: in place for an
  // integer, logical or double vector. f returns whether any of them lies
  // outside the integer range.
  template <class F>
  void read(R_xlen_t i, R_xlen_t n, F f) const {
    if (type_ == REALSXP) {
      double doubles[kChunk];
      outside_ |= f(span(i, n, doubles));
      return;
    }
    int ints[kChunk];
    if (type_ == RAWSXP) {
      Rbyte bytes[kChunk];
      const Rbyte* p = span(i, n, bytes);
      for (R_xlen_t k = 0; k < n; ++k) ints[k] = p[k];
      f(static_cast<const int*>(ints));
    } else {
      f(span(i, n, ints));
    }
  }

  int operator[](R_xlen_t i) const {
    if ((type_ == INTSXP || type_ == LGLSXP) && data_ != nullptr) return *address<int>(i);
    return asInt(element(i));
  }

  // R's coercion warns once for a whole double vector with values outside
  // the integer range. Elements below `read` have been through read(); the
  // rest are looked at here, so that the warning comes whatever the routine
  // reads, and before any warning of the routine's own.
  void warnOutsideIntegers(R_xlen_t read, Warnings& warnings) const {
    if (type_ != REALSXP) return;
    double doubles[kChunk];
    Interrupts interrupts;
    for (R_xlen_t i = read; i < size_ && !outside_; i += kChunk) {
      const R_xlen_t m = std::min(kChunk, size_ - i);
      const double* p = span(i, m, doubles);
      for (R_xlen_t k = 0; k < m; ++k) outside_ |= lanes::outsideIntegers(p[k]);
      interrupts.done(m);
    }
    if (outside_) warnings.raise("NAs introduced by coercion to integer range");
  }

 private:
  mutable bool outside_ = false;

  // As R converts a double to an integer: NA for NaN and outside the range,
  // else truncated toward zero.
  static int asInt(double v) {
    if (std::isnan(v) || lanes::outsideIntegers(v)) return NA_INTEGER;
    return static_cast<int>(v);
  }
};

}  // namespace pibzolan

#endif

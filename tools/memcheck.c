/* defined() asks memcheck whether every byte of a value is defined: each
 * routine's result goes through it on return (tools/memcheck-trace.R). A
 * small result lives in one of R's shared pages, and an element the package
 * left unwritten would surface later in R's own code, with R's allocator as
 * its origin, naming no frame of the package. Built with tools/canary.c into
 * memcheck.so by tools/valgrind.sh. */
#include <Rinternals.h>
#include <valgrind/memcheck.h>

SEXP defined(SEXP x) {
  R_xlen_t n = Rf_isVector(x) ? XLENGTH(x) : 0;
  switch (TYPEOF(x)) {
  case LGLSXP:
  case INTSXP: VALGRIND_CHECK_MEM_IS_DEFINED(DATAPTR(x), n * sizeof(int)); break;
  case REALSXP: VALGRIND_CHECK_MEM_IS_DEFINED(DATAPTR(x), n * sizeof(double)); break;
  case CPLXSXP: VALGRIND_CHECK_MEM_IS_DEFINED(DATAPTR(x), n * sizeof(Rcomplex)); break;
  case RAWSXP: VALGRIND_CHECK_MEM_IS_DEFINED(DATAPTR(x), n); break;
  case STRSXP:
    for (R_xlen_t i = 0; i < n; i++)
      VALGRIND_CHECK_MEM_IS_DEFINED(CHAR(STRING_ELT(x, i)), LENGTH(STRING_ELT(x, i)));
    break;
  case VECSXP:
    for (R_xlen_t i = 0; i < n; i++) defined(VECTOR_ELT(x, i));
    break;
  }
  for (SEXP a = ATTRIB(x); a != R_NilValue; a = CDR(a)) defined(CAR(a));
  return R_NilValue;
}

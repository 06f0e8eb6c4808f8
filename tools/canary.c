/* Reads one past the end of a vector: what the sanitizers and memcheck must
 * catch, or their set-up is broken (tools/sanitize.sh, tools/valgrind.sh;
 * called by tools/canary.R). */
#include <Rinternals.h>

SEXP canary(SEXP x) { return Rf_ScalarReal(REAL(x)[XLENGTH(x)] + 1); }

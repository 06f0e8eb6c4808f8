# Set-up of each test run under memcheck (tools/valgrind.sh, through
# tools/run-suite.R --setup): every exported routine passes its result to
# defined() (tools/memcheck.c) as it returns. Traced before the package is
# attached, so that the attached copies are traced too.
dyn.load(Sys.getenv("PIBZOLAN_MEMCHECK_LIB"))
ns <- loadNamespace("pibzolan")
check <- quote(.Call("defined", returnValue(NULL), PACKAGE = "memcheck"))
for (f in getNamespaceExports(ns)) {
  suppressMessages(trace(f, exit = check, where = ns, print = FALSE))
}
library(pibzolan)

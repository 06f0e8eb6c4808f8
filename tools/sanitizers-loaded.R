# Set-up of the test run under the sanitizers (tools/sanitize.sh, through
# tools/run-suite.R --setup): stops unless their runtimes are loaded into
# this R, as LD_PRELOAD asked.
maps <- readLines("/proc/self/maps")
for (runtime in c("libasan", "libubsan")) {
  if (!any(grepl(runtime, maps, fixed = TRUE))) stop(runtime, " is not loaded", call. = FALSE)
}

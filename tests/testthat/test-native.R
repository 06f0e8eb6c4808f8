# pibzolan.h declares the kernels for other native code, which passes them
# plain Rcpp vectors: a fixture built against that header and linked against
# the library the package was loaded from calls each.

test_that("the kernels that other native code calls give what the routines give", {
  library <- getLoadedDLLs()[["pibzolan"]][["path"]]
  dll <- load_fixture("kernels.cpp", libs = library,
                      include = c(package_sources(), system.file("include", package = "Rcpp")))
  # a read past the end each, arguments Rcpp converts, and the lanes' width
  cases <- list(
    list(native = "kernel_statistics", routine = calculateStatistics,
         args = list(c(3L, 1L, NA, 2L))),
    list(native = "kernel_statistics", routine = calculateStatistics,
         args = list(c(-0, seq_len(1200) / 7))),
    list(native = "kernel_likelihood", routine = calculateLikelihood,
         args = list(c(2, 4, 8, 1, 3), c(1L, 3L, 5L, 7L), 10, c(1, 0, 2.5, NA, 0))),
    list(native = "kernel_age", routine = assignAgePen,
         args = list(c(40.5, -0.5, 60.5, 7), c(1L, 2L), c(0L, 1L, 0L, 1L)))
  )
  got <- lapply(cases, function(case) {
    collect_warnings(do.call(.Call, c(case$native, case$args, PACKAGE = dll)))
  })
  want <- lapply(cases, function(case) collect_warnings(do.call(case$routine, case$args)))
  expect_cases(got, want, vapply(cases, `[[`, "", "native"))
})

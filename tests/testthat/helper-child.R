# Child R processes and compiled fixtures, for tests whose failure could be
# a crash of R.

# Runs job(...) in a child R with the package loaded from the library this R
# loaded it from, and gives what it returned: a crash fails the test, not
# the run. job must be self-contained, as callr::r() asks. Under memcheck,
# which does not follow a child, here instead, where memcheck sees it.
in_child <- function(job, ...) {
  if (nzchar(Sys.getenv("PIBZOLAN_MEMCHECK_LIB"))) {
    return(job(...))
  }
  lib <- dirname(getNamespaceInfo("pibzolan", "path"))
  callr::r(
    function(job, args) {
      suppressPackageStartupMessages(library(pibzolan))
      do.call(job, args)
    },
    args = list(job = job, args = list(...)),
    libpath = c(lib, .libPaths())
  )
}

# Loads the fixture fixtures/NAME.c, built once per R session, and gives
# its DLL's name. Skips where no C compiler builds it.
load_fixture <- local({
  built <- character()
  function(name) {
    if (!is.na(built[name])) return(built[[name]])
    dir <- tempfile("fixture")
    dir.create(dir)
    file.copy(test_path("fixtures", paste0(name, ".c")), dir)
    so <- file.path(dir, paste0(gsub("-", "_", name), .Platform$dynlib.ext))
    status <- withr::with_dir(dir, system2(
      file.path(R.home("bin"), "R"), c("CMD", "SHLIB", "-o", basename(so), paste0(name, ".c")),
      stdout = FALSE, stderr = FALSE
    ))
    skip_if(status != 0, paste("no C compiler builds", name))
    dll <- dyn.load(so)
    built[name] <<- dll[["name"]]
    built[[name]]
  }
})

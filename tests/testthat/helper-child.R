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
  lib <- child_library()
  callr::r(
    function(job, args) {
      suppressPackageStartupMessages(library(pibzolan))
      do.call(job, args)
    },
    args = list(job = job, args = list(...)),
    libpath = c(lib, .libPaths())
  )
}

# Skips where a platform run says that signals break the emulator
# (PIBZOLAN_NO_SIGNALS): under qemu-i386 the end of a child process may
# never reach R, which then waits for ever.
skip_without_children <- function() {
  reason <- Sys.getenv("PIBZOLAN_NO_SIGNALS")
  skip_if(nzchar(reason), reason)
}

# The library this R loaded the package from, for a child R to load it from
# too; skips where no child can be started or load it.
child_library <- function() {
  skip_without_children()
  lib <- dirname(getNamespaceInfo("pibzolan", "path"))
  skip_if_not(file.exists(file.path(lib, "pibzolan", "Meta", "package.rds")),
              "the package is not installed where a child R can load it")
  lib
}

# Loads fixtures/FILE, a C or C++ (17) source built once per R session with
# the folders in include on its include path, linked against the shared
# libraries in libs, and gives its DLL's name. Skips where no compiler
# builds it.
load_fixture <- local({
  built <- character()
  function(file, include = character(), libs = character()) {
    if (!is.na(built[file])) return(built[[file]])
    dir <- tempfile("fixture")
    dir.create(dir)
    file.copy(test_path("fixtures", file), dir)
    writeLines("CXX_STD = CXX17", file.path(dir, "Makevars"))
    name <- gsub("-", "_", tools::file_path_sans_ext(file))
    so <- paste0(name, .Platform$dynlib.ext)
    flags <- paste(sprintf("-I%s", shQuote(include)), collapse = " ")
    skip_without_children()
    status <- callr::rcmd(
      "SHLIB", c("-o", so, file),
      wd = dir, fail_on_status = FALSE,
      env = c(callr::rcmd_safe_env(), PKG_CPPFLAGS = flags,
              PKG_LIBS = paste(shQuote(libs), collapse = " "))
    )$status
    skip_if(status != 0, paste("no compiler builds", file))
    built[file] <<- dyn.load(file.path(dir, so))[["name"]]
    attr(built, file) <<- file.path(dir, so)
    built[[file]]
  }
})

# The package's src/ where the tests run from its sources (tools/run-suite.R
# says where), for fixtures built against its headers; skips elsewhere, as
# in R CMD check.
package_sources <- function() {
  src <- Sys.getenv("PIBZOLAN_SOURCES")
  skip_if(!nzchar(src), "the package's sources are not at hand")
  src
}

# Where the fixture load_fixture() built lies, for a child R to load it
# from with dyn.load().
fixture_path <- function(file, include = character()) {
  load_fixture(file, include)
  attr(environment(load_fixture)$built, file)
}

# The tests that interrupt the package send SIGINT to a child R, never to
# the R running the tests. A run started as a background job of a
# non-interactive shell (`Rscript ... &`, make -j, CI runners, nohup)
# inherits SIGINT as ignored, and R 4.5 and later keep it so, so a SIGINT
# sent to this R may never arrive, whatever the package does. The child's
# code is in child-interrupts.R.

# Starts a child R that runs job(...), a function of child-interrupts.R,
# and gives its process. The child has SIGINT at its default disposition,
# loads the package from the library this R loaded it from, and has every
# helper defined. Skips, saying why, where signals cannot be tested:
# Windows has none to send, and a platform run says where they break the
# emulator (PIBZOLAN_NO_SIGNALS).
start_child <- function(job, ...) {
  skip_on_os("windows")
  lib <- child_library()
  files <- c(list.files(test_path(), "^helper.*[.]R$", full.names = TRUE),
             test_path("child-interrupts.R"))
  callr::r_bg(
    function(files, job, args) {
      suppressPackageStartupMessages(library(pibzolan))
      for (file in files) sys.source(file, globalenv())
      check_sigint()
      do.call(job, args)
    },
    args = list(files = normalizePath(files), job = job, args = list(...)),
    # callr starts `arch` as R, with cmdargs: here env, which puts SIGINT
    # back to its default disposition and starts R with the arguments
    # callr gives it
    arch = Sys.which("env"),
    cmdargs = c("--default-signal=INT", file.path(R.home("bin"), "R"),
                "--no-echo", "--no-save", "--no-restore"),
    libpath = c(lib, .libPaths()),
    env = c(callr::rcmd_safe_env(), R_VSIZE = "1G", R_ENABLE_JIT = "0")
  )
}

# What the child's job returned, waiting at most timeout seconds for it. An
# error in the child is an error here, and fails the test.
child_result <- function(child, timeout = 120) {
  child$wait(timeout * 1000)
  if (child$is_alive()) {
    child$kill()
    stop(sprintf("the child R did not end within %g s", timeout), call. = FALSE)
  }
  child$get_result()
}

# The CPU seconds process p has used (this R by default), as its kernel
# counts them: the same clock in the child and here. This R asks getrusage()
# (proc.time()), not its own /proc/self/stat, whose times qemu-user gives as
# zero.
cpu_seconds <- function(p = NULL) {
  if (is.null(p)) {
    return(sum(proc.time()[c("user.self", "sys.self")]))
  }
  sum(ps::ps_cpu_times(p)[c("user", "system")])
}

# Sends the child an interrupt every `every` seconds while its job runs a
# call, from when it creates the file marks$started until it creates
# marks$ended, for at most timeout seconds. Gives the child's CPU seconds
# as each was sent.
interrupt_during <- function(child, marks, every = 0.3, timeout = 600) {
  handle <- child$as_ps_handle()
  until <- Sys.time() + timeout
  alive <- function() child$is_alive() && Sys.time() < until
  while (alive() && !file.exists(marks$started)) Sys.sleep(0.05)
  sent <- numeric()
  repeat {
    Sys.sleep(every)
    if (!alive() || file.exists(marks$ended)) break
    sent <- c(sent, cpu_seconds(handle))
    ps::ps_interrupt(handle)
  }
  sent
}

# The tests that interrupt the package send SIGINT to a child R, never to
# the R running the tests. A run started as a background job of a
# non-interactive shell (`Rscript ... &`, make -j, CI runners, nohup)
# inherits SIGINT as ignored, and R 4.5 and later keep it so (R 4.2 resets
# it), so a SIGINT sent to this R may never arrive, whatever the package
# does. The child is started with SIGINT at its default disposition and
# loads the package from the library this R loaded it from.

# Words that start a command with SIGINT at its default disposition: env of
# GNU coreutils 8.31 or later, else perl; none where neither is there, and
# then the probe in the child tells whether a signal reaches it.
default_sigint <- function() {
  env <- Sys.which("env")
  if (nzchar(env) && system2(env, c("--default-signal=INT", "true"),
                             stdout = FALSE, stderr = FALSE) == 0) {
    return(c(shQuote(env), "--default-signal=INT"))
  }
  perl <- Sys.which("perl")
  if (nzchar(perl)) {
    return(c(shQuote(perl), "-e", shQuote('$SIG{INT} = "DEFAULT"; exec @ARGV or die "$!\\n"')))
  }
  character()
}

# In the child: TRUE if a SIGINT it sends itself interrupts a base-R loop,
# else why not.
probe_sigint <- function() {
  interrupted <- tryCatch({
    tools::pskill(Sys.getpid(), tools::SIGINT)
    for (i in seq_len(1e7)) NULL
    FALSE
  }, interrupt = function(e) TRUE)
  if (interrupted) return(TRUE)
  status <- tryCatch(readLines("/proc/self/status"), error = function(e) character())
  ignored <- sub("^SigIgn:\\s*", "", grep("^SigIgn:", status, value = TRUE))
  paste0("a SIGINT does not interrupt even a base-R loop in a child R here, so it cannot ",
         "test the package", if (length(ignored)) paste0(" (signals ignored: ", ignored, ")"))
}

# Runs job() in a child R whose SIGINT is at its default disposition, with
# a heap of 1 Gb (see below), the package attached and the functions and
# values in `with` defined; returns what job() returns. Skips, saying why,
# where signals cannot be tested: Windows has none to send, a platform run
# says where they break the emulator (PIBZOLAN_NO_SIGNALS), and the child's
# probe finds that a SIGINT does not interrupt even a base-R loop.
in_signal_child <- function(job, with = list()) {
  skip_on_os("windows")
  reason <- Sys.getenv("PIBZOLAN_NO_SIGNALS")
  skip_if(nzchar(reason), reason)
  lib <- dirname(getNamespaceInfo("pibzolan", "path"))
  skip_if_not(file.exists(file.path(lib, "pibzolan", "Meta", "package.rds")),
              "the package is not installed where a child R can load it")
  dir <- tempfile("signals")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  file <- function(name) file.path(dir, name)
  # Functions travel without the tests' environment.
  funs <- lapply(c(with, list(probe_sigint = probe_sigint, job = job)), function(f) {
    if (is.function(f)) environment(f) <- globalenv()
    f
  })
  saveRDS(list(libs = unique(c(lib, .libPaths())), funs = funs), file("job.rds"))
  writeLines(c(
    "args <- commandArgs(TRUE)",
    "input <- readRDS(args[[1]])",
    ".libPaths(input$libs)",
    "suppressPackageStartupMessages(library(pibzolan))",
    # compiled now: the byte compiler is R code that would otherwise run,
    # and answer interrupts, the second time each function runs
    "funs <- lapply(input$funs, function(f) if (is.function(f)) compiler::cmpfun(f) else f)",
    "invisible(list2env(funs, globalenv()))",
    "probe <- probe_sigint()",
    "out <- if (isTRUE(probe)) list(probe = TRUE, value = job()) else list(probe = probe)",
    "saveRDS(out, args[[2]])"
  ), file("child.R"))
  command <- paste(c(
    "R_TESTS=", "R_VSIZE=1G", default_sigint(), shQuote(file.path(R.home("bin"), "Rscript")),
    "--vanilla", shQuote(file(c("child.R", "job.rds", "out.rds"))),
    ">", shQuote(file("child.log")), "2>&1"
  ), collapse = " ")
  status <- system(command)
  if (!file.exists(file("out.rds"))) {
    stop(paste(c(sprintf("the child R ended with status %d and no result:", status),
                 readLines(file("child.log"))), collapse = "\n"), call. = FALSE)
  }
  out <- readRDS(file("out.rds"))
  skip_if(!isTRUE(out$probe), out$probe)
  out$value
}

# Two things other than the package's own polls answer an interrupt during
# a call, and would hide a loop that does not poll: R's evaluator looks for
# one once every thousand or so steps of R code, so possibly in the R code
# just before the call; and a garbage collection does, so possibly as the
# routine allocates its result. So the child starts with a heap of 1 Gb
# (R_VSIZE), the tests collect garbage before each call, and an interrupt
# is sent only just after the evaluator has looked for one: then it counts
# its steps from zero again, far from the thousand the call's R code takes.

# In the child: sends this R an interrupt and waits in a loop of R code
# until the evaluator takes it: the caller's handler, seeing state$armed
# FALSE, sets it and resumes.
arm_interrupts <- function(state) {
  state$armed <- FALSE
  tools::pskill(Sys.getpid(), tools::SIGINT)
  while (!state$armed) NULL
}

# In the child: whether call() ran to its end with an interrupt pending as
# it began, as if the user had pressed Ctrl-C just then.
runs_to_end <- function(call) {
  invisible(gc(full = FALSE))
  state <- new.env()
  state$armed <- TRUE
  state$done <- FALSE
  tryCatch(withCallingHandlers({
    arm_interrupts(state)
    tools::pskill(Sys.getpid(), tools::SIGINT)
    call()
    state$done <- TRUE
    # an interrupt answered only after the call
    Sys.sleep(5)
  }, interrupt = function(e) {
    if (state$armed) return()
    state$armed <- TRUE
    invokeRestart(resume_of(e))
  }), interrupt = function(e) NULL)
  state$done
}

# In the child: CPU seconds this R has used.
cpu_now <- function() sum(proc.time()[1:2])

# In the child: the restart that resumes what an interrupt stopped, NULL
# where R offers none.
resume_of <- function(e) findRestart("resume", e)

# In the child: runs call() with an interrupt pending as it begins, and
# answers every interrupt by sending the next one and resuming the call, so
# that every poll of every loop answers one. Gives the call's value, how
# many interrupts were answered from its start until R had its value, and
# the CPU seconds from the start to the first answer, from each answer to
# the next and from the last to the end, without the handlers' own time.
# Of the answers, at most the last can be R's, after the call returned: a
# loop that does not poll answers none.
answer_every_poll <- function(call) {
  pid <- Sys.getpid()
  state <- new.env()
  state$armed <- TRUE
  state$active <- FALSE
  state$enter <- state$leave <- numeric()
  answer <- function(e) {
    if (!state$armed) {
      state$armed <- TRUE
      return(invokeRestart(resume_of(e)))
    }
    if (!state$active) return()
    enter <- cpu_now()
    resume <- resume_of(e)
    if (is.null(resume)) return()
    state$enter <- c(state$enter, enter)
    state$leave <- c(state$leave, cpu_now())
    tools::pskill(pid, tools::SIGINT)
    invokeRestart(resume)
  }
  # The evaluator may take the interrupt just sent in the handler's last
  # steps, where only the handlers outside it see it: they send the next
  # one and resume the same way.
  again <- function(e) {
    resume <- resume_of(e)
    if (!state$active || is.null(resume)) return()
    tools::pskill(pid, tools::SIGINT)
    invokeRestart(resume)
  }
  tryCatch(
    withCallingHandlers(withCallingHandlers(withCallingHandlers(withCallingHandlers({
      arm_interrupts(state)
      state$active <- TRUE
      tools::pskill(pid, tools::SIGINT)
      state$start <- cpu_now()
      state$value <- call()
      state$end <- cpu_now()
      state$active <- FALSE
      # where the last interrupt sent ends
      Sys.sleep(5)
    }, interrupt = answer), interrupt = again), interrupt = again), interrupt = again),
    interrupt = function(e) NULL
  )
  if (is.null(state$end)) stop("an interrupt got past the handlers that resume")
  list(value = state$value, answered = length(state$enter),
       stretches = c(state$enter, state$end) - c(state$start, state$leave))
}

# Whether a call answered interrupts more than once (so at least once
# before it returned), and after the first never went longer without
# answering one than a tenth of the time from that answer to its end, or
# `floor` seconds: a loop that does not poll answers none, or shows as one
# long stretch. The first stretch holds R's own work before the loops, so
# it is left out. The floor is the kernel's: where a call writes a new
# result, a stretch that takes fresh pages of it takes up to 10 ms here,
# most at the result's end, which has no huge page.
answers_promptly <- function(run) {
  later <- run$stretches[-1]
  run$answered >= 2 && max(later) <= max(sum(later) / 10, run$floor)
}

# In the child: answer_every_poll() on call() until the call answers
# promptly, at most three times (a slow page can make one stretch long);
# with its value checked against an uninterrupted call's, unless same is
# FALSE.
poll_stretches <- function(call, same = TRUE, floor = 0.025) {
  invisible(gc(full = FALSE))
  want <- if (same) call()
  for (attempt in 1:3) {
    run <- answer_every_poll(call)
    run$floor <- floor
    if (answers_promptly(run)) break
  }
  run$same <- !same || identical(run$value, want)
  run$value <- NULL
  run
}

# In the child: the CPU seconds process pid has used, from /proc, in clock
# ticks of 1/100 s (utime and stime, the 14th and 15th fields).
cpu_of <- function(pid) {
  stat <- readLines(sprintf("/proc/%d/stat", pid))
  fields <- strsplit(sub("^.*\\) ", "", stat), " ")[[1]]
  sum(as.numeric(fields[12:13])) / 100
}

# In the child: runs call() while another process sends this R a SIGINT
# every `every` seconds, noting this R's CPU time as it sends; the call
# answers each by resuming. Gives, for each SIGINT sent while the call ran,
# the CPU seconds until it was answered, and the call's CPU time.
answer_latencies <- function(call, every = 0.3) {
  pid <- Sys.getpid()
  sent <- tempfile()
  on.exit(unlink(sent))
  caught <- numeric()
  answer <- function(e) {
    resume <- resume_of(e)
    if (is.null(resume)) return()
    caught <<- c(caught, cpu_now())
    invokeRestart(resume)
  }
  start <- end <- NA
  # the watcher, a fork of this R, goes when this R does
  watcher <- parallel::mcparallel({
    while (file.exists(sprintf("/proc/%d", pid))) {
      Sys.sleep(every)
      cpu <- cpu_of(pid)
      tools::pskill(pid, tools::SIGINT)
      cat(format(cpu, digits = 15), "\n", file = sent, append = TRUE)
    }
  })
  stop_watcher <- function() {
    tools::pskill(watcher$pid, tools::SIGKILL)
    suppressWarnings(parallel::mccollect(watcher))
  }
  on.exit(stop_watcher(), add = TRUE)
  tryCatch(
    withCallingHandlers(withCallingHandlers(withCallingHandlers({
      start <- cpu_now()
      call()
      end <- cpu_now()
      stop_watcher()
      # where a SIGINT sent last ends
      Sys.sleep(0.5)
    }, interrupt = answer), interrupt = answer), interrupt = answer),
    interrupt = function(e) NULL
  )
  if (is.na(end)) stop("an interrupt got past the handlers that resume")
  sends <- as.numeric(readLines(sent))
  sends <- sends[sends >= start & sends < end]
  latency <- vapply(sends, function(s) {
    after <- caught[caught >= s]
    if (length(after) == 0) Inf else min(after) - s
  }, 0)
  list(latency = latency, cpu = end - start)
}

# What the child needs of the functions above and of helper-bits.R.
child_functions <- function() {
  list(cpu_now = cpu_now, resume_of = resume_of, arm_interrupts = arm_interrupts,
       runs_to_end = runs_to_end,
       answer_every_poll = answer_every_poll, answers_promptly = answers_promptly,
       poll_stretches = poll_stretches, cpu_of = cpu_of, answer_latencies = answer_latencies,
       cells_in_use = cells_in_use, cells_per_call = cells_per_call)
}

# The code a child R runs for test-interrupts.R: the R interrupted here is
# the one running this. helper-signals.R starts it with SIGINT at its
# default disposition, a heap of 1 Gb, R code left uncompiled and the
# package attached, and sources the helpers and this file into it.

# Two things other than the package's own polls answer an interrupt during
# a call, and would hide a loop that does not poll: R's evaluator looks for
# one once every thousand or so steps of R code, so possibly in the R code
# just before the call; and a garbage collection can, so possibly as the
# routine allocates its result. So the heap is large, the jobs collect
# garbage before each call, and an interrupt is sent only just after the
# evaluator has looked for one (arm()): then it counts its steps from zero
# again, far from the thousand the call's R code takes. R code is not
# compiled: the byte compiler is R code that would otherwise run, and
# answer interrupts, as a function runs for the first or second time.

# This R, as ps sees it.
self <- ps::ps_handle()

# Sends this R a SIGINT, which arrives before this returns: a signal a
# process sends itself is delivered at once.
interrupt_self <- function() ps::ps_interrupt(self)

# Stops unless a SIGINT interrupts a loop of R code here: else no test of
# the package's polls means anything.
check_sigint <- function() {
  interrupted <- tryCatch(
    {
      interrupt_self()
      for (i in seq_len(1e7)) NULL
      FALSE
    },
    interrupt = function(e) TRUE
  )
  if (!interrupted) stop("a SIGINT does not interrupt even a loop of R code in the child R")
}

# Sends this R an interrupt and runs R code until the evaluator takes it,
# then resumes.
arm <- function() {
  taken <- FALSE
  withCallingHandlers(
    {
      interrupt_self()
      while (!taken) NULL
    },
    interrupt = function(e) {
      taken <<- TRUE
      invokeRestart("resume")
    }
  )
}

# Evaluates expr, calling answer() for each interrupt taken in it and then
# resuming what the interrupt stopped.
resuming <- function(expr, answer) {
  resume <- function(e) {
    answer()
    invokeRestart("resume")
  }
  # The one place where the depth of handlers matters. A handler runs with
  # only the handlers outside it in force, so an interrupt taken while it
  # runs goes to the next one out. The package's polls run no R code, and
  # the evaluator, once it has looked for an interrupt, runs a thousand or
  # so steps before it looks again, where a handler takes far fewer: it
  # takes at most one interrupt while the handlers run. So one handler
  # around the other answers every interrupt.
  withCallingHandlers(withCallingHandlers(expr, interrupt = resume), interrupt = resume)
}

# Whether call() runs to its end with an interrupt pending as it begins, as
# if the user had pressed Ctrl-C just then.
runs_to_end <- function(call) {
  invisible(gc(full = FALSE))
  ran <- FALSE
  arm()
  tryCatch(
    {
      interrupt_self()
      call()
      ran <- TRUE
      # an interrupt answered only after the call
      Sys.sleep(5)
    },
    interrupt = function(e) NULL
  )
  ran
}

# Runs call() with an interrupt pending as it begins, and answers each by
# sending the next and resuming, so that every poll of every loop answers
# one. Gives how many were answered (a loop that does not poll answers
# none; R may answer one as the call returns), and whether the call gave
# the value it gives uninterrupted.
polls_answered <- function(call) {
  want <- call()
  invisible(gc(full = FALSE))
  answered <- 0
  answering <- TRUE
  arm()
  got <- resuming(
    {
      interrupt_self()
      value <- call()
      answering <- FALSE
      # where the interrupt sent last is taken
      for (i in 1:2000) NULL
      value
    },
    function() {
      if (answering) {
        answered <<- answered + 1
        interrupt_self()
      }
    }
  )
  list(answered = answered, same = identical(got, want))
}

# Each routine, called on 2^20 elements with an interrupt pending as it
# begins: the names of those that ran to their end, the cells a round of
# them keeps, and what the routines give afterwards.
pending_interrupts <- function() {
  n <- 2^20
  # doubles and integers in memory, and compact sequences
  x <- as.double(seq_len(n))
  y <- rep(0.5, n)
  ind <- integer(n)
  dind <- as.double(ind)
  calls <- list(
    statistics = function() calculateStatistics(y),
    integers = function() calculateStatistics(ind),
    compact = function() calculateStatistics(seq_len(n)),
    likelihood = function() calculateLikelihood(y, y, y, ind),
    double_indicator = function() calculateLikelihood(x, x, x, dind),
    # past the shortest vector, element by element: a short factor where
    # no indicator is set
    checked = function() calculateLikelihood(x, x, x[1:4], ind),
    indicator_scan = function() calculateLikelihood(1, 1, 1, x),
    age = function() assignAgePen(x, x, ind),
    integer_ages = function() assignAgePen(ind, ind, ind),
    checked_age = function() assignAgePen(x, x[1:4], ind)
  )
  ran <- vapply(calls, runs_to_end, NA)
  interrupted <- lapply(calls, function(call) function() runs_to_end(call))
  list(ran = names(calls)[ran], kept = cells_kept(interrupted, rounds = 5),
       after = run_routine_samples())
}

# Interrupts answered by calls that each run one loop that polls, n
# elements long; and by the scan for the first zero (findFirst), which
# runs, among other loops, where the minimum is zero.
polls_of_loops <- function(n) {
  # doubles and integers in memory
  x <- as.double(seq_len(n))
  y <- rep(0.5, n)
  ind <- integer(n)
  past_first <- c(0, x)
  loops <- list(
    # the statistics' passes (eachChunk)
    statistics_passes = function() calculateStatistics(x),
    # the likelihood's chunk loop, with integer and double indicators
    likelihood_chunks = function() calculateLikelihood(x, x, x, ind),
    likelihood_chunks_double_indicator = function() calculateLikelihood(x, x, x, x),
    # the range check of a double indicator past what the kernel read
    # (IndicatorArg::warnOutsideIntegers), all n of them
    indicator_range_check = function() calculateLikelihood(1, 1, 1, past_first),
    # the likelihood's checked tail: a short factor where no indicator is set
    likelihood_checked_tail = function() calculateLikelihood(y, y, y[1:4], ind),
    # the ages' loops: integer ages, double ages, the checked tail
    integer_ages = function() assignAgePen(ind, ind, ind),
    double_ages = function() assignAgePen(x, x, ind),
    ages_checked_tail = function() assignAgePen(y, y[1:4], ind)
  )
  # The same loops but the scan, which runs over all of a sample whose only
  # zero is last. Both means are exact, in double as in long double, so
  # that neither call sums the squares again from a corrected mean.
  zero_last <- c(rep(1, n - 1), 2, 0)
  zero_free <- rep(1, n + 1)
  list(
    loops = lapply(loops, polls_answered),
    zero_last = polls_answered(function() calculateStatistics(zero_last)),
    zero_free = polls_answered(function() calculateStatistics(zero_free))
  )
}

# The checks test-interrupts.R makes at every scale, in one child: starting
# R and loading the package takes half a second of CPU.
interrupt_checks <- function(n) {
  list(pending = pending_interrupts(), polls = polls_of_loops(n))
}

# Runs a call of seconds, answering and resuming each interrupt, while the
# tests' R sends them: this R's CPU seconds at the call's start and end and
# at each answer. Creates the files marks$started as the call starts and
# marks$ended once it has ended.
answer_times <- function(marks) {
  answers <- numeric()
  resuming(
    {
      file.create(marks$started)
      start <- cpu_seconds()
      # 2e9:0 holds no memory; its minimum, 0, is last, so the first-zero
      # scan runs over all of it, seconds, between the first pass and the
      # second
      calculateStatistics(2e9:0)
      end <- cpu_seconds()
      file.create(marks$ended)
      # where an interrupt sent last is answered
      Sys.sleep(1)
    },
    function() answers <<- c(answers, cpu_seconds())
  )
  list(start = start, end = end, answers = answers)
}

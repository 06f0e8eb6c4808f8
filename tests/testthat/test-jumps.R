# R code running inside a call: handlers that call the routines again and
# leave by any way R has, recursion, interrupts and time limits.

# A compact sequence whose statistics take seconds, of a length every R
# allows.
long_sequence <- function() 1:2e9

# The routine under test, and a plain R function that warns and returns the
# same: the same R code around each must give the same values and warnings.
nesting_fixture <- function(n) {
  den <- rep(2, n)
  num <- rep(1, n - 1)
  want <- c(rep(0.5, n - 1), NA)
  list(
    real = list(
      call = function() calculateLikelihood(den, num, 1, integer(n)),
      long = function() calculateStatistics(long_sequence())
    ),
    plain = list(
      call = function() {
        warning(oob(n - 1, n - 1))
        want
      },
      # runs until the time limit stops it; at the small scale, where a
      # loop under memcheck runs a hundred times slower, a limit that missed
      # it costs a minute, not a quarter of an hour
      long = function() for (i in seq_len(scaled(1e9, 1e8))) NULL
    )
  )
}

exit_kinds <- c("return", "tryCatch", "warn2", "muffle", "restart", "stop", "callCC",
                "timeLimit")

# Calls the routine; its warning's handler calls the next level (the next of
# exits) and then leaves as the first of exits says. Returns what the level
# gives, appending what happened to the environment log.
nest <- function(f, exits, log) {
  if (length(exits) == 0) return(f$call())
  exit <- exits[[1]]
  depth <- length(exits)
  k <- NULL
  handler <- function(w) {
    log$events <- c(log$events, paste(depth, conditionMessage(w)))
    inner <- nest(f, exits[-1], log)
    log$events <- c(log$events, paste(depth, "inner", paste(inner, collapse = " ")))
    switch(exit,
      warn2 = options(warn = 2),
      muffle = invokeRestart("muffleWarning"),
      restart = invokeRestart("custom", inner),
      stop = stop("stopped at ", depth),
      callCC = k(list("escaped", depth)),
      timeLimit = {
        # CPU time, which the R code before the long call takes next to
        # none of, loaded machine or not: it runs out inside the long call
        setTimeLimit(cpu = 0.05, transient = TRUE)
        f$long()
      }
    )
  }
  op <- options(warn = 0)
  on.exit({
    options(op)
    setTimeLimit()
  })
  run <- function() withCallingHandlers(f$call(), warning = handler)
  switch(exit,
    tryCatch = tryCatch(run(), warning = function(w) list("caught", depth)),
    restart = withRestarts(run(), custom = function(v) list("restarted", depth, v)),
    callCC = callCC(function(escape) {
      k <<- escape
      run()
    }),
    run()
  )
}

# Runs one nesting of exits around f, outermost first; what it gives, the
# warnings that reach the top and the log.
run_nesting <- function(f, exits) {
  log <- new.env()
  log$events <- character()
  top <- character()
  value <- tryCatch(
    withCallingHandlers(nest(f, rev(exits), log), warning = function(w) {
      top <<- c(top, conditionMessage(w))
      # as testthat does: under warn = 2 a warning becomes an error
      if (getOption("warn") < 2) invokeRestart("muffleWarning")
    }),
    error = function(e) list("error", conditionMessage(e))
  )
  list(value = value, top = top, events = log$events)
}

test_that("calls nested in handlers leave by every way R has, like plain R code", {
  f <- nesting_fixture(2000)
  # Every pair of kinds at every pair of the three levels: the third level's
  # kind is set by the first two.
  k <- length(exit_kinds)
  combos <- expand.grid(first = seq_len(k), second = seq_len(k))
  combos$third <- (combos$first + combos$second) %% k + 1
  differ <- character()
  for (i in seq_len(nrow(combos))) {
    exits <- exit_kinds[unlist(combos[i, ])]
    got <- run_nesting(f$real, exits)
    want <- run_nesting(f$plain, exits)
    if (!identical(got, want)) differ <- c(differ, paste(exits, collapse = " > "))
  }
  expect(length(differ) == 0,
         sprintf("%d of %d nestings differ from plain R, e.g. %s", length(differ),
                 nrow(combos), paste(head(differ, 3), collapse = "; ")))
  # and the routines work as before
  expect_identical(calculateLikelihood(c(2, 4), c(1, 1), c(10, 10), c(0L, 1L)), c(0.5, 2.5))
})

test_that("a jump through two routine calls is a clean error", {
  got <- tryCatch(
    withCallingHandlers(
      calculateLikelihood(c(1, 1), 1, 1, c(0L, 0L)),
      warning = function(w) {
        options(warn = 2)
        on.exit(options(warn = 0))
        calculateLikelihood(c(1, 1), 1, 1, c(0L, 0L))
      }
    ),
    error = conditionMessage
  )
  expect_identical(got, paste("(converted from warning)", oob(1, 1)))
})

test_that("a jump out of a nested call leaves the outer call's token protected", {
  # each round takes up a million cells: one at the quick scale
  for (i in seq_len(if (test_scale() == "full") 5 else 1)) {
    got <- withCallingHandlers(
      calculateLikelihood(c(2, 2), 1, 1, c(0L, 0L)),
      warning = function(w) {
        tryCatch(calculateLikelihood(c(1, 1), 1, 1, c(0L, 0L)), warning = function(w) NULL)
        invokeRestart("muffleWarning")
      }
    )
    invisible(gc())
    # takes up the cells a token freed too early would have left
    cells <- as.pairlist(as.list(seq_len(1e6)))
    expect_identical(calculateStatistics(c(1, 2, 3)), c(2, 1, 1, 3))
    expect_identical(got, c(0.5, NA))
    expect_false(any(vapply(as.list(cells), is.null, NA)))
  }
})

# A call of the routine that warns, so that its handlers say how it leaves.
warns <- function() calculateLikelihood(c(2, 2), 1, 1, c(0L, 0L))

# Evaluates expr, where a warning that reaches here goes on ("muffle") or
# jumps out of it, each way R has.
leave <- function(expr, how) {
  switch(how,
    muffle = withCallingHandlers(expr, warning = function(w) invokeRestart("muffleWarning")),
    tryCatch = tryCatch(expr, warning = function(w) NULL),
    stop = tryCatch(withCallingHandlers(expr, warning = function(w) stop("out")),
                    error = function(e) NULL),
    restart = withRestarts(
      withCallingHandlers(expr, warning = function(w) invokeRestart("out")),
      out = function() NULL
    ),
    callCC = callCC(function(k) withCallingHandlers(expr, warning = function(w) k(NULL))),
    warn2 = {
      op <- options(warn = 2)
      on.exit(options(op))
      try(expr, silent = TRUE)
    }
  )
}

# Every path a jump can take through calls that nest, left as `how` says.
jump_paths <- function(how) {
  force(how)
  list(
    flat = function() leave(warns(), how),
    # a call in a handler of another call: the inner one leaves as `how`
    # says, the outer one goes on (muffled by that handler: a handler
    # outside the outer call would muffle the inner call's warning first)
    inner = function() {
      withCallingHandlers(warns(), warning = function(w) {
        leave(warns(), how)
        invokeRestart("muffleWarning")
      })
    },
    # the inner one goes on, the outer one leaves
    outer = function() {
      leave(withCallingHandlers(warns(), warning = function(w) leave(warns(), "muffle")), how)
    },
    # each leaves by a jump of its own
    both = function() {
      leave(withCallingHandlers(warns(), warning = function(w) leave(warns(), how)), how)
    },
    # one jump out of both: the inner call's warning reaches only the
    # handlers outside the outer call
    through = function() leave(withCallingHandlers(warns(), warning = function(w) warns()), how)
  )
}

test_that("no call keeps anything, whichever path its jump takes", {
  # a jump leaving a call nested in another once made the outer call forget
  # its token, which R then kept preserved: 3 Ncells and 2 Vcells a call
  paths <- list(quiet = function() calculateStatistics(1))
  for (how in c("muffle", "tryCatch", "stop", "restart", "callCC", "warn2")) {
    p <- jump_paths(how)
    names(p) <- paste(names(p), how)
    paths <- c(paths, p)
  }
  # Each path once a round: a path that keeps one cell a call keeps one a
  # round. Counting cells takes full collections, a tenth of a second each
  # in a test run, so all paths are counted together, and each alone only
  # to say which kept cells.
  rounds <- scaled(20, 4)
  kept <- cells_per_call(function() for (path in paths) path(), n = rounds, warm = 2)
  each <- matrix(0, 2, 0)
  if (any(kept >= 0.5)) {
    each <- vapply(paths, cells_per_call, c(Ncells = 0, Vcells = 0), n = rounds, warm = 2)
    each <- each[, apply(each >= 0.5, 2, any), drop = FALSE]
  }
  expect(ncol(each) == 0, paste(
    "cells kept per call (Ncells, Vcells):",
    paste(sprintf("%s (%g, %g)", colnames(each), each[1, ], each[2, ]), collapse = "; ")
  ))
  expect_identical(collect_warnings(warns()), list(value = c(0.5, NA), warnings = oob(1, 1)))
})

test_that("nested calls leak nothing, whichever way they leave", {
  # time limits run out 0.2 s into a call: seconds in all
  skip_unless_full_scale()
  f <- nesting_fixture(8)
  # every kind at every level, in turn
  nestings <- lapply(seq_along(exit_kinds), function(i) {
    exit_kinds[(i + 0:2) %% length(exit_kinds) + 1]
  })
  # cells kept per round of all nestings: a nesting that keeps one cell
  # keeps one a round
  kept <- cells_per_call(function() for (exits in nestings) run_nesting(f$real, exits),
                         n = 3, warm = 2)
  expect_lt(max(kept), 0.5)
})

test_that("recursion through handlers ends in R's own error", {
  recurse <- function() {
    withCallingHandlers(calculateLikelihood(c(1, 1), 1, 1, c(0L, 0L)),
                        warning = function(w) recurse())
  }
  for (i in 1:3) {
    err <- tryCatch(recurse(), error = conditionMessage)
    expect_match(err, "nested too deeply|C stack|infinite recursion")
  }
  expect_identical(calculateStatistics(c(1, 2, 3)), c(2, 1, 1, 3))
  expect_identical(collect_warnings(calculateLikelihood(c(2, 2), 1, 1, c(0L, 0L))),
                   list(value = c(0.5, NA), warnings = oob(1, 1)))
})

# The tests below interrupt a child R (helper-signals.R): the R running the
# tests may have SIGINT ignored.

# In the child: each routine, called on 2^20 elements with an interrupt
# pending as it begins, as if the user had pressed Ctrl-C just then.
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
  finished <- vapply(calls, runs_to_end, NA)
  # cells kept per round of all calls: a call that keeps one keeps one a round
  kept <- cells_per_call(function() for (call in calls) runs_to_end(call), n = 5, warm = 2)
  list(finished = names(calls)[finished], kept = kept,
       after = assignAgePen(c(1.5, 2.5), c(7, 8), 0:1))
}

# In the child: the stretches between interrupts answered (helper-signals.R)
# of calls that each run one loop that polls, over 2^22 elements or more.
loop_stretches <- function() {
  n <- 2^22
  # a compact sequence, made and read without memory behind it, and doubles
  # in memory, which the checked tails read quicker
  x <- as.double(seq_len(n))
  y <- rep(0.5, n)
  ind <- integer(n)
  # the zero last: the first-zero scan runs over all of it, between the
  # first pass and the second
  zero_last <- as.double(scan_length:0)
  calls <- list(
    # the statistics' passes (eachChunk)
    statistics_passes = function() calculateStatistics(x),
    # the likelihood's chunk loop, with integer and double indicators
    likelihood_chunks = function() calculateLikelihood(x, x, x, ind),
    likelihood_chunks_double_indicator = function() calculateLikelihood(x, x, x, x),
    # the range check of a double indicator past what the kernel read
    # (IndicatorArg::warnOutsideIntegers)
    indicator_range_check = function() calculateLikelihood(1, 1, 1, x),
    # the likelihood's checked tail: a short factor where no indicator is set
    likelihood_checked_tail = function() calculateLikelihood(y, y, y[1:4], ind),
    # the ages' loops: integer ages, double ages, the checked tail
    integer_ages = function() assignAgePen(ind, ind, ind),
    double_ages = function() assignAgePen(x, x, ind),
    ages_checked_tail = function() assignAgePen(y, y[1:4], ind)
  )
  runs <- lapply(calls, poll_stretches)
  # the scan for the first zero or NaN (findFirst), a fifth of the call;
  # the call writes no result, so the clock's milliseconds are the floor.
  # Its value is checked elsewhere, and the call is the longest.
  zero_scan <- function() calculateStatistics(zero_last)
  c(runs, list(first_zero_scan = poll_stretches(zero_scan, same = FALSE, floor = 0.005)))
}

# One child runs both: starting R and loading the package takes half a
# second of CPU.
interrupted_in_child <- local({
  runs <- NULL
  function() {
    if (is.null(runs)) {
      runs <<- in_signal_child(
        function() list(pending = pending_interrupts(), stretches = loop_stretches()),
        with = c(child_functions(), pending_interrupts = pending_interrupts,
                 loop_stretches = loop_stretches, scan_length = scaled(2^25, 2^23))
      )
    }
    runs
  }
})

test_that("an interrupt pending as a routine begins stops it, and leaves nothing", {
  got <- interrupted_in_child()$pending
  expect_identical(got$finished, character())
  expect_lt(max(got$kept), 0.5)
  expect_identical(got$after, c(1, 8))
})

test_that("every loop answers interrupts all along, and a resumed call gives the same value", {
  # Every poll answers one; a loop whose poll is gone shows as no answer,
  # or as one stretch as long as the loop.
  got <- interrupted_in_child()$stretches
  for (name in names(got)) {
    run <- got[[name]]
    later <- run$stretches[-1]
    expect(answers_promptly(run), sprintf(
      "%s: answered %d interrupts; longest stretch without one %.3f s of %.3f s",
      name, run$answered, max(c(0, later)), sum(later)
    ))
    expect_true(run$same, label = paste(name, "resumed gives the same value"))
  }
})

test_that("an interrupt from another process is answered within 1.5 s all through a long call", {
  skip_unless_full_scale()
  got <- in_signal_child(function() {
    if (!file.exists("/proc/self/stat")) return("no /proc to read another process's CPU time from")
    # 2e9:0 holds no memory; its minimum, 0, is last, so the first-zero
    # scan runs over all of it, seconds, between the first pass and the
    # second
    answer_latencies(function() calculateStatistics(2e9:0))
  }, with = child_functions())
  skip_if(is.character(got), got)
  expect_gt(length(got$latency), 5)
  # the promise: within 1.5 s of the signal, counted in the CPU time of the
  # process signalled, so that a loaded machine does not stretch it
  expect_lt(max(got$latency), 1.5)
})

test_that("a time limit stops a long call with R's error", {
  for (call in list(function() calculateStatistics(long_sequence()),
                    function() calculateLikelihood(1, 1, 1, as.double(long_sequence())))) {
    setTimeLimit(elapsed = 0.2, transient = TRUE)
    err <- tryCatch(call(), error = conditionMessage)
    setTimeLimit()
    expect_match(err, "reached elapsed time limit")
  }
})

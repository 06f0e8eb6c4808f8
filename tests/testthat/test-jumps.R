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
      long = function() for (i in seq_len(1e9)) NULL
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
        # long enough that it runs out inside the long call, even on a slow machine
        setTimeLimit(elapsed = 0.2, transient = TRUE)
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
  for (i in 1:5) {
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

test_that("nested calls leak nothing, whichever way they leave", {
  f <- nesting_fixture(1e5)
  # every kind at every level, in turn
  nestings <- lapply(seq_along(exit_kinds), function(i) {
    exit_kinds[(i + 0:2) %% length(exit_kinds) + 1]
  })
  for (exits in nestings) run_nesting(f$real, exits)
  before <- memory_in_use()
  for (round in 1:5) for (exits in nestings) run_nesting(f$real, exits)
  # a leak would keep at least a result of 0.8 Mb a call: 96 Mb
  expect_lt(memory_in_use() - before, 20)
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

test_that("one continuation token serves all calls that do not nest", {
  calculateStatistics(1)
  before <- memory_in_use()
  for (i in 1:20000) calculateStatistics(1)
  # a token preserved anew each call would keep 10 Mb
  expect_lt(memory_in_use() - before, 2)
})

# For tests that signal this process. Windows has no signals to send, and a
# platform run says where signals break the emulator, not the package.
skip_if_no_signals <- function() {
  skip_on_os("windows")
  reason <- Sys.getenv("PIBZOLAN_NO_SIGNALS")
  skip_if(nzchar(reason), reason)
}

# Runs expr with an interrupt already pending, as if the user had pressed
# Ctrl-C just as it began; whether it ran to its end.
finished <- function(expr) {
  done <- FALSE
  got <- tryCatch({
    tools::pskill(Sys.getpid(), tools::SIGINT)
    force(expr)
    done <- TRUE
    "finished"
  }, interrupt = function(e) "interrupted")
  # an interrupt answered only after the call
  if (done) tryCatch(Sys.sleep(0.1), interrupt = function(e) NULL)
  done
}

test_that("every routine answers an interrupt within its loops, and leaves nothing", {
  skip_if_no_signals()
  n <- 2^20
  x <- runif(n)
  ind <- integer(n)
  calls <- list(
    statistics = function() calculateStatistics(x),
    integers = function() calculateStatistics(seq_len(n) + 0L),
    compact = function() calculateStatistics(seq_len(n)),
    likelihood = function() calculateLikelihood(x, x, x, ind),
    double_indicator = function() calculateLikelihood(x, x, x, as.double(ind)),
    # past the shortest vector, element by element: a short factor where
    # no indicator is set
    checked = function() calculateLikelihood(x, x, x[1:4], ind),
    indicator_scan = function() calculateLikelihood(1, 1, 1, c(0, x)),
    age = function() assignAgePen(x, x, ind),
    integer_ages = function() assignAgePen(ind, ind, ind),
    checked_age = function() assignAgePen(x, x[1:4], ind)
  )
  for (name in names(calls)) calls[[name]]()
  before <- memory_in_use()
  for (name in names(calls)) {
    expect_false(finished(calls[[name]]()), label = name)
  }
  expect_lt(memory_in_use() - before, 4)
  expect_identical(assignAgePen(c(1.5, 2.5), c(7, 8), 0:1), c(1, 8))
})

test_that("an interrupt from another process stops a long call promptly", {
  skip_if_no_signals()
  stamp <- tempfile()
  on.exit(unlink(stamp))
  pid <- Sys.getpid()
  child <- parallel::mcparallel({
    Sys.sleep(0.5)
    writeLines(format(as.numeric(Sys.time()), digits = 15), stamp)
    tools::pskill(pid, tools::SIGINT)
  })
  # seconds uninterrupted; a compact sequence holds no memory
  got <- tryCatch(calculateStatistics(long_sequence()), interrupt = function(e) "interrupted")
  ended <- as.numeric(Sys.time())
  parallel::mccollect(child)
  expect_identical(got, "interrupted")
  # base R's arithmetic takes up to 0.4 s; this allows for a loaded machine
  expect_lt(ended - as.numeric(readLines(stamp)), 3)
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

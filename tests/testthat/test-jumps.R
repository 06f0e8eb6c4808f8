# R code running inside a call: handlers that call the routines again and
# leave by every way R has, recursion and time limits. Interrupts are in
# test-interrupts.R.

# A call of a routine that warns once: its handler says how it leaves.
warns <- function() calculateLikelihood(c(2, 2), 1, 1, c(0L, 0L))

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

# Calls f$call() once a level, outermost first, each level left by the way
# named (ways[[1]] for the outermost): the handler of a level's warning logs
# it, runs the next level, logs what that gave, and leaves. Gives what the
# outermost level gives.
nest <- function(f, ways, log) {
  if (length(ways) == 0) return(f$call())
  depth <- length(ways)
  then <- function(w) {
    log$events <- c(log$events, paste(depth, conditionMessage(w)))
    inner <- nest(f, ways[-1], log)
    log$events <- c(log$events, paste(depth, "inner", paste(inner, collapse = " ")))
    depth
  }
  ways_out[[ways[[1]]]](f$call, then, long = f$long)
}

# Runs one nesting of ways around f, innermost first; what it gives, the
# warnings that reach the top and the log.
run_nesting <- function(f, ways) {
  withr::local_options(warn = 0)
  log <- new.env()
  log$events <- character()
  top <- character()
  value <- tryCatch(
    withCallingHandlers(nest(f, rev(ways), log), warning = function(w) {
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
  # Every pair of ways at every pair of the three levels: the third level's
  # way is set by the first two.
  k <- length(ways_out)
  combos <- expand.grid(first = seq_len(k), second = seq_len(k))
  combos$third <- (combos$first + combos$second) %% k + 1
  differ <- character()
  for (i in seq_len(nrow(combos))) {
    ways <- names(ways_out)[unlist(combos[i, ])]
    if (!identical(run_nesting(f$real, ways), run_nesting(f$plain, ways))) {
      differ <- c(differ, paste(ways, collapse = " < "))
    }
  }
  expect(length(differ) == 0,
         sprintf("%d of %d nestings differ from plain R, e.g. %s", length(differ),
                 nrow(combos), paste(head(differ, 3), collapse = "; ")))
  expect_routines_work()
})

# A call in a handler of another call, whose warning reaches only the
# handlers outside the other call.
warns_within <- function() ways_out$on(warns, function(w) warns())

test_that("a jump through two routine calls is a clean error", {
  expect_identical(leave(warns_within, "warn2"), paste("(converted from warning)", oob(1, 1)))
  expect_routines_work()
})

test_that("a jump out of a nested call leaves the outer call's token protected", {
  # each round takes up a million cells: one at the quick scale
  for (i in seq_len(if (test_scale() == "full") 5 else 1)) {
    got <- ways_out$muffle(warns, function(w) leave(warns, "tryCatch"))
    invisible(gc())
    # takes up the cells a token freed too early would have left
    cells <- as.pairlist(as.list(seq_len(1e6)))
    expect_routines_work()
    expect_identical(got, c(0.5, NA))
    expect_false(any(vapply(as.list(cells), is.null, NA)))
  }
})

# Every path a jump can take through calls that nest, the jumps leaving by
# the way named.
jump_paths <- function(way) {
  force(way)
  list(
    flat = function() leave(warns, way),
    # a call in a handler of another call: the inner one leaves, the outer
    # one goes on
    inner = function() ways_out$muffle(warns, function(w) leave(warns, way)),
    # the inner one goes on, the outer one leaves
    outer = function() leave(warns, way, function(w) leave(warns, "muffle")),
    # each leaves by a jump of its own
    both = function() leave(warns, way, function(w) leave(warns, way)),
    # one jump out of both
    through = function() leave(warns_within, way)
  )
}

# Runs long() under a time limit set just before it, in no handler of
# another call: the call the limit stops is the outermost one. Gives the
# error's message.
limited <- function(long, limit) {
  on.exit(setTimeLimit())
  tryCatch({
    do.call(setTimeLimit, c(limit, transient = TRUE))
    long()
  }, error = conditionMessage)
}

# The long calls a time limit stops: a scan of a compact sequence, and the
# look for indicators out of range in one.
long_calls <- list(
  statistics = function() calculateStatistics(long_sequence()),
  indicator_range_check = function() calculateLikelihood(1, 1, 1, as.double(long_sequence()))
)

test_that("no call keeps anything, whichever path its jump takes", {
  # a jump leaving a call nested in another once made the outer call forget
  # its token, which R then kept preserved: 3 Ncells and 2 Vcells a call
  paths <- list(quiet = function() calculateStatistics(1))
  # "on" lets the warning out of the path
  ways <- setdiff(names(ways_out), "on")
  # Time limits run out 0.02 s into a call: seconds in all, at the full
  # scale, with nestings of three levels, every way at every level in turn.
  nestings <- list()
  if (test_scale() != "full") {
    ways <- setdiff(ways, "timeLimit")
  } else {
    f <- nesting_fixture(8)
    turns <- lapply(seq_along(ways_out), function(i) {
      names(ways_out)[(i + 0:2) %% length(ways_out) + 1]
    })
    nestings <- lapply(turns, function(ways) function() run_nesting(f$real, ways))
    names(nestings) <- vapply(turns, paste, "", collapse = " < ")
    # and a time limit stopping a call that is not nested
    for (long in names(long_calls)) {
      nestings[[paste("outermost time limit,", long)]] <- local({
        call <- long_calls[[long]]
        function() limited(call, list(elapsed = 0.05))
      })
    }
  }
  for (way in ways) {
    p <- jump_paths(way)
    paths[paste(names(p), way)] <- p
  }
  expect_calls_keep_nothing(c(paths, nestings))
  expect_routines_work()
})

test_that("recursion through handlers ends in R's own error", {
  recurse <- function() ways_out$on(warns, function(w) recurse())
  for (i in 1:3) {
    expect_match(leave(recurse, "on"), "nested too deeply|C stack|infinite recursion")
  }
  expect_routines_work()
})

test_that("a time limit stops a long call with R's error, outermost or nested", {
  limits <- list(CPU = list(cpu = 0.05), elapsed = list(elapsed = 0.2))
  # the call stopped is the outermost one, or one in a handler of another
  placed <- list(
    outermost = function(long, limit) limited(long, limit),
    nested = function(long, limit) leave(warns, "timeLimit", long = long, limit = limit)
  )
  for (long in names(long_calls)) {
    for (kind in names(limits)) {
      for (place in names(placed)) {
        expect_identical(
          placed[[place]](long_calls[[long]], limits[[kind]]),
          sprintf("reached %s time limit", kind),
          label = paste(long, kind, place)
        )
      }
    }
  }
  expect_routines_work()
})

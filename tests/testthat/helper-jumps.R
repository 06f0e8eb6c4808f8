# A jump out of a call (a handler that exits, an error, an interrupt, a time
# limit) must leave the routines as they were. Their samples
# (helper-routines.R), calls that read past the end and cross chunks, give
# the same bits and warnings as their plain-R references after any jump; by
# the routine's name, so that a child R can run them too.
routine_samples <- function() {
  unlist(lapply(names(routines), function(name) {
    lapply(routines[[name]]$samples, function(args) list(routine = name, args = args))
  }), recursive = FALSE)
}

# What each sample gives, value and warnings; in a child R too.
run_routine_samples <- function() {
  lapply(routine_samples(), function(s) collect_warnings(do.call(s$routine, s$args)))
}

# That the routines still work, as got (run_routine_samples() here or in a
# child R) shows: each value a double vector without attributes, bit for
# bit the reference's, and the same warnings.
expect_routines_work <- function(got = run_routine_samples()) {
  want <- lapply(routine_samples(), function(s) {
    do.call(routines[[s$routine]]$reference, s$args)
  })
  expect_bits(got, want, label = "the routines' results after a jump")
}

# A compact sequence whose statistics take seconds, of a length every R
# allows.
long_sequence <- function() 1:2e9

nothing <- function(w) NULL

# The ways out of a call that warns. Each runs call() with a handler for its
# warning that first runs then(w), which may call the routines again, and
# then leaves as the way's name says; each gives what reaches it, with what
# then(w) gave where the way carries a value. "on" lets the warning go on to
# the handlers outside, "muffle" lets the call go on; the errors of "stop",
# "warn2" and "timeLimit" go to whoever catches them, out of every call in
# between. A time limit stops long(), a call of seconds, which the other
# ways ignore.
ways_out <- list(
  on = function(call, then = nothing, ...) withCallingHandlers(call(), warning = then),
  tryCatch = function(call, then = nothing, ...) {
    value <- NULL
    tryCatch(
      withCallingHandlers(call(), warning = function(w) value <<- then(w)),
      warning = function(w) list("caught", value)
    )
  },
  warn2 = function(call, then = nothing, ...) {
    way <- environment()
    withCallingHandlers(call(), warning = function(w) {
      then(w)
      # R turns the warning into an error once its handlers have run
      withr::local_options(warn = 2, .local_envir = way)
    })
  },
  muffle = function(call, then = nothing, ...) {
    withCallingHandlers(call(), warning = function(w) {
      then(w)
      invokeRestart("muffleWarning")
    })
  },
  restart = function(call, then = nothing, ...) {
    withRestarts(
      withCallingHandlers(call(), warning = function(w) invokeRestart("out", then(w))),
      out = function(value) list("restarted", value)
    )
  },
  stop = function(call, then = nothing, ...) {
    withCallingHandlers(call(), warning = function(w) stop("stopped ", deparse1(then(w))))
  },
  callCC = function(call, then = nothing, ...) {
    callCC(function(k) {
      withCallingHandlers(call(), warning = function(w) k(list("escaped", then(w))))
    })
  },
  timeLimit = function(call, then = nothing,
                       long = function() calculateStatistics(long_sequence()),
                       limit = list(cpu = 0.02)) {
    on.exit(setTimeLimit())
    withCallingHandlers(call(), warning = function(w) {
      then(w)
      # CPU time by default, which the R code before the long call takes
      # next to none of, loaded machine or not: it runs out inside the call
      do.call(setTimeLimit, c(limit, transient = TRUE))
      long()
    })
  }
)

# Leaves call() by the way named, where an error that reaches here is
# caught: gives what reaches here, or the error's message.
leave <- function(call, way, then = nothing, ...) {
  tryCatch(ways_out[[way]](call, then, ...), error = conditionMessage)
}

# R code that runs inside a call (a handler, a finalizer) may write to an
# argument that reached .Call directly, with no reference counted for it,
# or free what an ALTREP argument shares: the call reads the values its
# arguments held when it began, and never memory R has freed.

# Runs in a child R: without the holds it reads freed memory and may crash.
# A write to an ALTREP wrapper (structure() on a long vector makes one,
# sharing the vector's payload) moves it onto a copy of the payload, and so
# does base R's cumsum(), which asks for a writable pointer; the handler
# then drops the payload's last binding before collecting and reusing
# memory.
wrapper_payload_freed <- function(n, move = c("write", "cumsum")) {
  move <- match.arg(move)
  v <- runif(n) + 1
  want <- c(v[[1]] * 10, NA, v[-(1:2)])
  w <- structure(v, unit = "kg")
  here <- environment()
  done <- FALSE
  got <- withCallingHandlers(
    .Call("_pibzolan_calculateLikelihood", rep(1, n), w, 10, c(1L, 1L, integer(n - 2)),
          PACKAGE = "pibzolan"),
    warning = function(cond) {
      if (!done) {
        done <<- TRUE
        if (move == "write") w[1] <<- 0 else cumsum(w)
        rm("v", envir = here)
        gc()
        reused <- rep(-12345, n)
      }
      invokeRestart("muffleWarning")
    }
  )
  list(got = got, want = want, written = w[[1]])
}

test_that("a write to an ALTREP wrapper inside a call frees nothing the call reads", {
  job <- wrapper_payload_freed
  environment(job) <- globalenv()
  got <- in_child(job, scaled(2e6, 1e5))
  expect_identical(got$got, got$want)
  expect_identical(got$written, 0)
})

test_that("a base function that moves an ALTREP argument's data during a call frees nothing read", {
  job <- wrapper_payload_freed
  environment(job) <- globalenv()
  got <- in_child(job, scaled(1e6, 1e5), "cumsum")
  expect_identical(got$got, got$want)
})

# Ways R code runs inside a call, each running write() once, the first time
# it can: a calling handler of the call's warning, and a finalizer run by a
# collection as the call allocates its result. The finalizer's environment
# is let go inside the call, by the binding of .Random.seed that the call's
# random-number scope reads: let go before, it may be collected before the
# call begins, whenever R drops what last reached it.
inside_a_call <- list(
  handler = function(call, write) {
    withCallingHandlers(call(), warning = function(w) {
      write()
      invokeRestart("muffleWarning")
    })
  },
  finalizer = function(call, write) {
    keeper <- new.env()
    reg.finalizer(keeper, function(e) write())
    set.seed(1)
    seed <- .Random.seed
    rm(".Random.seed", envir = globalenv())
    makeActiveBinding(".Random.seed", function(value) {
      if (missing(value)) {
        keeper <<- NULL
        gctorture(TRUE)
      }
      seed
    }, globalenv())
    on.exit({
      gctorture(FALSE)
      rm(".Random.seed", envir = globalenv())
    })
    suppressWarnings(call())
  }
)

test_that("a write to an argument inside a call is not seen by the call", {
  for (way in names(inside_a_call)) {
    nu <- c(1, 2, 3, 4, 5, 6) + 0
    written <- FALSE
    write <- function() {
      if (!written) nu[5] <<- 1000
      written <<- TRUE
    }
    call <- function() {
      .Call("_pibzolan_calculateLikelihood", rep(1, 6), nu, 10, c(1L, 1L, 0L, 0L, 0L, 0L),
            PACKAGE = "pibzolan")
    }
    got <- inside_a_call[[way]](call, write)
    expect_true(written, label = way)
    expect_identical(got, c(10, NA, 3, 4, 5, 6), label = way)
    expect_identical(nu, c(1, 2, 3, 4, 1000, 6), label = way)
  }
})

# Runs in a child R: R code inside a call collects garbage, then fills the
# freed memory with calls holding -12345s. What the call still uses after
# that must be held: a converted argument, read after the first warning's
# handler ran, and the call the warnings name, made once for the first one
# and reached by a later one only through the routine. Nothing protects that
# call between two warnings, where only an event handler run by the
# interrupt poll (a Tcl timer here) can reach it.
collected_inside_a_call <- function(n) {
  refill <- function() {
    gc()
    invisible(lapply(seq_len(2e4), function(i) call("g", rep(-12345, 8))))
  }
  first <- TRUE
  converted <- withCallingHandlers(
    calculateLikelihood(complex(real = 2 * 1:8, imaginary = 0), rep(1, 8), 1,
                        c(0L, 1L, integer(6))),
    warning = function(w) {
      if (first) refill()
      first <<- FALSE
      invokeRestart("muffleWarning")
    }
  )
  calls <- NULL
  if (suppressWarnings(requireNamespace("tcltk", quietly = TRUE))) {
    # the two warnings more than a poll apart
    ind <- integer(n)
    ind[c(2, n)] <- 1L
    calls <- character()
    withCallingHandlers(
      calculateLikelihood(rep(2, n), rep(1, n), 10, ind),
      warning = function(w) {
        calls <<- c(calls, deparse(conditionCall(w)))
        if (length(calls) == 1) tcltk::.Tcl(paste("after 0", tcltk::.Tcl.callback(refill)))
        invokeRestart("muffleWarning")
      }
    )
  }
  list(converted = converted, calls = calls)
}

test_that("a collection inside a call frees nothing the call still uses", {
  job <- collected_inside_a_call
  environment(job) <- globalenv()
  got <- in_child(job, 2^19 + 1)
  expect_identical(got$converted, c(0.5, NA, 1 / (2 * 3:8)))
  skip_if(is.null(got$calls), "no Tcl, whose timers an interrupt poll runs")
  expect_identical(got$calls, rep("calculateLikelihood(rep(2, n), rep(1, n), 10, ind)", 2))
})

# Whether assigning to x[1] in env copies x, as R does when anything else
# holds a reference to it.
copied_on_write <- function(env) {
  tracemem(env$x)
  on.exit(untracemem(env$x))
  length(capture.output(eval(quote(x[1] <- 0), env))) > 0
}

test_that("after a call, however it ends, its arguments are written in place", {
  env <- new.env()
  env$x <- runif(8)
  expect_false(copied_on_write(env))
  # warns, so that each way out of test-jumps.R can leave it
  call <- function() {
    .Call("_pibzolan_calculateLikelihood", env$x, env$x, 1, env$x, PACKAGE = "pibzolan")
  }
  # "on" lets the warnings out, and time limits are for long calls
  ways <- setdiff(names(ways_out), c("on", "timeLimit"))
  for (way in ways) {
    # the warnings that get out muffled, unless R is to make them errors
    withCallingHandlers(
      {
        leave(call, way)
        # a call nested in a handler of another
        leave(call, way, function(w) leave(call, "muffle"))
      },
      warning = function(w) if (getOption("warn") < 2) invokeRestart("muffleWarning")
    )
    expect_false(copied_on_write(env), label = way)
  }
  # a loop that changes x between calls, as a fitting loop does
  for (i in 1:3) {
    calculateStatistics(env$x)
    .Call("_pibzolan_assignAgePen", env$x, env$x, integer(8), PACKAGE = "pibzolan")
    expect_false(copied_on_write(env), label = paste("round", i))
  }
})

test_that("calls nested deeper than the held references' first room leave nothing held", {
  env <- new.env()
  env$x <- c(2, 2)
  # each level holds four arguments, an ALTREP one three times over
  deep <- function(level) {
    if (level == 0) return(NULL)
    withCallingHandlers(
      .Call("_pibzolan_calculateLikelihood", env$x, 1:2, 1, c(1L, 1L), PACKAGE = "pibzolan"),
      warning = function(w) {
        deep(level - 1)
        invokeRestart("muffleWarning")
      }
    )
  }
  expect_identical(deep(40), c(0.5, NA))
  expect_false(copied_on_write(env))
  expect_routines_work()
})

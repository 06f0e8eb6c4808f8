# A call enters Rcpp's random-number scope only where doing so can change
# something: everything a call does to the generator, .Random.seed and its
# binding must be what a scope always entered does. The reference is a
# stand-in for each call, the same value and warnings from plain R, run
# inside such a scope (fixtures/random-scope.c).

# The stand-in for calculateLikelihood(), inside an always-entered scope.
always_scoped <- function(dll) {
  # built now: building it draws random numbers
  force(dll)
  function(...) {
    args <- list(...)
    .Call("in_random_scope", function() {
      r <- do.call(ref_likelihood, args)
      for (w in r$warnings) warning(w, call. = FALSE)
      r$value
    }, PACKAGE = dll)
  }
}

seed_of <- function(...) {
  withr::with_preserve_seed({
    suppressWarnings(set.seed(42, ...))
    get(".Random.seed", globalenv())
  })
}

# state, or what state() makes anew for each call
put_seed <- function(state) {
  function() {
    if (is.function(state)) state <- state()
    if (is.null(state)) {
      rm(".Random.seed", envir = globalenv())
    } else {
      assign(".Random.seed", state, globalenv())
    }
    NULL
  }
}

forget_seed <- function() {
  if (exists(".Random.seed", globalenv(), inherits = FALSE)) {
    if (bindingIsLocked(".Random.seed", globalenv())) {
      unlockBinding(".Random.seed", globalenv())
    }
    rm(".Random.seed", envir = globalenv())
  }
}

# What a call does, run as body(f) with f the routine or its stand-in, after
# setup(), from a known generator: its value or error and warnings, what
# setup's counters counted, .Random.seed after it and the next number drawn.
# Where the scope seeds from the clock (fresh), only the kind and length of
# the seed can agree.
outcome <- function(setup, body, f, fresh = FALSE, lock = FALSE) {
  set.seed(1, kind = "default", normal.kind = "default", sample.kind = "default")
  counts <- setup()
  if (lock) lockBinding(".Random.seed", globalenv())
  on.exit(forget_seed())
  failed <- function(e) paste("error:", conditionMessage(e))
  got <- collect_warnings(tryCatch(body(f), error = failed))
  counted <- if (is.environment(counts)) as.list(counts)
  seed <- if (exists(".Random.seed", globalenv(), inherits = FALSE)) {
    tryCatch(get(".Random.seed", globalenv()), error = failed)
  }
  forget_seed()
  if (is.integer(seed)) assign(".Random.seed", seed, globalenv())
  after <- collect_warnings(tryCatch(runif(1), error = failed))
  if (fresh) {
    seed <- list(type = typeof(seed), length = length(seed), kind = seed[1])
    after$value <- typeof(after$value)
  }
  list(value = got$value, warnings = got$warnings, counted = counted, seed = seed,
       next_draw = after)
}

a_call <- function(f) f(c(2, 4), c(1, 1), c(10, 10), c(0L, 1L))
warns <- function(f) f(c(2, 2), 1, 1, c(0L, 0L))

mt <- seed_of()
lecuyer <- seed_of(kind = "L'Ecuyer-CMRG")
# The first modulus of L'Ecuyer-CMRG, 4294967087, as a 32-bit integer.
lecuyer_m1 <- as.integer(4294967087 - 2^32)

# The states .Random.seed can be in as a call begins: quick where a call
# leaves the scope out, fresh where the scope seeds from the clock.
seeds <- list(
  list(name = "Mersenne-Twister, the defaults", state = mt, quick = TRUE),
  list(name = "L'Ecuyer-CMRG", state = lecuyer, quick = TRUE),
  list(name = "Wichmann-Hill", state = seed_of(kind = "Wichmann-Hill")),
  list(name = "Marsaglia-Multicarry", state = seed_of(kind = "Marsaglia-Multicarry")),
  list(name = "Super-Duper", state = seed_of(kind = "Super-Duper")),
  list(name = "Knuth-TAOCP", state = seed_of(kind = "Knuth-TAOCP")),
  list(name = "Knuth-TAOCP-2002", state = seed_of(kind = "Knuth-TAOCP-2002")),
  list(name = "Box-Muller normals", state = seed_of(normal.kind = "Box-Muller")),
  list(name = "Ahrens-Dieter normals", state = seed_of(normal.kind = "Ahrens-Dieter")),
  list(name = "Kinderman-Ramage normals", state = seed_of(normal.kind = "Kinderman-Ramage")),
  list(name = "buggy Kinderman-Ramage normals", state = replace(mt, 1, 10003L)),
  list(name = "the Rounding sampler", state = seed_of(sample.kind = "Rounding")),
  list(name = "L'Ecuyer-CMRG, its sampler Rounding",
       state = seed_of(kind = "L'Ecuyer-CMRG", sample.kind = "Rounding")),
  list(name = "never seeded", state = NULL, fresh = TRUE, lock = FALSE),
  list(name = "a character vector", state = "junk", fresh = TRUE),
  list(name = "a double vector", state = as.double(mt), fresh = TRUE),
  list(name = "an empty vector", state = integer(), fresh = TRUE),
  list(name = "a kind of NA", state = replace(mt, 1, NA), fresh = TRUE),
  list(name = "one element", state = 10403L, fresh = TRUE),
  list(name = "one element short", state = mt[-626]),
  list(name = "one element long", state = c(mt, 7L)),
  list(name = "a kind out of range", state = replace(mt, 1, 11001L), fresh = TRUE),
  list(name = "a user's generator that is not there", state = replace(mt, 1, 10405L),
       fresh = TRUE),
  list(name = "an unknown generator", state = replace(mt, 1, 10408L), fresh = TRUE),
  list(name = "an unknown normal kind", state = replace(mt, 1, 10603L), fresh = TRUE),
  list(name = "an unknown sample kind", state = replace(mt, 1, 20403L), fresh = TRUE),
  list(name = "a Mersenne-Twister position of 0", state = replace(mt, 2, 0L)),
  list(name = "a negative position", state = replace(mt, 2, -3L)),
  list(name = "a position past the end", state = replace(mt, 2, 1000L), quick = TRUE),
  list(name = "an all-zero state", state = c(10403L, 624L, integer(624)), fresh = TRUE),
  list(name = "an all-zero state but the last", state = c(10403L, 624L, integer(623), 1L),
       quick = TRUE),
  list(name = "L'Ecuyer-CMRG at its first modulus", state = replace(lecuyer, 3, lecuyer_m1),
       fresh = TRUE),
  list(name = "L'Ecuyer-CMRG just below it", state = replace(lecuyer, 3, lecuyer_m1 - 1L),
       quick = TRUE),
  list(name = "L'Ecuyer-CMRG past its second modulus", state = replace(lecuyer, 7, -1L),
       fresh = TRUE),
  list(name = "L'Ecuyer-CMRG, its first half zero", state = replace(lecuyer, 2:4, 0L),
       fresh = TRUE),
  list(name = "L'Ecuyer-CMRG, its second half zero", state = replace(lecuyer, 5:7, 0L),
       quick = TRUE),
  list(name = "with an attribute", state = structure(mt, note = "kept")),
  # unexpanded, so with no data pointer
  list(name = "a compact sequence", state = function() 10403:11028)
)

# Bindings that are not a plain value: R code runs when they are read.
counting <- function(make) {
  function() {
    forget_seed()
    counts <- new.env()
    counts$calls <- 0
    make(counts)
    counts
  }
}
bindings <- list(
  list(name = "an active binding that counts its calls", setup = counting(function(counts) {
    stored <- mt
    makeActiveBinding(".Random.seed", function(v) {
      counts$calls <- counts$calls + 1
      if (!missing(v)) stored <<- v
      stored
    }, globalenv())
  })),
  list(name = "a failing active binding", setup = function() {
    forget_seed()
    makeActiveBinding(".Random.seed", function(v) stop("no seed here"), globalenv())
  }, fresh = TRUE),
  list(name = "a promise", setup = counting(function(counts) {
    delayedAssign(".Random.seed", {
      counts$calls <- counts$calls + 1
      mt
    }, assign.env = globalenv())
  }))
)

test_that("a call does to the generator what the random-number scope does", {
  withr::local_preserve_seed()
  reference <- always_scoped(load_fixture("random-scope.c"))
  cases <- c(
    lapply(seeds, function(s) c(s, setup = put_seed(s$state))),
    lapply(bindings, function(b) c(b, lock = FALSE))
  )
  run <- function(routine, cases, lock = FALSE) {
    lapply(cases, function(case) {
      outcome(case$setup, a_call, routine, isTRUE(case$fresh), lock)
    })
  }
  names <- function(cases) vapply(cases, `[[`, "", "name")
  expect_cases(run(calculateLikelihood, cases), run(reference, cases), names(cases))

  # A locked binding shows which calls leave the scope out: there the call
  # returns its value, where writing the seed back fails.
  lockable <- Filter(function(case) !isFALSE(case$lock), cases)
  want <- Map(function(case, scoped) {
    if (isTRUE(case$quick)) c(0.5, 2.5) else scoped$value
  }, lockable, run(reference, lockable, lock = TRUE))
  got <- lapply(run(calculateLikelihood, lockable, lock = TRUE), `[[`, "value")
  expect_cases(got, want, names(lockable), label = "a locked .Random.seed")
})

test_that("R code inside a call sees and leaves the generator as around the scope", {
  withr::local_preserve_seed()
  reference <- always_scoped(load_fixture("random-scope.c"))
  handled <- function(handler) {
    function(f) {
      withCallingHandlers(warns(f), warning = function(w) {
        handler(f)
        invokeRestart("muffleWarning")
      })
    }
  }
  bodies <- list(
    "two calls" = function(f) list(a_call(f), warns(f)),
    "a handler that draws" = handled(function(f) runif(1)),
    "a handler that reseeds" = handled(function(f) set.seed(7)),
    "a handler that calls a routine" = handled(a_call),
    "a handler that calls a routine that warns" = handled(function(f) suppressWarnings(warns(f))),
    "an error out of a call" = function(f) {
      withr::with_options(list(warn = 2), tryCatch(warns(f), error = conditionMessage))
    },
    "a jump out of a call" = function(f) tryCatch(warns(f), warning = conditionMessage)
  )
  # the quick way, and the scope entered: a kind it does not check, and a
  # state it mends
  states <- list("the defaults" = mt, "Knuth-TAOCP-2002" = seed_of(kind = "Knuth-TAOCP-2002"),
                 "position 0" = replace(mt, 2, 0L))
  grid <- expand.grid(body = names(bodies), state = names(states), stringsAsFactors = FALSE)
  run <- function(routine) {
    Map(function(body, state) outcome(put_seed(states[[state]]), bodies[[body]], routine),
        grid$body, grid$state)
  }
  expect_cases(run(calculateLikelihood), run(reference), paste0(grid$body, ", ", grid$state))
})

test_that("R code inside a quick call that assigns or removes the seed has the last word", {
  withr::local_preserve_seed()
  other <- seed_of(kind = "Wichmann-Hill")
  handlers <- list(
    assigns = function(w) assign(".Random.seed", other, globalenv()),
    removes = function(w) rm(".Random.seed", envir = globalenv())
  )
  got <- lapply(handlers, function(handler) {
    outcome(put_seed(mt), function(f) {
      withCallingHandlers(warns(f), warning = handler)
    }, calculateLikelihood)$seed
  })
  expect_identical(got, list(assigns = other, removes = NULL))
})

test_that("a session's first call seeds its generator, and later calls leave it", {
  withr::local_preserve_seed()
  got <- in_child(function() {
    # nothing to remove in a new R; under memcheck this runs here
    suppressWarnings(rm(".Random.seed", envir = globalenv()))
    calculateStatistics(1:3)
    first <- get(".Random.seed", globalenv())
    calculateStatistics(1:3)
    lockBinding(".Random.seed", globalenv())
    on.exit(unlockBinding(".Random.seed", globalenv()))
    list(kind = first[1], length = length(first),
         left = identical(get(".Random.seed", globalenv()), first),
         locked = calculateStatistics(1:3))
  })
  expect_identical(got, list(kind = 10403L, length = 626L, left = TRUE,
                             locked = c(2, 1, 1, 3)))
})

test_that("future's check of the generator sees what it sees around the scope", {
  skip_if_not_installed("future")
  withr::local_preserve_seed()
  dll <- getLoadedDLLs()[[load_fixture("random-scope.c")]][["path"]]
  got <- in_child(function(dll) {
    dyn.load(dll)
    future::plan("sequential")
    warned <- function(expr, seeded) {
      suppressWarnings(rm(".Random.seed", envir = globalenv()))
      if (seeded) set.seed(1)
      f <- future::future(expr, seed = FALSE, substitute = FALSE)
      w <- character()
      withCallingHandlers(future::value(f), warning = function(c) {
        w <<- c(w, class(c)[1])
        invokeRestart("muffleWarning")
      })
      w
    }
    calls <- list(
      routine = quote(calculateStatistics(1:3)),
      scope = quote(.Call("in_random_scope", function() 1, PACKAGE = "random_scope"))
    )
    lapply(calls, function(call) {
      list(seeded = warned(call, TRUE), unseeded = warned(call, FALSE))
    })
  }, dll)
  expect_identical(got$routine, got$scope)
  expect_length(got$routine$seeded, 0)
  expect_gt(length(got$routine$unseeded), 0)
})

test_that("the quick way is right under gctorture", {
  skip_unless_full_scale()
  withr::local_preserve_seed()
  reference <- always_scoped(load_fixture("random-scope.c"))
  tortured_call <- function(f) {
    gctorture(TRUE)
    on.exit(gctorture(FALSE))
    list(a_call(f), warns(f))
  }
  states <- list(defaults = mt, lecuyer = lecuyer, position0 = replace(mt, 2, 0L))
  run <- function(routine) {
    lapply(states, function(state) outcome(put_seed(state), tortured_call, routine))
  }
  expect_cases(run(calculateLikelihood), run(reference))
})

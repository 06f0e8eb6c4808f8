# What every routine shares: registration, argument conversion and errors.

routines <- list(
  calculateStatistics = list(fun = calculateStatistics, args = list(c(1, 2)),
                             targets = "double"),
  calculateLikelihood = list(fun = calculateLikelihood,
                             args = list(c(1, 2), c(1, 2), c(1, 2), c(0L, 1L)),
                             targets = c("double", "double", "double", "integer")),
  assignAgePen = list(fun = assignAgePen,
                      args = list(c(1, 2), c(1, 2), c(0L, 1L)),
                      targets = c("double", "double", "integer"))
)

test_that("the package registers exactly its three routines, no symbol lookup", {
  calls <- getDLLRegisteredRoutines("pibzolan")$.Call
  args <- vapply(calls, function(r) r$numParameters, integer(1))
  expect_identical(
    args[sort(names(args))],
    c(`_pibzolan_assignAgePen` = 3L, `_pibzolan_calculateLikelihood` = 4L,
      `_pibzolan_calculateStatistics` = 1L)
  )
  for (kind in c(".C", ".Fortran", ".External")) {
    expect_length(getDLLRegisteredRoutines("pibzolan")[[kind]], 0)
  }
  expect_false(getLoadedDLLs()[["pibzolan"]][["dynamicLookup"]])
})

test_that("unconvertible arguments give the frame's error, whatever the position", {
  refused <- list(`NULL` = NULL, character = c("1", "2"), list = list(1, 2))
  for (name in names(routines)) {
    r <- routines[[name]]
    for (position in seq_along(r$args)) {
      for (type in names(refused)) {
        args <- r$args
        args[position] <- list(refused[[type]])
        err <- tryCatch(do.call(r$fun, args), error = identity)
        label <- sprintf("%s argument %d as %s", name, position, type)
        expect_identical(
          conditionMessage(err),
          sprintf("Not compatible with requested type: [type=%s; target=%s].",
                  type, r$targets[[position]]),
          label = label
        )
        expect_identical(
          class(err), c("Rcpp::not_compatible", "C++Error", "error", "condition"),
          label = label
        )
      }
    }
  }
})

test_that("logical, integer, complex and raw values are converted", {
  as_given <- list(
    logical = c(TRUE, FALSE), integer = c(1L, 0L), complex = c(1 + 0i, 0 + 0i),
    raw = as.raw(c(1, 0))
  )
  for (type in names(as_given)) {
    x <- as_given[[type]]
    expect_identical(calculateStatistics(x), c(0.5, sqrt(0.5), 0, 1), label = type)
    expect_identical(calculateLikelihood(c(2, 1), x, x, x), c(0.5, 0), label = type)
    expect_identical(assignAgePen(x, c(7, 8), x), c(7, 0), label = type)
  }
})

test_that("double and logical indicators are converted: truncated, NaN becomes NA", {
  indicators <- list(
    double = list(ind = c(2.7, -0.5, NaN, 0, -3.9), set = c(TRUE, FALSE, TRUE, FALSE, TRUE)),
    logical = list(ind = c(TRUE, FALSE, NA), set = c(TRUE, FALSE, TRUE))
  )
  for (case in indicators) {
    n <- length(case$ind)
    expect_identical(
      calculateLikelihood(rep(2, n), rep(1, n), rep(10, n), case$ind),
      ifelse(case$set, 5, 0.5)
    )
    expect_identical(
      assignAgePen(rep(1.5, n), rep(20.5, n), case$ind),
      ifelse(case$set, 20, 1)
    )
  }
})

test_that("results are new plain double vectors; arguments are left unchanged", {
  x <- c(a = 1.5, b = -2.25, c = 3)
  ind <- c(u = 1L, v = 0L, w = NA)
  attr(x, "extra") <- "kept"
  before <- list(x = unserialize(serialize(x, NULL)),
                 ind = unserialize(serialize(ind, NULL)))
  results <- list(
    calculateStatistics(x),
    calculateLikelihood(x, x, x, ind),
    assignAgePen(x, x, ind)
  )
  for (r in results) {
    expect_type(r, "double")
    expect_null(attributes(r))
  }
  expect_identical(x, before$x)
  expect_identical(ind, before$ind)
})

# Calls fun 200 times under options(warn = 2), each time expecting an error
# matching message, and checks that the memory in use grew by under limit Mb.
expect_errors_leak_nothing <- function(fun, message, limit = 20) {
  as_error <- function() {
    op <- options(warn = 2)
    on.exit(options(op))
    err <- tryCatch(fun(), error = identity)
    expect_match(conditionMessage(err), message)
  }
  as_error()
  before <- memory_in_use()
  for (i in 1:200) as_error()
  expect_lt(memory_in_use() - before, limit)
}

test_that("warnings from converting arguments leak nothing when they jump out", {
  skip_unless_full_scale()
  n <- 1e5
  den <- complex(real = runif(n), imaginary = 1)
  num <- runif(n)
  ind <- as.double(rep(1, n))
  # a leak would keep the converted indicator, 0.4 Mb a call
  expect_errors_leak_nothing(
    function() calculateLikelihood(den, num, num, ind),
    "imaginary parts discarded in coercion"
  )
  # a complex argument converted, then a later one's conversion jumps: a
  # leak would keep the converted denominator, 0.8 Mb a call
  real_den <- complex(real = runif(n), imaginary = 0)
  expect_errors_leak_nothing(
    function() calculateLikelihood(real_den, num, num, complex(real = 1, imaginary = 1)),
    "imaginary parts discarded in coercion"
  )
  # a double indicator read in place warns from inside the kernel; a leak
  # would keep the result, 0.8 Mb a call
  outside <- c(rep(1, n - 1), 3e9)
  expect_errors_leak_nothing(
    function() calculateLikelihood(num, num, num, outside),
    "NAs introduced by coercion to integer range"
  )
})

test_that("a double indicator out of range warns, wherever it lies", {
  # read in the first chunk, in a later one, just past the elements used or
  # further on
  for (ind in list(1e10, c(numeric(599), 3e9), c(0, 3e9), c(0, 0, -3e9))) {
    expect_identical(
      tryCatch(calculateLikelihood(1, 1, 1, ind), warning = conditionMessage),
      "NAs introduced by coercion to integer range"
    )
    expect_identical(
      tryCatch(assignAgePen(1, 1, ind), warning = conditionMessage),
      "NAs introduced by coercion to integer range"
    )
  }
})

test_that("nothing of a call stays reachable once it returns, on any path", {
  n <- 1e6
  x <- runif(n)
  ind <- integer(n)
  # the result, once dropped (7.6 Mb)
  before <- memory_in_use()
  r <- calculateLikelihood(x, x, x, ind)
  rm(r)
  expect_lt(memory_in_use() - before, 4)
  # a handler that exits: what it returns to holds the warning, whose call
  # holds the arguments themselves (12 Mb of them new)
  held <- list(c(x, 1), x, x, c(ind, 0L))
  w <- tryCatch(do.call(calculateLikelihood, held), warning = identity)
  expect_identical(conditionMessage(w), oob(n, n))
  rm(w)
  before <- memory_in_use()
  rm(held)
  expect_gt(before - memory_in_use(), 10)
})

test_that("a result too large for memory is a clean error that leaks nothing", {
  skip_if(.Machine$sizeof.pointer < 8, "vectors cannot be that long")
  # each failed allocation collects garbage in full first
  skip_unless_full_scale()
  huge <- 1:1e15 # a compact sequence: its elements are never stored
  x <- runif(1e5)
  ind <- integer(1e5)
  calls <- list(
    function() calculateStatistics(numeric(0)) + calculateLikelihood(huge, x, x, ind),
    function() assignAgePen(huge, x, ind)
  )
  for (call in calls) {
    err <- tryCatch(call(), error = identity)
    expect_match(conditionMessage(err), "cannot allocate vector of size")
  }
  before <- memory_in_use()
  for (i in 1:20) for (call in calls) try(call(), silent = TRUE)
  # a leak would keep the other arguments, 2.4 Mb a call
  expect_lt(memory_in_use() - before, 5)
})

test_that("compact sequences are read where they are, never expanded", {
  huge <- if (.Machine$sizeof.pointer < 8) 1:2e9 else 1:1e15
  expect_identical(calculateLikelihood(c(2, 4), huge, c(10, 10), c(0L, 1L)), c(0.5, 5))
  expect_identical(assignAgePen(c(1.5, 2.5), huge, 1:2), c(1, 2))
  x <- 1:1e6
  expect_identical(calculateStatistics(x), calculateStatistics(as.double(x)))
  # element by element past the shortest vector, and as indicators
  expect_identical(calculateLikelihood(c(2, 2, 4), 1:3, 10, c(0L, 0L, 0L)), c(0.5, 1, 0.75))
  expect_identical(calculateLikelihood(c(2, 2, 4), huge, 10, c(0L, 0L, 0L)), c(0.5, 1, 0.75))
  expect_identical(calculateLikelihood(c(2, 2, 4), c(1, 1, 1), c(10, 10, 10), 0:2),
                   c(0.5, 5, 2.5))
  expect_identical(calculateLikelihood(c(2, 2, 4), c(1, 1, 1), c(10, 10, 10), as.double(0:2)),
                   c(0.5, 5, 2.5))
  expect_identical(assignAgePen(c(1.5, 2.5, 3.5), c(7, 8), 2:0), c(7, 8, 3))
})

test_that("a locked .Random.seed is an ordinary error that leaks nothing", {
  x <- runif(1e6)
  ind <- integer(1e6)
  seed <- get(".Random.seed", globalenv())
  lockBinding(".Random.seed", globalenv())
  on.exit(unlockBinding(".Random.seed", globalenv()))
  failing <- function() calculateLikelihood(x, x, x, ind)
  err <- tryCatch(failing(), error = identity)
  expect_identical(
    conditionMessage(err), "cannot change value of locked binding for '.Random.seed'"
  )
  before <- memory_in_use()
  for (i in 1:20) try(failing(), silent = TRUE)
  # a leak would keep the result, 7.6 Mb a call
  expect_lt(memory_in_use() - before, 10)
  expect_identical(get(".Random.seed", globalenv()), seed)
  # a warning turned into an error is the error that reaches R
  op <- options(warn = 2)
  on.exit(options(op), add = TRUE)
  err <- tryCatch(calculateLikelihood(c(2, 2), 1, 1, c(0L, 0L)), error = conditionMessage)
  expect_identical(err, paste("(converted from warning)", oob(1, 1)))
})

test_that("a .Random.seed R refuses warns on entry, and a jump then leaks nothing", {
  seed <- get(".Random.seed", globalenv())
  on.exit(assign(".Random.seed", seed, globalenv()))
  x <- complex(real = runif(1e5), imaginary = 0)
  assign(".Random.seed", "junk", globalenv())
  escape <- function() tryCatch(calculateStatistics(x), warning = conditionMessage)
  expect_match(escape(), "'.Random.seed' is not an integer vector")
  before <- memory_in_use()
  for (i in 1:50) escape()
  # a leak would keep the converted argument, 0.8 Mb a call
  expect_lt(memory_in_use() - before, 10)
})

test_that("only large results are given huge pages, so mappings do not pile up", {
  skip_if_not(file.exists("/proc/self/maps"))
  x <- runif(5000)
  ind <- integer(5000)
  mappings <- function() length(readLines("/proc/self/maps"))
  calculateLikelihood(x, x, x, ind)
  before <- mappings()
  for (i in 1:500) calculateLikelihood(x, x, x, ind)
  # advice on each result would split off two mappings a call
  expect_lt(mappings() - before, 50)
})

test_that("the routines leave the random-number stream as it was", {
  set.seed(42)
  want <- runif(3)
  set.seed(42)
  calculateStatistics(1:3)
  calculateLikelihood(1, 1, 1, 1L)
  assignAgePen(1, 1, 0L)
  expect_identical(runif(3), want)
})

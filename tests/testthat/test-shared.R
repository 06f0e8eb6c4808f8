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

# What the frame refuses: each value with the message it gives for a target
# type. Besides the types that hold no numbers, the classes whose storage
# does not hold their values: 64-bit integers in the bits of doubles, bits
# packed into an integer, level codes; built by hand, as their packages
# build them.
refused <- list(
  `NULL` = list(value = NULL),
  character = list(value = c("1", "2")),
  list = list(value = list(1, 2)),
  integer64 = list(value = structure(4.94065645841247e-324, class = "integer64"),
                   how = c(double = "as.double()", integer = "as.integer()")),
  bit = list(value = structure(45L, class = "bit", vmode = "boolean"),
             how = c(double = "as.logical()", integer = "as.logical()")),
  factor = list(value = factor(c("0", "1")),
                how = c(double = "as.double(as.character())",
                        integer = "as.integer(as.character())"))
)

refusal <- function(type, target) {
  message <- sprintf("Not compatible with requested type: [type=%s; target=%s].", type, target)
  how <- refused[[type]]$how
  if (is.null(how)) message else paste0(message, " Convert it with ", how[[target]], " first.")
}

test_that("what cannot be read as numbers is refused with the frame's error, in any position", {
  for (name in names(routines)) {
    r <- routines[[name]]
    for (position in seq_along(r$args)) {
      for (type in names(refused)) {
        args <- r$args
        args[position] <- list(refused[[type]]$value)
        err <- tryCatch(do.call(r$fun, args), error = identity)
        label <- sprintf("%s argument %d as %s", name, position, type)
        expect_identical(conditionMessage(err), refusal(type, r$targets[[position]]),
                         label = label)
        expect_identical(
          class(err), c("Rcpp::not_compatible", "C++Error", "error", "condition"),
          label = label
        )
      }
    }
  }
})

test_that("dates, times, difftimes and S4 numbers are read as the numbers they store", {
  day <- as.Date("2024-06-01")
  at <- as.POSIXct("2024-06-01 12:00:00", tz = "UTC")
  ages <- methods::setClass("Ages", contains = "numeric", where = new.env())
  stored <- list(
    Date = day + 0:2, POSIXct = at + c(0, 30, 90),
    difftime = as.difftime(c(1, 2, 4), units = "days"),
    S4 = ages(c(1, 2, 4))
  )
  for (class in names(stored)) {
    x <- stored[[class]]
    plain <- as.vector(unclass(x))
    expect_identical(calculateStatistics(x), calculateStatistics(plain), label = class)
    expect_identical(calculateLikelihood(x, x, x, c(0L, 1L, 0L)), c(1, plain[[2]], 1),
                     label = class)
    expect_identical(assignAgePen(x, plain, c(0L, 0L, 0L)), floor(plain), label = class)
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

test_that("warnings from converting arguments leak nothing when they jump out", {
  n <- 1e5
  den <- complex(real = runif(n), imaginary = 1)
  num <- runif(n)
  real_den <- complex(real = runif(n), imaginary = 0)
  outside <- c(rep(1, n - 1), 3e9)
  cases <- list(
    # a leak would keep the converted indicator, 0.4 Mb a call
    converted_indicator = list(
      call = function() calculateLikelihood(den, num, num, as.double(rep(1, n))),
      message = "imaginary parts discarded in coercion"
    ),
    # a complex argument converted, then a later one's conversion jumps: a
    # leak would keep the converted denominator, 0.8 Mb a call
    later_conversion = list(
      call = function() calculateLikelihood(real_den, num, num, complex(real = 1, imaginary = 1)),
      message = "imaginary parts discarded in coercion"
    ),
    # a double indicator read in place warns from inside the kernel; a leak
    # would keep the result, 0.8 Mb a call
    from_kernel = list(
      call = function() calculateLikelihood(num, num, num, outside),
      message = "NAs introduced by coercion to integer range"
    )
  )
  # each warning turned into an error, which jumps
  withr::local_options(warn = 2)
  as_error <- lapply(cases, function(case) {
    function() tryCatch(case$call(), error = conditionMessage)
  })
  expect_identical(
    lapply(as_error, function(call) call()),
    lapply(cases, function(case) paste("(converted from warning)", case$message))
  )
  expect_calls_keep_nothing(as_error)
})

test_that("a length lookup that fails leaks nothing converted before it", {
  failing <- function() .Call("failing_vector", PACKAGE = load_fixture("failing-length"))
  converted <- complex(real = runif(scaled(1e5, 1e3)), imaginary = 0)
  # a leak would keep the converted denominator, 0.8 Mb a call
  calls <- list(
    numerator = function() {
      tryCatch(calculateLikelihood(converted, failing(), 1, integer(10)), error = conditionMessage)
    },
    indicator = function() {
      tryCatch(assignAgePen(converted, converted, failing()), error = conditionMessage)
    }
  )
  for (call in calls) expect_identical(call(), "length lookup failed")
  expect_calls_keep_nothing(calls)
  expect_routines_work()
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
  # the result, once dropped: a million Vcells, where R's own use moves by
  # a few dozen cells
  before <- cells_in_use()
  r <- calculateLikelihood(x, x, x, ind)
  rm(r)
  grown <- cells_in_use() - before
  expect_lt(grown[["Vcells"]], n / 10)
  expect_lt(grown[["Ncells"]], 1000)
  # a handler that exits: what it returns to holds the warning, whose call
  # holds the arguments themselves, a million and a half Vcells of them new
  held <- list(c(x, 1), x, x, c(ind, 0L))
  w <- tryCatch(do.call(calculateLikelihood, held), warning = identity)
  expect_identical(conditionMessage(w), oob(n, n))
  rm(w)
  before <- cells_in_use()
  rm(held)
  expect_gt(before[["Vcells"]] - cells_in_use()[["Vcells"]], 0.9 * 1.5e6)
})

test_that("a result too large for memory is a clean error that leaks nothing", {
  skip_if(.Machine$sizeof.pointer < 8, "vectors cannot be that long")
  # each failed allocation collects garbage in full first
  skip_unless_full_scale()
  huge <- 1:1e15 # a compact sequence: its elements are never stored
  x <- runif(1e5)
  ind <- integer(1e5)
  calls <- list(
    likelihood = function() calculateStatistics(numeric(0)) + calculateLikelihood(huge, x, x, ind),
    age = function() assignAgePen(huge, x, ind)
  )
  failing <- lapply(calls, function(call) function() tryCatch(call(), error = conditionMessage))
  for (call in failing) expect_match(call(), "^cannot allocate vector of size")
  # a leak would keep the other arguments, 2.4 Mb a call
  expect_calls_keep_nothing(failing)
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
  withr::local_seed(7)
  x <- runif(1e6)
  ind <- integer(1e6)
  seed <- get(".Random.seed", globalenv())
  lockBinding(".Random.seed", globalenv())
  withr::defer(unlockBinding(".Random.seed", globalenv()))
  failing <- function() tryCatch(calculateLikelihood(x, x, x, ind), error = conditionMessage)
  expect_identical(failing(), "cannot change value of locked binding for '.Random.seed'")
  # a leak would keep the result, 7.6 Mb a call
  expect_calls_keep_nothing(list(locked_seed = failing))
  expect_identical(get(".Random.seed", globalenv()), seed)
  # a warning turned into an error is the error that reaches R
  withr::local_options(warn = 2)
  err <- tryCatch(calculateLikelihood(c(2, 2), 1, 1, c(0L, 0L)), error = conditionMessage)
  expect_identical(err, paste("(converted from warning)", oob(1, 1)))
})

test_that("a .Random.seed R refuses warns on entry, and a jump then leaks nothing", {
  withr::local_seed(7)
  x <- complex(real = runif(1e5), imaginary = 0)
  seed <- get(".Random.seed", globalenv())
  assign(".Random.seed", "junk", globalenv())
  # put back before local_seed() restores the seed, which reads it first
  withr::defer(assign(".Random.seed", seed, globalenv()))
  escape <- function() tryCatch(calculateStatistics(x), warning = conditionMessage)
  expect_identical(
    escape(),
    "'.Random.seed' is not an integer vector but of type 'character', so ignored"
  )
  # a leak would keep the converted argument, 0.8 Mb a call
  expect_calls_keep_nothing(list(refused_seed = escape))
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
  want <- withr::with_seed(42, runif(3))
  got <- withr::with_seed(42, {
    calculateStatistics(1:3)
    calculateLikelihood(1, 1, 1, 1L)
    assignAgePen(1, 1, 0L)
    runif(3)
  })
  expect_identical(got, want)
})

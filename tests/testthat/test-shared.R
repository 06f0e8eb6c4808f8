# What every routine shares: registration, argument conversion and errors.

test_that("the package registers exactly its routines, no symbol lookup", {
  calls <- getDLLRegisteredRoutines("pibzolan")$.Call
  args <- vapply(calls, function(r) r$numParameters, integer(1))
  want <- vapply(routines, function(r) length(r$targets), integer(1))
  names(want) <- paste0("_pibzolan_", names(want))
  expect_identical(args[sort(names(args))], want[sort(names(want))])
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
    for (position in seq_along(r$targets)) {
      for (type in names(refused)) {
        args <- plain_args(r)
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

# Classes of other packages whose storage does not hold their values,
# built as those packages store them, each with the class the error names
# and how it says to convert, for a double and an integer target. S4
# classes are refused by their ancestry, as R's inherits() sees it.
stored_otherwise <- local({
  where <- new.env()
  methods::setOldClass("integer64", where = where)
  methods::setClass("Timespan", representation("VIRTUAL"), where = where)
  nanotime <- methods::setClass("nanotime", contains = "integer64", where = where)
  nanoduration <- methods::setClass("nanoduration", contains = "integer64", where = where)
  on64 <- methods::setClass("On64", contains = "integer64", where = where)
  levels <- methods::setClass("Levels", contains = "factor", where = where)
  period <- methods::setClass("Period", contains = c("Timespan", "numeric"),
                              slots = c(year = "numeric", month = "numeric", day = "numeric",
                                        hour = "numeric", minute = "numeric"),
                              where = where)
  # nanotime packs a period's months, days and nanoseconds, and an
  # interval's ends, into complex numbers
  nanoperiod <- methods::setClass("nanoperiod", contains = "complex", where = where)
  nanoival <- methods::setClass("nanoival", contains = "complex", where = where)
  bits <- structure(c(5e-323, 1e-322), class = "integer64")
  as_double <- c(double = "as.double()", integer = "as.integer()")
  as_logical <- c(double = "as.logical()", integer = "as.logical()")
  list(
    nanotime = list(value = nanotime(bits), named = "integer64", how = as_double),
    nanoduration = list(value = nanoduration(bits), named = "integer64", how = as_double),
    S4_on_integer64 = list(value = on64(bits), named = "integer64", how = as_double),
    nanoperiod = list(
      value = nanoperiod(complex(real = 4.2e-314, imaginary = 0)), named = "nanoperiod",
      how = c(double = paste("nanotime::nanoperiod.month(), nanotime::nanoperiod.day() or",
                             "as.double(nanotime::nanoperiod.nanoduration())"),
              integer = "nanotime::nanoperiod.month() or nanotime::nanoperiod.day()")
    ),
    nanoival = list(
      value = nanoival(complex(real = 6.1e-314, imaginary = 4.1e-144)), named = "nanoival",
      how = c(double = "as.double(nanotime::nanoival.end() - nanotime::nanoival.start())",
              integer = "as.integer(nanotime::nanoival.end() - nanotime::nanoival.start())")
    ),
    S4_on_factor = list(value = levels(factor(c("10", "20"))), named = "factor",
                        how = c(double = "as.double(as.character())",
                                integer = "as.integer(as.character())")),
    bigz = list(value = structure(as.raw(c(2, 0, 0, 0, 1, 0, 0, 0)), class = "bigz"),
                named = "bigz", how = as_double),
    bigq = list(value = structure(as.raw(c(1, 0, 0, 0, 1, 0, 0, 0)), class = "bigq"),
                named = "bigq", how = as_double),
    bitwhich = list(value = structure(c(2L, 4L), maxindex = 5L, poslength = 2L,
                                      class = c("bitwhich", "booltype")),
                    named = "bitwhich", how = as_logical),
    ri = list(value = structure(c(1L, 3L, 10L), class = c("ri", "booltype")), named = "ri",
              how = as_logical),
    Period = list(value = period(c(3, 7), year = c(10, 20), month = c(0, 1), day = c(0, 0),
                                 hour = c(0, 0), minute = c(0, 0)),
                  named = "Period",
                  how = c(double = "lubridate::time_length()",
                          integer = "lubridate::time_length()"))
  )
})

test_that("classes of other packages stored otherwise are refused, S4 ones by ancestry", {
  for (name in names(routines)) {
    r <- routines[[name]]
    for (position in seq_along(r$targets)) {
      for (class in names(stored_otherwise)) {
        case <- stored_otherwise[[class]]
        args <- plain_args(r)
        args[position] <- list(case$value)
        err <- tryCatch(do.call(r$fun, args), error = identity)
        target <- r$targets[[position]]
        label <- sprintf("%s argument %d as %s", name, position, class)
        expect_identical(conditionMessage(err), sprintf(
          "Not compatible with requested type: [type=%s; target=%s]. Convert it with %s first.",
          case$named, target, case$how[[target]]
        ), label = label)
        expect_identical(
          class(err), c("Rcpp::not_compatible", "C++Error", "error", "condition"),
          label = label
        )
      }
    }
  }
})

test_that("classes of other packages that store their values are read as stored", {
  where <- new.env()
  methods::setClass("Timespan", representation("VIRTUAL"), where = where)
  duration <- methods::setClass("Duration", contains = c("Timespan", "numeric"), where = where)
  interval <- methods::setClass("Interval", contains = c("Timespan", "numeric"),
                                slots = c(start = "POSIXct", tzone = "character"), where = where)
  ages <- methods::setClass("Ages", contains = "numeric", where = where)
  v <- c(2, 3, 7)
  at <- as.POSIXct(v, origin = "1970-01-01", tz = "UTC")
  stored <- list(
    hms = structure(v, units = "secs", class = c("hms", "difftime")),
    units = structure(v, units = structure(list(numerator = "m", denominator = character()),
                                           class = "symbolic_units"),
                      class = "units"),
    haven_labelled = structure(v, labels = c(low = 2), class = c("haven_labelled", "vctrs_vctr",
                                                                 "double")),
    IDate = structure(as.integer(v), class = c("IDate", "Date")),
    ITime = structure(as.integer(v), class = "ITime"),
    yearmon = structure(v, class = "yearmon"),
    POSIXct = at,
    difftime = as.difftime(v, units = "days"),
    Duration = duration(v),
    Interval = interval(v, start = at, tzone = "UTC"),
    S4_numeric = ages(v)
  )
  want <- calculateStatistics(v)
  for (class in names(stored)) {
    x <- stored[[class]]
    expect_identical(calculateStatistics(x), want, label = class)
    expect_identical(calculateLikelihood(x, x, x, c(0L, 1L, 0L)), c(1, 3, 1), label = class)
    expect_identical(assignAgePen(x, v, x), v, label = class)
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
  failing <- function() .Call("failing_vector", PACKAGE = load_fixture("failing-length.c"))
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

test_that("a double indicator warns just where R's conversion to integer does", {
  # the ends of the integer range, and just past them; read two lanes at a
  # time, one by one, or only looked at, past the elements used
  ends <- list(
    inside = c(2147483647, -2147483647, 2147483647.9, -2147483647.9),
    outside = c(2147483648, -2147483648, 2147483647, 0)
  )
  placed <- list(
    lanes = function(v) list(n = 4, ind = v),
    one_by_one = function(v) list(n = 6, ind = c(0, 0, 0, 0, v[1:2])),
    past_the_end = function(v) list(n = 1, ind = c(0, v))
  )
  cases <- list()
  for (end in names(ends)) {
    for (place in names(placed)) {
      cases[[paste(end, place)]] <- placed[[place]](ends[[end]])
    }
  }
  # each routine given the indicator as it is, then as R converts it
  both <- function(n, ind) {
    list(likelihood = collect_warnings(calculateLikelihood(rep(2, n), rep(1, n), rep(10, n), ind)),
         age = collect_warnings(assignAgePen(rep(1.5, n), rep(7.5, n), ind)))
  }
  expect_cases(
    lapply(cases, function(case) both(case$n, case$ind)),
    lapply(cases, function(case) {
      converted <- collect_warnings(as.integer(case$ind))
      lapply(both(case$n, converted$value), function(got) {
        list(value = got$value, warnings = c(converted$warnings, got$warnings))
      })
    })
  )
})

test_that("complex arguments warn as R's conversion to their type does", {
  # an indicator becomes integers: out of range, R says so and not that the
  # imaginary part was dropped; the other arguments become doubles
  cases <- list(
    indicator = list(
      call = function() calculateLikelihood(2, 1, 10, complex(real = 3e9, imaginary = 1)),
      value = 5, warnings = "NAs introduced by coercion to integer range"
    ),
    age_indicator = list(
      call = function() assignAgePen(1.5, 7.5, complex(real = -3e9, imaginary = 1)),
      value = 7, warnings = "NAs introduced by coercion to integer range"
    ),
    in_order = list(
      call = function() {
        calculateLikelihood(complex(real = 2, imaginary = 1), 1, 10,
                            complex(real = 3e9, imaginary = 1))
      },
      value = 5,
      warnings = c("imaginary parts discarded in coercion",
                   "NAs introduced by coercion to integer range")
    )
  )
  expect_cases(
    lapply(cases, function(case) collect_warnings(case$call())),
    lapply(cases, function(case) list(value = case$value, warnings = case$warnings))
  )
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
  huge <- 1:1e15 # a compact sequence: its elements are never stored
  x <- runif(1e5)
  ind <- integer(1e5)
  converted <- complex(real = x, imaginary = 0)
  # a converted argument: a leak would keep it, 0.8 Mb a call; each failed
  # allocation collects garbage in full first, so a few rounds only here
  converted_fails <- function() {
    tryCatch(calculateLikelihood(huge, converted, x, ind), error = conditionMessage)
  }
  expect_match(converted_fails(), "^cannot allocate vector of size")
  expect_calls_keep_nothing(list(converted = converted_fails), rounds = 3, warm = 1)
  skip_unless_full_scale()
  calls <- list(
    likelihood = function() calculateStatistics(numeric(0)) + calculateLikelihood(huge, x, x, ind),
    age = function() assignAgePen(huge, x, ind)
  )
  failing <- lapply(calls, function(call) function() tryCatch(call(), error = conditionMessage))
  for (call in failing) expect_match(call(), "^cannot allocate vector of size")
  # a leak would keep the other arguments, 2.4 Mb a call
  expect_calls_keep_nothing(failing)
})

test_that("a read past the end of a long vector names its index and size in full", {
  # 8 digits each: the longest text an index this side of 2^31 gives with
  # its size. Compact sequences: only the results take memory, 80 Mb each.
  n <- 1e7L
  long <- 1:(n + 1L)
  calls <- list(
    likelihood = function() calculateLikelihood(long, 1:n, long, long),
    age = function() assignAgePen(long, 1:n, long)
  )
  expect_cases(
    lapply(calls, function(call) {
      got <- collect_warnings(call())
      list(last = got$value[n + 1], warnings = got$warnings)
    }),
    lapply(calls, function(call) list(last = NA_real_, warnings = oob(n, n)))
  )
})

test_that("the warning of a read past the end writes any index and size in full", {
  # a vector's length is 32 bits wide there, as R_xlen_t is
  skip_if(.Machine$sizeof.pointer < 8, "vectors cannot be that long")
  dll <- load_fixture("bounds-text.cpp", include = package_sources())
  # past 32 bits, and the longest a vector's length can be written
  for (at in list(c(2^31, 2^31), c(2^31 + 1, 2^31 - 1), c(2^52 - 1, 2^52 - 2))) {
    expect_identical(
      .Call("bounds_text", at[[1]], at[[2]], PACKAGE = dll),
      oob(at[[1]], at[[2]])
    )
  }
})

test_that("a read past the end at an index of 2^31 names it in full", {
  skip_if(.Machine$sizeof.pointer < 8, "vectors cannot be that long")
  # a result of 2^31 + 1 elements, written in seconds: 16 Gb, which only a
  # machine with room for it and the rest of a test run can spare
  skip_unless_full_scale()
  available <- function() {
    info <- if (file.exists("/proc/meminfo")) readLines("/proc/meminfo") else character()
    kb <- as.numeric(sub("\\D*(\\d+).*", "\\1", grep("^MemAvailable:", info, value = TRUE)))
    if (length(kb) == 1) kb * 1024 else 0
  }
  skip_if(available() < 40 * 2^30, "less than 40 Gb of memory available, as /proc/meminfo says")
  n <- 2^31
  long <- 1:(n + 1)
  got <- collect_warnings(calculateLikelihood(long, 1:n, long, long))
  expect_identical(got$value[n + 1], NA_real_)
  expect_identical(got$warnings,
                   "subscript out of bounds (index 2147483648 >= vector size 2147483648)")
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

test_that("a locked .Random.seed the scope writes back is an ordinary error that leaks nothing", {
  # a generator whose state a call does not check, so it enters the scope
  withr::local_seed(7, .rng_kind = "Knuth-TAOCP-2002")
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
  skip_if_not(file.exists("/proc/self/maps"), "no /proc/self/maps: not Linux")
  mappings <- function() length(readLines("/proc/self/maps"))
  # results of 40 Kb and 320 Kb, below the 4 Mb from which advice is asked;
  # kept, so that each lies in memory of its own, 160 Mb in all at most
  for (n in c(5000, 40000)) {
    x <- runif(n)
    ind <- integer(n)
    calculateLikelihood(x, x, x, ind)
    kept <- vector("list", 500)
    before <- mappings()
    for (i in 1:500) kept[[i]] <- calculateLikelihood(x, x, x, ind)
    # advice on each result would split off two mappings a call
    expect_lt(mappings() - before, 50, label = sprintf("new mappings, results of %d", n))
    rm(kept)
  }
})

test_that("results of 4 Mb and more are given huge pages, all of them", {
  skip_if_not(file.exists("/proc/self/smaps"), "no /proc/self/smaps: not Linux")
  skip_if_not(dir.exists("/sys/kernel/mm/transparent_hugepage"),
              "the kernel has no transparent huge pages")
  skip_if_not(capabilities("profmem"), "tracemem() gives no addresses")
  # The flags of the mapping that holds address `at`, and its resident size.
  mapping <- function(at) {
    lines <- readLines("/proc/self/smaps")
    starts <- grep("^[0-9a-f]+-[0-9a-f]+ ", lines)
    bounds <- strsplit(sub(" .*", "", lines[starts]), "-", fixed = TRUE)
    from <- as.numeric(paste0("0x", vapply(bounds, `[`, "", 1)))
    to <- as.numeric(paste0("0x", vapply(bounds, `[`, "", 2)))
    k <- which(from <= at & at < to)
    own <- lines[starts[k]:(c(starts, length(lines) + 1)[k + 1] - 1)]
    field <- function(name) sub("^[^:]*: *", "", grep(paste0("^", name, ":"), own, value = TRUE))
    list(flags = strsplit(field("VmFlags"), " ")[[1]], rss = field("Rss"))
  }
  # Whether huge pages were asked for at a result's first, middle and last
  # whole page.
  advised <- function(x) {
    address <- as.numeric(sub("^<(.*)>$", "\\1", tracemem(x)))
    untracemem(x)
    at <- address + c(2 * 4096, length(x) * 4, length(x) * 8 - 2 * 4096)
    maps <- lapply(at, mapping)
    skip_if(maps[[2]]$rss == "0 kB", "/proc/self/smaps shows no resident pages: an emulator's")
    vapply(maps, function(m) "hg" %in% m$flags, NA)
  }
  # 4 Mb exactly, and 32 Mb; compact sequences, so only the results take memory
  for (n in c(2^19, 2^22)) {
    long <- seq_len(n)
    results <- list(likelihood = calculateLikelihood(long, long, long, long),
                    age = assignAgePen(long, long, long))
    for (name in names(results)) {
      expect_identical(advised(results[[name]]), rep(TRUE, 3), label = sprintf(
        "%s of %d elements: huge pages at its first, middle and last page", name, n
      ))
    }
  }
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

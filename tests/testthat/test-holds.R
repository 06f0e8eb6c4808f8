# What a call holds, however it ends: a jump that no unwind protection
# sees, an argument given in several positions, ALTREP data that R code
# moves while the call reads it.

# Runs in a child R, which R's own failures may leave unusable. Each
# argument carries an environment whose finalizer counts in fin: once the
# caller drops the arguments after a call that failed, all of them are
# collected. fill(dll, free, entry, args) calls a routine's entry with
# `free` of some resource left; frees are the cases to run, or NULL to find
# for each routine the least free that it succeeds with and run the cases
# around it (every case tried on the way counts too). Gives per case the
# error or value, whether all arguments were collected and what was
# printed, and the samples' results after all that.
jumped_calls <- function(path, frees, fill, samples, collect, names = NULL) {
  dll <- if (is.null(path)) NULL else dyn.load(path)[["name"]]
  fin <- 0
  tag <- function(v) {
    e <- new.env()
    reg.finalizer(e, function(e) fin <<- fin + 1)
    structure(v, tag = e)
  }
  routines <- list(
    calculateStatistics = function() list(tag(c(2, 4))),
    calculateLikelihood = function() list(tag(c(2, 4)), tag(c(1, 1)), tag(c(5, 5)), tag(c(0L, 1L))),
    assignAgePen = function() list(tag(c(2.5, 4.5)), tag(c(7, 8)), tag(c(0L, 1L)))
  )
  if (!is.null(names)) routines <- routines[names]
  # makes what a first call makes once
  invisible(calculateLikelihood(c(2, 4), c(1, 1), c(5, 5), c(0L, 1L)))
  cases <- list()
  for (name in names(routines)) {
    entry <- getNativeSymbolInfo(paste0("_pibzolan_", name), "pibzolan")$address
    run <- function(free) {
      fin <<- 0
      args <- routines[[name]]()
      printed <- utils::capture.output(type = "message", {
        got <- tryCatch(fill(dll, free, entry, args), error = conditionMessage)
      })
      n <- length(args)
      rm(args)
      gc()
      gc()
      cases[[sprintf("%s, %d free", name, free)]] <<- list(
        got = if (is.character(got)) got else "a value", collected = fin == n, printed = printed
      )
      !is.character(got)
    }
    if (is.null(frees)) {
      least <- least_success(run)
      for (free in seq(max(0, least - 6), least + 1)) run(free)
    } else {
      for (free in frees) run(free)
    }
  }
  list(cases = cases, after = lapply(samples, function(s) collect(do.call(s$routine, s$args))))
}

# The least free that run(free) succeeds with, by doubling, then halving.
least_success <- function(run) {
  low <- 0
  high <- 1
  while (!run(high) && high < 4096) {
    low <- high
    high <- 2 * high
  }
  while (high - low > 1) {
    mid <- (low + high) %/% 2
    if (run(mid)) high <- mid else low <- mid
  }
  high
}

in_globalenv <- function(f) {
  environment(f) <- globalenv()
  f
}

# That every case let go of its arguments and printed nothing, and that
# some failed with the error wanted and others returned.
expect_nothing_held <- function(got, error) {
  for (case in names(got$cases)) {
    expect_true(got$cases[[case]]$collected, label = paste(case, "collected"))
    expect_identical(got$cases[[case]]$printed, character(), label = case)
  }
  outcomes <- unique(vapply(got$cases, `[[`, "", "got"))
  # R 4.5 and later name the limit reached
  outcomes <- unique(sub(
    "^cons memory limit of [0-9]+ nodes reached, see mem.maxNSize\\(\\)$",
    "cons memory exhausted (limit reached?)", outcomes
  ))
  expect_setequal(outcomes, c(error, "a value"))
  expect_routines_work(got$after)
}

test_that("a call left by an overflow of R's protection stack holds nothing", {
  path <- fixture_path("full-protect.c")
  fill <- function(dll, free, entry, args) {
    .Call("call_with_free", 50000L, free, entry, args, PACKAGE = dll)
  }
  job <- jumped_calls
  job <- in_globalenv(job)
  fill <- in_globalenv(fill)
  got <- in_child(job, path = path, frees = 0:12, fill = fill, samples = routine_samples(),
                  collect = in_globalenv(collect_warnings))
  expect_nothing_held(got, "protect(): protection stack overflow")
})

test_that("a call left for want of cons cells holds nothing and prints nothing", {
  # each case collects garbage in full many times, over a heap filled up;
  # how many cells a call is left with is not exact, so the least it
  # succeeds with is looked for
  skip_unless_full_scale()
  # the cons cells left free as the call begins, a few more than it takes
  fill <- function(dll, free, entry, args) {
    local({
      g <- gc()
      pad <- as.list(seq_len(g[1, 3] - g[1, 1] - 20000))
      g <- gc()
      on.exit(mem.maxNSize(Inf))
      mem.maxNSize(g[1, 3])
      nested <- NULL
      for (k in seq_len(g[1, 3] - g[1, 1] - free)) nested <- list(nested)
      do.call(.Call, c(list(entry), args))
    })
  }
  job <- jumped_calls
  job <- in_globalenv(job)
  fill <- in_globalenv(fill)
  with_search <- in_globalenv(function(inner, least, ...) {
    least_success <<- least
    inner(...)
  })
  got <- in_child(with_search, inner = job, least = in_globalenv(least_success), path = NULL,
                  frees = NULL, fill = fill, samples = routine_samples(),
                  collect = in_globalenv(collect_warnings), names = "calculateLikelihood")
  expect_nothing_held(got, "cons memory exhausted (limit reached?)")
})

test_that("a vector given in several positions of a call is held once", {
  # R's count of references stops at 65,535 and never comes down: a hold
  # per position would leave a vector re-entered 16,384 deep shared for good
  dll <- load_fixture("holds-once.cpp",
                      include = c(package_sources(), system.file("include", package = "Rcpp")))
  expect_identical(.Call("shared_by_holds", 65536L, PACKAGE = dll), c(FALSE, FALSE))
})

# Runs in a child R: reading freed memory may crash it. R code run inside
# the call (a warning's handler) asks for a writable pointer to an ALTREP
# argument, which moves its data and poisons the old.
moved_inside_a_call <- function(path, n) {
  dll <- dyn.load(path)[["name"]]
  v <- seq_len(n) / 4
  moving <- .Call("moving_vector", v, PACKAGE = dll)
  moved <- FALSE
  handler <- function(w) {
    if (!moved) .Call("ask_writable", moving, PACKAGE = dll)
    moved <<- TRUE
    invokeRestart("muffleWarning")
  }
  # the short factor warns at the second element, before the rest is read
  ind <- c(1L, 1L, integer(n - 2))
  list(
    likelihood = withCallingHandlers(calculateLikelihood(rep(1, n), moving, 10, ind),
                                     warning = handler),
    want = c(v[[1]] * 10, NA, v[-(1:2)])
  )
}

test_that("ALTREP data that R code moves during a call is never read where it was", {
  path <- fixture_path("moving-data.c")
  job <- moved_inside_a_call
  environment(job) <- globalenv()
  for (n in c(10, scaled(3000, 1200))) {
    got <- in_child(job, path, n)
    expect_identical(got$likelihood, got$want, label = paste(n, "elements"))
  }
})

test_that("an ALTREP argument whose data lookup fails leaks nothing converted before it", {
  dll <- load_fixture("moving-data.c")
  converted <- complex(real = runif(1e5), imaginary = 0)
  failing <- .Call("failing_data", runif(1e5), PACKAGE = dll)
  ind <- integer(1e5)
  # and lets go of its arguments at once, not only once the next call begins
  fin <- 0
  tagged <- function(v) {
    e <- new.env()
    reg.finalizer(e, function(e) fin <<- fin + 1)
    structure(v, tag = e)
  }
  calls_of <- function(tagged) {
    list(
      likelihood = function() {
        tryCatch(calculateLikelihood(converted, failing, tagged(1), ind), error = conditionMessage)
      },
      age = function() {
        tryCatch(assignAgePen(converted, failing, tagged(ind)), error = conditionMessage)
      },
      statistics = function() {
        tryCatch(calculateStatistics(tagged(failing)), error = conditionMessage)
      }
    )
  }
  calls <- calls_of(tagged)
  for (name in names(calls)) {
    fin <- 0
    expect_identical(calls[[name]](), "data lookup failed", label = name)
    gc()
    expect_identical(fin, 1, label = name)
  }
  # a finalizer registered a call would count as kept
  expect_calls_keep_nothing(calls_of(identity))
})

test_that("calls nested so that a converted argument lands at the end of the held list", {
  # each level holds a double argument and a complex one converted, then
  # its result, and warns once; some level's conversion takes the list's
  # last slot
  deep <- function(level) {
    if (level == 0) return(NULL)
    withCallingHandlers(
      calculateLikelihood(c(2, 2), complex(real = 1, imaginary = 0), 1, c(0L, 0L)),
      warning = function(w) {
        deep(level - 1)
        invokeRestart("muffleWarning")
      }
    )
  }
  for (level in 1:30) expect_identical(deep(level), c(0.5, NA), label = level)
  expect_routines_work()
})

test_that("a read past the end at an index past 2^31 names it, and reads nothing", {
  skip_if(.Machine$sizeof.pointer < 8, "vectors cannot be that long")
  path <- fixture_path("checked-index.cpp",
                       include = c(package_sources(), system.file("include", package = "Rcpp")))
  read <- function(path, at) {
    dll <- dyn.load(path)[["name"]]
    w <- NULL
    value <- withCallingHandlers(.Call("read_past_end", c(1, 2), at, PACKAGE = dll),
                                 warning = function(cond) {
                                   w <<- conditionMessage(cond)
                                   invokeRestart("muffleWarning")
                                 })
    list(value = value, warning = w)
  }
  environment(read) <- globalenv()
  for (at in c(2^31, 2^32 + 1)) {
    expect_identical(in_child(read, path, at), list(value = NA_real_, warning = oob(at, 2)),
                     label = format(at))
  }
})

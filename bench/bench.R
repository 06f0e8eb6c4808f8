# Times the three routines against what an R user would write instead and
# against the least work each job can take (floors.cpp), at lengths from 100
# to 10 million, and each routine on the kinds of input users pass besides
# doubles with an integer indicator; saves what it measured in
# bench/results.rds, from which report.R judges the targets and writes
# bench/README.md (knitting README.Rmd) and bench/timings.png. Run from the
# repository's root with `make bench`; `Rscript bench/bench.R --quick` makes
# a short run that only prints.
#
# The machine is shared and noisy, so every comparison is a ratio measured
# in one run: at each length the methods take turns in short batches, in a
# new order every round, each after a full garbage collection so that no
# method pays for another's garbage, and bench::mark leaves out the
# iterations a collection interrupted.
#
# The run keeps the memory R frees (keepFreedMemory() in floors.cpp), so the
# timings are of the work. A user's session does not, so the same
# measurement runs again, shorter, in a fresh R process as R starts:
# `--session default --out FILE` makes that run, which saves its results to
# FILE for the report.

suppressPackageStartupMessages(library(pibzolan))

# Which build is timed, read now: others may reinstall it during the run.
build <- list(
  version = format(packageVersion("pibzolan")),
  built = sub("^.*; (.*); .*$", "\\1", packageDescription("pibzolan")$Built),
  commit = tryCatch(
    system2("git", c("rev-parse", "--short", "HEAD"), stdout = TRUE),
    error = function(e) "unknown", warning = function(w) "unknown"
  )
)

args <- commandArgs(TRUE)
quick <- "--quick" %in% args
option_value <- function(name) {
  i <- match(name, args)
  if (is.na(i) || i == length(args)) NULL else args[[i + 1]]
}
session <- option_value("--session")
if (is.null(session)) session <- "kept"
stopifnot(session %in% c("kept", "default"))
out_file <- option_value("--out")
out_dir <- "bench"

# Rounds at each length, and iterations per batch: each round runs one batch
# of every method. Shorter batches at the long lengths, to keep the run to a
# few minutes; more rounds at 1e6, where the targets are judged on ratios
# near their bounds.
plan <- data.frame(
  n = c(1e2, 3e2, 1e3, 1e4, 1e6, 1e7),
  rounds = c(10, 10, 10, 10, 12, 8),
  iterations = c(1000, 1000, 300, 100, 4, 1)
)
# The default session is there to show what a loop in a user's session
# costs, not to judge targets: the lengths a loop sees.
if (session == "default") {
  plan <- plan[plan$n <= 1e6, ]
}
if (quick) {
  plan <- plan[plan$n <= 1e6, ]
  plan$rounds <- pmin(plan$rounds, 3)
}

has_collapse <- requireNamespace("collapse", quietly = TRUE)
has_data_table <- requireNamespace("data.table", quietly = TRUE)
has_matrix_stats <- requireNamespace("matrixStats", quietly = TRUE)

Rcpp::sourceCpp(file.path(out_dir, "floors.cpp"))

# Memory R frees is kept for reuse, so that up to 1e6 no method pays for
# page faults according to what ran before it (floors.cpp says more).
kept_freed_memory <- session == "kept" && keepFreedMemory()

# What an R user would write instead ---------------------------------------

# As functions, the way model code would call them.
base_likelihood <- function(denominator, numerator, factor, indicator) {
  q <- numerator / denominator
  s <- indicator != 0L
  s[is.na(s)] <- TRUE
  q[s] <- q[s] * factor[s]
  q
}

base_age_pen <- function(primary_age, alternate_age, indicator) {
  s <- indicator != 0L
  s[is.na(s)] <- TRUE
  age <- primary_age
  age[s] <- alternate_age[s]
  floor(age)
}

if (has_data_table) {
  # One thread, as every other method has.
  data.table::setDTthreads(1)
  fifelse <- data.table::fifelse

  fifelse_likelihood <- function(denominator, numerator, factor, indicator) {
    q <- numerator / denominator
    s <- indicator != 0L
    s[is.na(s)] <- TRUE
    fifelse(s, q * factor, q)
  }

  fifelse_age_pen <- function(primary_age, alternate_age, indicator) {
    s <- indicator != 0L
    s[is.na(s)] <- TRUE
    floor(fifelse(s, alternate_age, primary_age))
  }
}

# The peer users reach for first for fast base-R-like statistics; it has
# a mean of its own, and the rest is base R's.
if (has_matrix_stats) {
  mean2 <- matrixStats::mean2
}

if (has_collapse) {
  fmean <- collapse::fmean
  fsd <- collapse::fsd
  fmin <- collapse::fmin
  fmax <- collapse::fmax
}

# Byte-compiled now, as an installed package's functions are: left to the
# JIT, the floors' wrappers and the functions above would be compiled on
# their second call, which may be the one whose memory is profiled.
for (f in c(
  "floorStatistics", "floorStatistics3", "floorLikelihood", "floorAgePen",
  "base_likelihood", "base_age_pen",
  if (has_data_table) c("fifelse_likelihood", "fifelse_age_pen")
)) {
  assign(f, compiler::cmpfun(get(f)))
}

# The kinds of input each routine is timed on, as the types of its
# arguments; the first is the reference, on which it meets the other methods.
inputs <- list(
  statistics = c(
    offset = "dbl, mean 50", centred = "dbl, mean 0", integer = "int",
    logical = "lgl"
  ),
  likelihood = c(int = "dbl, int", lgl = "dbl, lgl", dbl = "dbl, dbl"),
  age = c(
    int = "dbl, int", lgl = "dbl, lgl", dbl = "dbl, dbl",
    int_int = "int, int", int_lgl = "int, lgl"
  )
)
reference_input <- vapply(inputs, function(kinds) names(kinds)[1], "")

# One timed method on one kind of input. Before timing, its result must be
# identical() to `same`, or all.equal() to `like`; methods other than
# pibzolan and the floors are compared with pibzolan on the same input.
method_case <- function(routine, input, method, expr, same = NULL,
                        like = NULL) {
  list(
    routine = routine, input = input, method = method, expr = expr,
    same = same, like = like
  )
}

cases <- list(
  method_case("statistics", "offset", "pibzolan", quote(calculateStatistics(x))),
  method_case(
    "statistics", "offset", "base R", quote(c(mean(x), sd(x), min(x), max(x)))
  ),
  if (has_matrix_stats) {
    method_case(
      "statistics", "offset", "matrixStats",
      quote(c(mean2(x), sd(x), min(x), max(x)))
    )
  },
  if (has_collapse) {
    method_case(
      "statistics", "offset", "collapse",
      quote(c(fmean(x), fsd(x), fmin(x), fmax(x)))
    )
  },
  method_case("statistics", "offset", "floor", quote(floorStatistics(x))),
  method_case(
    "statistics", "centred", "pibzolan", quote(calculateStatistics(xc)),
    like = quote(c(mean(xc), sd(xc), min(xc), max(xc)))
  ),
  method_case("statistics", "centred", "floor", quote(floorStatistics3(xc))),
  method_case(
    "statistics", "integer", "pibzolan", quote(calculateStatistics(xi)),
    same = quote(calculateStatistics(as.double(xi)))
  ),
  method_case(
    "statistics", "logical", "pibzolan", quote(calculateStatistics(xl)),
    same = quote(calculateStatistics(as.double(xl)))
  ),
  method_case(
    "likelihood", "int", "pibzolan", quote(calculateLikelihood(den, num, fac, ind))
  ),
  method_case(
    "likelihood", "int", "base R", quote(base_likelihood(den, num, fac, ind))
  ),
  if (has_data_table) {
    method_case(
      "likelihood", "int", "fifelse",
      quote(fifelse_likelihood(den, num, fac, ind))
    )
  },
  method_case(
    "likelihood", "int", "floor", quote(floorLikelihood(den, num, fac, ind))
  ),
  method_case(
    "likelihood", "lgl", "pibzolan",
    quote(calculateLikelihood(den, num, fac, ind_lgl)),
    same = quote(calculateLikelihood(den, num, fac, ind))
  ),
  method_case(
    "likelihood", "dbl", "pibzolan",
    quote(calculateLikelihood(den, num, fac, ind_dbl)),
    same = quote(calculateLikelihood(den, num, fac, ind))
  ),
  method_case("age", "int", "pibzolan", quote(assignAgePen(primary, alternate, ind))),
  method_case("age", "int", "base R", quote(base_age_pen(primary, alternate, ind))),
  if (has_data_table) {
    method_case(
      "age", "int", "fifelse", quote(fifelse_age_pen(primary, alternate, ind))
    )
  },
  method_case("age", "int", "floor", quote(floorAgePen(primary, alternate, ind))),
  method_case(
    "age", "lgl", "pibzolan", quote(assignAgePen(primary, alternate, ind_lgl)),
    same = quote(assignAgePen(primary, alternate, ind))
  ),
  method_case(
    "age", "dbl", "pibzolan", quote(assignAgePen(primary, alternate, ind_dbl)),
    same = quote(assignAgePen(primary, alternate, ind))
  ),
  method_case(
    "age", "int_int", "pibzolan", quote(assignAgePen(years, years_alt, ind)),
    same = quote(assignAgePen(as.double(years), as.double(years_alt), ind))
  ),
  method_case(
    "age", "int_lgl", "pibzolan", quote(assignAgePen(years, years_alt, ind_lgl)),
    same = quote(assignAgePen(as.double(years), as.double(years_alt), ind))
  )
)
cases <- Filter(Negate(is.null), cases)

# The rows a case's time is divided by in each round: pibzolan on the same
# input, and pibzolan on the routine's reference input.
case_index <- function(routine, input, method) {
  which(vapply(cases, function(case) {
    case$routine == routine && case$input == input && case$method == method
  }, logical(1)))
}
versus_same <- vapply(cases, function(case) {
  case_index(case$routine, case$input, "pibzolan")
}, integer(1))
versus_reference <- vapply(cases, function(case) {
  case_index(case$routine, reference_input[[case$routine]], "pibzolan")
}, integer(1))
for (i in seq_along(cases)) {
  if (is.null(cases[[i]]$like) && !cases[[i]]$method %in% c("pibzolan", "floor")) {
    cases[[i]]$like <- cases[[versus_same[i]]]$expr
  }
}

# Inputs of length n: samples, likelihood terms, ages over a lifetime, and
# an indicator set for about half the elements, 1% of them NA, in random
# order so that no branch predictor can learn it. Besides the reference
# inputs, the kinds users pass: a centred sample (residuals, scores), whole
# years as integers, a logical sample, and the indicator as a logical
# (`status == 1`) and as a double (a 0/1 column of a data frame).
make_inputs <- function(n) {
  set.seed(1)
  env <- new.env(parent = globalenv())
  env$x <- rnorm(n, mean = 50, sd = 10)
  env$xc <- rnorm(n)
  env$xi <- sample(20:90, n, replace = TRUE)
  env$xl <- env$x > 50
  env$den <- runif(n, 0.05, 1)
  env$num <- runif(n, 0, 0.05)
  env$fac <- runif(n, 0.5, 2)
  env$primary <- runif(n, 20, 90)
  env$alternate <- runif(n, 20, 90)
  env$years <- as.integer(env$primary)
  env$years_alt <- as.integer(env$alternate)
  ind <- sample(c(0L, 1L), n, replace = TRUE)
  ind[sample.int(n, n %/% 100)] <- NA
  env$ind <- ind
  env$ind_lgl <- ind == 1L
  env$ind_dbl <- as.double(ind)
  env
}

# Measurement ---------------------------------------------------------------

# Minor page faults of this process so far, NA without /proc. Fresh memory
# can cost more than the arithmetic, so the table shows them.
page_faults <- function() {
  stat <- tryCatch(
    readLines("/proc/self/stat", warn = FALSE),
    error = function(e) NA_character_, warning = function(w) NA_character_
  )
  fields <- strsplit(sub(".*\\) ", "", stat), " ")[[1]]
  as.numeric(fields[8])
}

# Every method must give pibzolan's result before it is timed, and pibzolan
# on another kind of input the same bits as on that input converted. Every
# case runs here once, so the profiled calls below count no first-call costs.
check_agreement <- function(env, n) {
  for (case in cases) {
    result <- eval(case$expr, env)
    label <- paste0(
      case$routine, " on ", inputs[[case$routine]][[case$input]], ", ",
      case$method
    )
    if (!is.null(case$same) && !identical(result, eval(case$same, env))) {
      stop(label, ": differs from the input converted, at n = ", n)
    }
    if (!is.null(case$like)) {
      ok <- all.equal(eval(case$like, env), result)
      if (!isTRUE(ok)) {
        stop(label, ": differs at n = ", n, ": ", ok)
      }
    }
  }
}

# Times every case at one length. Returns one row per case: bench::mark's
# summary over all its batches, the page faults per call, and the ratios to
# pibzolan's time on the same input and on the reference input.
measure_length <- function(n) {
  started <- Sys.time()
  on.exit(message(
    "  ", round(difftime(Sys.time(), started, units = "secs")), " s"
  ))
  p <- plan[plan$n == n, ]
  env <- make_inputs(n)
  check_agreement(env, n)

  # Memory, from one profiled call each.
  marks <- lapply(cases, function(case) {
    invisible(gc(full = TRUE))
    bench::mark(
      exprs = stats::setNames(list(case$expr), case$method), env = env,
      iterations = 1, memory = TRUE, check = FALSE, filter_gc = FALSE
    )
  })

  times <- vector("list", length(cases))
  gcs <- vector("list", length(cases))
  faults <- numeric(length(cases))
  batch_medians <- matrix(NA_real_, p$rounds, length(cases))
  # A new order every round, so that no method always follows the same one:
  # what the collection before a batch hands back to the system, and how,
  # changes what fresh memory costs the batch.
  set.seed(n)
  for (round in seq_len(p$rounds)) {
    for (i in sample(seq_along(cases))) {
      invisible(gc(full = TRUE))
      before <- page_faults()
      batch <- bench::mark(
        exprs = list(cases[[i]]$expr), env = env,
        iterations = p$iterations, memory = FALSE, check = FALSE,
        filter_gc = FALSE
      )
      faults[i] <- faults[i] + page_faults() - before
      times[[i]] <- c(times[[i]], as.numeric(batch$time[[1]]))
      gcs[[i]] <- rbind(gcs[[i]], batch$gc[[1]])
      # A batch of one long call may have collected in every iteration.
      batch_medians[round, i] <- as.numeric(
        suppressWarnings(summary(batch, filter_gc = TRUE))$median
      )
    }
  }

  # Each batch is paired with pibzolan's of the same round, which ran moments
  # apart, so a load that comes and goes on the machine shifts both alike.
  ratios <- batch_medians / batch_medians[, versus_same, drop = FALSE]
  ratios_reference <- batch_medians / batch_medians[, versus_reference, drop = FALSE]

  rows <- lapply(seq_along(cases), function(i) {
    m <- marks[[i]]
    m$time[[1]] <- bench::as_bench_time(times[[i]])
    m$gc[[1]] <- gcs[[i]]
    m$routine <- cases[[i]]$routine
    m$input <- cases[[i]]$input
    m$method <- cases[[i]]$method
    m$faults <- faults[i] / (p$rounds * p$iterations)
    m$ratio <- stats::median(ratios[, i])
    m$ratio_reference <- stats::median(ratios_reference[, i])
    m
  })
  res <- summary(do.call(rbind, rows), filter_gc = TRUE)
  res[c(
    "expression", "routine", "input", "method", "median", "mem_alloc",
    "faults", "n_itr", "n_gc", "ratio", "ratio_reference"
  )]
}

# Runs bench.R again in a fresh R process without keepFreedMemory(), as a
# user's session is, and reads back its results. It runs first, alone, so
# the two runs never share the machine's two cores.
run_default_session <- function() {
  file <- tempfile(fileext = ".rds")
  on.exit(unlink(file))
  message("default R session, in a fresh process:")
  status <- system2(
    file.path(R.home("bin"), "Rscript"),
    c(
      "--vanilla", file.path(out_dir, "bench.R"), "--session", "default",
      "--out", shQuote(file)
    )
  )
  if (!identical(status, 0L) || !file.exists(file)) {
    stop("the run in a default R session failed")
  }
  readRDS(file)
}
default_run <- if (session == "kept" && !quick) run_default_session()

started <- Sys.time()
results <- bench::press(n = plan$n, measure_length(n))
elapsed <- as.numeric(difftime(Sys.time(), started, units = "secs"))

results <- as.data.frame(results)
results$expression <- NULL
results$median <- as.numeric(results$median)
results$mem_alloc <- as.numeric(results$mem_alloc)

if (session == "default") {
  options(width = 120)
  print(results[c(
    "routine", "input", "n", "method", "median", "mem_alloc", "faults",
    "n_itr", "n_gc", "ratio", "ratio_reference"
  )])
  message("measured in ", round(elapsed), " s")
  if (!is.null(out_file)) {
    saveRDS(
      list(
        results = results, build = build, started = started, elapsed = elapsed,
        kept_freed_memory = kept_freed_memory
      ),
      out_file
    )
  }
  quit(save = "no")
}

# Each peer's mean against base R's, bit for bit, on samples of all sizes,
# their location and spread drawn apart over six decades each: how many of
# them give the same double.
mean_methods <- list(pibzolan = function(v) calculateStatistics(v)[[1]])
if (has_matrix_stats) mean_methods$matrixStats <- mean2
if (has_collapse) mean_methods$collapse <- fmean
mean_samples <- 300
set.seed(2)
same_mean <- Reduce(`+`, lapply(seq_len(mean_samples), function(i) {
  n <- sample(c(10, 100, 1e3, 1e4, 1e5), 1)
  v <- rnorm(n, mean = runif(1, -1, 1) * 10^runif(1, -3, 3), sd = 10^runif(1, -3, 3))
  vapply(mean_methods, function(f) identical(f(v), mean(v)), logical(1))
}))

cpu <- grep("^Model name:", system2("lscpu", stdout = TRUE), value = TRUE)
versions <- function(pkgs) {
  pkgs <- pkgs[vapply(pkgs, requireNamespace, logical(1), quietly = TRUE)]
  paste(pkgs, vapply(pkgs, function(p) format(packageVersion(p)), ""),
    collapse = ", "
  )
}

# What report.R needs, and nothing of this session: it can redo the README
# and the picture from the file alone.
# The function each routine's cases time, from its case on the reference
# input.
functions <- vapply(names(inputs), function(routine) {
  case <- cases[[case_index(routine, reference_input[[routine]], "pibzolan")]]
  as.character(case$expr[[1]])
}, "")
measured <- list(
  results = results, inputs = inputs, reference_input = reference_input,
  functions = functions,
  lengths = plan$n, build = build, started = started, elapsed = elapsed,
  kept_freed_memory = kept_freed_memory, default_run = default_run,
  same_mean = same_mean, mean_samples = mean_samples,
  machine = list(
    cpu = trimws(sub("^Model name:", "", cpu)), cores = parallel::detectCores(),
    r = R.version.string,
    packages = versions(c("Rcpp", "bench", "matrixStats", "collapse", "data.table"))
  ),
  total = proc.time()[["elapsed"]]
)
results_file <- if (quick) {
  tempfile(fileext = ".rds")
} else {
  file.path(out_dir, "results.rds")
}
saveRDS(measured, results_file)
status <- system2(
  file.path(R.home("bin"), "Rscript"),
  c("--vanilla", file.path(out_dir, "report.R"), shQuote(results_file), if (quick) "--quick")
)
if (!identical(status, 0L)) {
  stop("report.R failed")
}

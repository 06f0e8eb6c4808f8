# Times the three routines against what an R user would write instead and
# against the least work each job can take (floors.cpp), at lengths from 100
# to 10 million, then writes bench/README.md and bench/timings.png
# (report.R). Run from the repository's root with `make bench`;
# `Rscript bench/bench.R --quick` makes a short run that only prints.
#
# The machine is shared and noisy, so every comparison is a ratio measured
# in one run: at each length the methods take turns in short batches, in a
# new order every round, each after a full garbage collection so that no
# method pays for another's garbage, and bench::mark leaves out the
# iterations a collection interrupted.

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

quick <- "--quick" %in% commandArgs(TRUE)
out_dir <- "bench"

# Rounds at each length, and iterations per batch: each round runs one batch
# of every method. Fewer and shorter at the long lengths, to keep the run to
# a few minutes.
plan <- data.frame(
  n = c(1e2, 1e4, 1e6, 1e7),
  rounds = c(10, 10, 8, 8),
  iterations = c(1000, 100, 4, 1)
)
if (quick) {
  plan <- plan[plan$n <= 1e6, ]
  plan$rounds <- pmin(plan$rounds, 3)
}

has_collapse <- requireNamespace("collapse", quietly = TRUE)
has_data_table <- requireNamespace("data.table", quietly = TRUE)

Rcpp::sourceCpp(file.path(out_dir, "floors.cpp"))

# Memory R frees is kept for reuse, so that up to 1e6 no method pays for
# page faults according to what ran before it (floors.cpp says more).
kept_freed_memory <- keepFreedMemory()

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
  r <- primary_age
  r[s] <- alternate_age[s]
  floor(r)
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

if (has_collapse) {
  fmean <- collapse::fmean
  fsd <- collapse::fsd
  fmin <- collapse::fmin
  fmax <- collapse::fmax
}

# Each routine's methods. Ratios are taken against pibzolan's time.
cases <- list(
  statistics = c(
    list(
      pibzolan = quote(calculateStatistics(x)),
      `base R` = quote(c(mean(x), sd(x), min(x), max(x)))
    ),
    if (has_collapse) {
      list(collapse = quote(c(fmean(x), fsd(x), fmin(x), fmax(x))))
    },
    list(floor = quote(floorStatistics(x)))
  ),
  likelihood = c(
    list(
      pibzolan = quote(calculateLikelihood(den, num, fac, ind)),
      `base R` = quote(base_likelihood(den, num, fac, ind))
    ),
    if (has_data_table) {
      list(fifelse = quote(fifelse_likelihood(den, num, fac, ind)))
    },
    list(floor = quote(floorLikelihood(den, num, fac, ind)))
  ),
  age = c(
    list(
      pibzolan = quote(assignAgePen(primary, alternate, ind)),
      `base R` = quote(base_age_pen(primary, alternate, ind))
    ),
    if (has_data_table) {
      list(fifelse = quote(fifelse_age_pen(primary, alternate, ind)))
    },
    list(floor = quote(floorAgePen(primary, alternate, ind)))
  )
)

# Inputs of length n: a sample, likelihood terms, ages over a lifetime, and
# an indicator set for about half the elements, 1% of them NA, in random
# order so that no branch predictor can learn it.
make_inputs <- function(n) {
  set.seed(1)
  env <- new.env(parent = globalenv())
  env$x <- rnorm(n, mean = 50, sd = 10)
  env$den <- runif(n, 0.05, 1)
  env$num <- runif(n, 0, 0.05)
  env$fac <- runif(n, 0.5, 2)
  env$primary <- runif(n, 20, 90)
  env$alternate <- runif(n, 20, 90)
  ind <- sample(c(0L, 1L), n, replace = TRUE)
  ind[sample.int(n, n %/% 100)] <- NA
  env$ind <- ind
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

# Every method must give pibzolan's result before it is timed.
check_agreement <- function(env, n) {
  for (routine in names(cases)) {
    exprs <- cases[[routine]]
    reference <- eval(exprs$pibzolan, env)
    for (method in setdiff(names(exprs), c("pibzolan", "floor"))) {
      ok <- all.equal(reference, eval(exprs[[method]], env))
      if (!isTRUE(ok)) {
        stop(
          routine, ": ", method, " differs from pibzolan at n = ", n, ": ", ok
        )
      }
    }
  }
}

# Times every method at one length. Returns one row per method: bench::mark's
# summary over all its batches, the page faults per call, and the ratio to
# pibzolan's time.
measure_length <- function(n) {
  started <- Sys.time()
  on.exit(message(
    "  ", round(difftime(Sys.time(), started, units = "secs")), " s"
  ))
  p <- plan[plan$n == n, ]
  env <- make_inputs(n)
  flat <- unlist(unname(Map(
    function(routine, exprs) {
      Map(
        function(method, expr) {
          list(routine = routine, method = method, expr = expr)
        },
        names(exprs), exprs
      )
    },
    names(cases), cases
  )), recursive = FALSE)
  reference <- vapply(flat, function(case) {
    which(vapply(flat, function(other) {
      other$routine == case$routine && other$method == "pibzolan"
    }, logical(1)))
  }, integer(1))

  check_agreement(env, n)

  # Memory, from one profiled call each; every method has run once already,
  # so no first-call costs are counted.
  marks <- lapply(flat, function(case) {
    invisible(gc(full = TRUE))
    bench::mark(
      exprs = stats::setNames(list(case$expr), case$method), env = env,
      iterations = 1, memory = TRUE, check = FALSE, filter_gc = FALSE
    )
  })

  times <- vector("list", length(flat))
  gcs <- vector("list", length(flat))
  faults <- numeric(length(flat))
  batch_medians <- matrix(NA_real_, p$rounds, length(flat))
  # A new order every round, so that no method always follows the same one:
  # what the collection before a batch hands back to the system, and how,
  # changes what fresh memory costs the batch.
  set.seed(n)
  for (round in seq_len(p$rounds)) {
    for (i in sample(seq_along(flat))) {
      invisible(gc(full = TRUE))
      before <- page_faults()
      batch <- bench::mark(
        exprs = list(flat[[i]]$expr), env = env,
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
  ratios <- batch_medians / batch_medians[, reference, drop = FALSE]

  rows <- lapply(seq_along(flat), function(i) {
    m <- marks[[i]]
    m$time[[1]] <- bench::as_bench_time(times[[i]])
    m$gc[[1]] <- gcs[[i]]
    m$routine <- flat[[i]]$routine
    m$method <- flat[[i]]$method
    m$faults <- faults[i] / (p$rounds * p$iterations)
    m$ratio <- stats::median(ratios[, i])
    m
  })
  res <- summary(do.call(rbind, rows), filter_gc = TRUE)
  res[c(
    "expression", "routine", "method", "median", "mem_alloc", "faults",
    "n_itr", "n_gc", "ratio"
  )]
}

started <- Sys.time()
results <- bench::press(n = plan$n, measure_length(n))
elapsed <- as.numeric(difftime(Sys.time(), started, units = "secs"))

results <- as.data.frame(results)
results$expression <- NULL
results$median <- as.numeric(results$median)
results$mem_alloc <- as.numeric(results$mem_alloc)

# collapse's mean against base R's, bit for bit, on samples of all sizes.
same_mean <- if (has_collapse) {
  set.seed(2)
  checks <- vapply(seq_len(200), function(i) {
    n <- sample(c(10, 100, 1e3, 1e4, 1e5), 1)
    v <- rnorm(n, mean = runif(1, -1e3, 1e3), sd = 10^runif(1, -3, 3))
    identical(fmean(v), mean(v))
  }, logical(1))
  c(sum(checks), length(checks))
}

source(file.path(out_dir, "report.R"))

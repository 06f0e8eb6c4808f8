# The vignette's ways of spreading chunks over workers, run as a user
# would: each worker is a fresh R process that loads the package itself.

# Equal-length inputs of every element-wise routine (helper-routines.R),
# each of every kind the routines meet: odd in length, so that the chunks
# differ in length, with zeros, NA, NaN and negative values.
parallel_inputs <- function() {
  withr::local_seed(42)
  n <- 10001
  ind <- sample(c(-1L, 0L, 0L, 3L, NA), n, replace = TRUE)
  values <- function() sample(c(rnorm(n - 5, 40, 30), 0, -0, NA, NaN, -0.5))
  lapply(elementwise_routines, function(routine) {
    lapply(routine$targets, function(target) if (target == "integer") ind else values())
  })
}

# Splits equal-length arguments into the same chunks, runs `fun` on each
# chunk on the cluster's workers and joins the pieces. Each worker gets only
# its own chunk.
in_chunks <- function(cl, fun, args, n_chunks = length(cl)) {
  chunks <- parallel::splitIndices(length(args[[1]]), n_chunks)
  split_args <- lapply(args, function(x) lapply(chunks, function(i) x[i]))
  pieces <- do.call(
    parallel::clusterMap,
    c(list(cl, fun), split_args, list(SIMPLIFY = FALSE, USE.NAMES = FALSE))
  )
  unlist(pieces)
}

# The same with one future per chunk, created as the vignette shows, with
# `seed = NULL`: a call seeds R's generator in a fresh worker, which future
# reports under its default, `seed = FALSE`.
in_futures <- function(fun, args, n_chunks) {
  chunks <- parallel::splitIndices(length(args[[1]]), n_chunks)
  futures <- lapply(chunks, function(i) {
    chunk <- lapply(args, function(x) x[i])
    future::future(do.call(fun, chunk), seed = NULL)
  })
  unlist(lapply(futures, future::value))
}

# The clusters the parallel package's functions take: its own PSOCK
# workers, and mirai's daemons as such a cluster (as
# parallel::makeCluster(type = "MIRAI") makes from R 4.5 on).
clusters <- list(
  PSOCK = list(package = "parallel", make = function() parallel::makePSOCKcluster(2)),
  mirai = list(package = "mirai", make = function() mirai::make_cluster(2))
)

for (kind in names(clusters)) {
  test_that(paste("chunks computed on a", kind, "cluster are identical to one call, bit for bit"), {
    skip_on_cran()
    skip_unless_full_scale()
    skip_if_not_installed(clusters[[kind]]$package)
    cl <- clusters[[kind]]$make()
    on.exit(parallel::stopCluster(cl), add = TRUE)
    parallel::clusterEvalQ(cl, library(pibzolan))

    inputs <- parallel_inputs()
    for (name in names(inputs)) {
      fun <- routines[[name]]$fun
      # more chunks than workers
      expect_bits(in_chunks(cl, fun, inputs[[name]], n_chunks = 5),
                  do.call(fun, inputs[[name]]), label = name)
    }
  })
}

test_that("futures on fresh workers load the package, give one call's bits and warn of nothing", {
  skip_on_cran()
  skip_unless_full_scale()
  skip_if_not_installed("future")
  old_plan <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old_plan), add = TRUE)

  inputs <- parallel_inputs()
  for (name in names(inputs)) {
    fun <- routines[[name]]$fun
    got <- collect_warnings(in_futures(fun, inputs[[name]], n_chunks = 5))
    expect_identical(got$warnings, character(), label = name)
    expect_bits(got$value, do.call(fun, inputs[[name]]), label = name)
  }

  # The workers are other processes, the package loaded from the library
  # this session uses.
  sample <- inputs$calculateLikelihood$numerator
  worker <- collect_warnings(future::value(future::future(
    list(
      pid = Sys.getpid(), path = find.package("pibzolan"),
      statistics = calculateStatistics(sample)
    ),
    seed = NULL
  )))
  expect_identical(worker$warnings, character())
  expect_false(worker$value$pid == Sys.getpid())
  expect_identical(worker$value$path, find.package("pibzolan"))
  expect_bits(worker$value$statistics, calculateStatistics(sample))
})

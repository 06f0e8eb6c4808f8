# The vignette's ways of spreading chunks over workers, run as a user
# would: each worker is a fresh R process that loads the package itself.

# Equal-length inputs of every kind the routines meet: odd in length, so
# that the chunks differ in length, with zeros, NA, NaN and negative ages.
parallel_inputs <- function() {
  withr::local_seed(42)
  n <- 10001
  ind <- sample(c(-1L, 0L, 0L, 3L, NA), n, replace = TRUE)
  list(
    likelihood = list(
      denominator = c(rnorm(n - 3), 0, -0, NA),
      numerator = c(rnorm(n - 3), 1, 1, 1),
      factor = sample(c(runif(n - 1), NaN)),
      indicator = ind
    ),
    age = list(
      primaryAge = runif(n, -10, 90),
      alternateAge = sample(c(runif(n - 3, 0, 90), NA, NaN, -0.5)),
      indicator = ind
    )
  )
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
    # more chunks than workers
    expect_bits(
      in_chunks(cl, calculateLikelihood, inputs$likelihood, n_chunks = 5),
      do.call(calculateLikelihood, inputs$likelihood)
    )
    expect_bits(
      in_chunks(cl, assignAgePen, inputs$age, n_chunks = 5),
      do.call(assignAgePen, inputs$age)
    )
  })
}

test_that("futures on fresh workers load the package, give one call's bits and warn of nothing", {
  skip_on_cran()
  skip_unless_full_scale()
  skip_if_not_installed("future")
  old_plan <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old_plan), add = TRUE)

  inputs <- parallel_inputs()
  likelihood <- collect_warnings(
    in_futures(calculateLikelihood, inputs$likelihood, n_chunks = 5)
  )
  expect_identical(likelihood$warnings, character())
  expect_bits(likelihood$value, do.call(calculateLikelihood, inputs$likelihood))
  age <- collect_warnings(in_futures(assignAgePen, inputs$age, n_chunks = 5))
  expect_identical(age$warnings, character())
  expect_bits(age$value, do.call(assignAgePen, inputs$age))

  # The workers are other processes, the package loaded from the library
  # this session uses.
  sample <- inputs$likelihood$numerator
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

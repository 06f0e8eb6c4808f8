# Splits equal-length arguments into the same chunks, runs `fun` on each
# chunk on the cluster's workers and joins the pieces. Each worker gets only
# its own chunk.
in_chunks <- function(cl, fun, ..., n_chunks = length(cl)) {
  args <- list(...)
  chunks <- parallel::splitIndices(length(args[[1]]), n_chunks)
  split_args <- lapply(args, function(x) lapply(chunks, function(i) x[i]))
  pieces <- do.call(
    parallel::clusterMap,
    c(list(cl, fun), split_args, list(SIMPLIFY = FALSE, USE.NAMES = FALSE))
  )
  unlist(pieces)
}

test_that("chunks computed on a PSOCK cluster are identical to one call, bit for bit", {
  skip_on_cran()
  skip_unless_full_scale()
  cl <- parallel::makePSOCKcluster(2)
  on.exit(parallel::stopCluster(cl), add = TRUE)
  parallel::clusterEvalQ(cl, library(pibzolan))

  withr::local_seed(42)
  # odd, so that the chunks differ in length; more chunks than workers
  n <- 10001
  den <- c(rnorm(n - 3), 0, -0, NA)
  num <- c(rnorm(n - 3), 1, 1, 1)
  fac <- sample(c(runif(n - 1), NaN))
  ind <- sample(c(-1L, 0L, 0L, 3L, NA), n, replace = TRUE)
  one_call <- calculateLikelihood(den, num, fac, ind)
  chunked <- in_chunks(cl, calculateLikelihood,
    denominator = den, numerator = num, factor = fac, indicator = ind, n_chunks = 5
  )
  expect_bits(chunked, one_call)

  pri <- runif(n, -10, 90)
  alt <- sample(c(runif(n - 3, 0, 90), NA, NaN, -0.5))
  one_call <- assignAgePen(pri, alt, ind)
  chunked <- in_chunks(cl, assignAgePen,
    primaryAge = pri, alternateAge = alt, indicator = ind, n_chunks = 5
  )
  expect_bits(chunked, one_call)
})

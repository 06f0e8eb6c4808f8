# Times the idioms of vignette("pipelines"): per-group statistics with dplyr,
# tidyr, purrr and data.table, calculateStatistics() against base R's four
# functions, at group sizes from 2 to 100 000; and maps over two parallel
# workers (furrr, mirai) against one process. Prints the releases it ran
# with and its tables; the article quotes them. Needs dplyr, data.table,
# tidyr, purrr, furrr and future; reframe() needs dplyr 1.1.0, list_rbind()
# purrr 1.0.0, and the mirai rows mirai, each left out where missing. Run
# from the repository's root with `Rscript bench/pipelines.R` against the
# installed package; a few minutes on two cores.

suppressPackageStartupMessages({
  library(pibzolan)
  library(dplyr, warn.conflicts = FALSE)
  library(data.table)
})
has_reframe <- packageVersion("dplyr") >= "1.1.0"
has_list_rbind <- packageVersion("purrr") >= "1.0.0"
has_mirai <- requireNamespace("mirai", quietly = TRUE)
releases <- c("dplyr", "tidyr", "purrr", "data.table", "furrr", "future", if (has_mirai) "mirai")
cat(R.version.string, "\n")
cat(paste(releases, vapply(releases, function(p) format(packageVersion(p)), "")), sep = ", ")
cat("\n\n")

stat_names <- c("mean", "sd", "min", "max")
named_statistics <- function(x) setNames(calculateStatistics(x), stat_names)

# Median seconds of a few runs of each expression, after a collection each.
seconds <- function(..., runs = 5) {
  exprs <- as.list(substitute(list(...)))[-1]
  env <- parent.frame()
  vapply(exprs, function(e) {
    median(vapply(seq_len(runs), function(i) {
      gc(FALSE)
      system.time(eval(e, env))[["elapsed"]]
    }, numeric(1)))
  }, numeric(1))
}

# Groups of k rows each, at most 20 000 groups and a million rows.
group_sizes <- c(2, 10, 100, 1e3, 1e4, 1e5)
per_group <- do.call(rbind, lapply(group_sizes, function(k) {
  groups <- min(2e4, 1e6 / k)
  set.seed(1)
  df <- tibble(fam = rep(seq_len(groups), each = k), age = runif(groups * k, 20, 90))
  dt <- as.data.table(df)
  grouped <- group_by(df, fam)
  families <- split(df$age, df$fam)
  t <- seconds(
    dplyr_pibzolan = summarise(grouped, as.data.frame(as.list(named_statistics(age)))),
    dplyr_reframe = if (has_reframe) {
      tidyr::pivot_wider(
        reframe(grouped, statistic = stat_names, value = calculateStatistics(age)),
        names_from = statistic, values_from = value
      )
    },
    dplyr_unnest = tidyr::unnest_wider(
      summarise(grouped, stats = list(named_statistics(age))), stats
    ),
    dplyr_base = summarise(grouped, mean = mean(age), sd = sd(age), min = min(age), max = max(age)),
    list_rbind = if (has_list_rbind) {
      purrr::list_rbind(purrr::map(families, function(x) {
        tibble::as_tibble_row(named_statistics(x))
      }), names_to = "fam")
    },
    bind_rows = bind_rows(lapply(families, named_statistics), .id = "fam"),
    dt_pibzolan = dt[, as.list(named_statistics(age)), by = fam],
    dt_base = dt[, .(mean = mean(age), sd = sd(age), min = min(age), max = max(age)), by = fam]
  )
  if (!has_reframe) t[["dplyr_reframe"]] <- NA
  if (!has_list_rbind) t[["list_rbind"]] <- NA
  data.frame(k = k, groups = groups, t(t / groups * 1e6))
}))
cat("Microseconds per group\n")
print(per_group, digits = 3, row.names = FALSE)

# Parallel maps over two workers against one process: starting the workers,
# per-family maps of the statistics alone and of a fit, and one likelihood
# over a long vector in chunks.
library(future)
start <- system.time({
  plan(multisession, workers = 2)
  value(future(NULL, seed = NULL))
})[["elapsed"]]
cat("\nStarting two workers:", round(start, 2), "s\n")

# Per family, the Weibull shape and scale that fit its ages best: some
# hundred microseconds of work a family.
fit_family <- function(age) {
  start <- log(c(4, calculateStatistics(age)[1]))
  fit <- optim(start, function(q) -sum(dweibull(age, exp(q[1]), exp(q[2]), log = TRUE)))
  exp(fit$par)
}
if (has_mirai) {
  start <- system.time({
    mirai::daemons(2)
    mirai::everywhere(library(pibzolan))
  })[["elapsed"]]
  cat("Starting two mirai daemons:", round(start, 2), "s\n")
}
# mirai_map() makes a task of each element: in chunks, a task a daemon. The
# function it sends is a global one's, so that no frame goes with it.
map_chunk <- function(chunk, f) lapply(chunk, f)
in_mirai_chunks <- function(x, f) {
  chunks <- split(x, cut(seq_along(x), 2, labels = FALSE))
  unlist(mirai::mirai_map(chunks, map_chunk, .args = list(f = f))[],
         recursive = FALSE, use.names = FALSE)
}
opts <- furrr::furrr_options(seed = NULL)
opts_true <- furrr::furrr_options(seed = TRUE)
maps <- do.call(rbind, lapply(c(1e2, 1e3, 1e4, 1e5), function(families) {
  set.seed(2)
  ages <- split(runif(families * 10, 20, 90), rep(seq_len(families), each = 10))
  fits <- c(fit_map = NA, fit_future_map = NA, fit_mirai_map = NA, fit_mirai_chunks = NA)
  if (families <= 1e4) {
    fits <- seconds(
      fit_map = purrr::map(ages, fit_family),
      fit_future_map = furrr::future_map(ages, fit_family, .options = opts),
      fit_mirai_map = if (has_mirai) mirai::mirai_map(ages, fit_family)[],
      fit_mirai_chunks = if (has_mirai) in_mirai_chunks(ages, fit_family)
    )
    if (!has_mirai) fits[c("fit_mirai_map", "fit_mirai_chunks")] <- NA
  }
  t <- seconds(
    statistics_map = purrr::map(ages, calculateStatistics),
    statistics_future_map = furrr::future_map(ages, calculateStatistics, .options = opts),
    statistics_seed_true = furrr::future_map(ages, calculateStatistics, .options = opts_true),
    statistics_mirai_map = if (has_mirai) mirai::mirai_map(ages, calculateStatistics)[],
    statistics_mirai_chunks = if (has_mirai) in_mirai_chunks(ages, calculateStatistics)
  )
  if (!has_mirai) t[c("statistics_mirai_map", "statistics_mirai_chunks")] <- NA
  data.frame(families = families, t(c(t, fits)))
}))
cat("\nSeconds for per-family maps, 10 people a family\n")
print(maps, digits = 3, row.names = FALSE)

# Each worker is sent its own chunk only, as the article does.
in_chunks <- function(den, num, fac, ind) {
  futures <- lapply(parallel::splitIndices(length(den), 2), function(i) {
    d <- den[i]
    n <- num[i]
    f <- fac[i]
    k <- ind[i]
    future(pibzolan::calculateLikelihood(d, n, f, k), seed = NULL)
  })
  unlist(lapply(futures, value))
}
chunked <- do.call(rbind, lapply(c(1e5, 1e6, 1e7), function(n) {
  set.seed(3)
  den <- runif(n)
  num <- runif(n)
  fac <- runif(n)
  ind <- sample(0:1, n, replace = TRUE)
  t <- seconds(
    one_call = calculateLikelihood(den, num, fac, ind),
    two_workers = in_chunks(den, num, fac, ind)
  )
  data.frame(n = n, t(t))
}))
cat("\nSeconds for one likelihood over n people\n")
print(chunked, digits = 3, row.names = FALSE)
plan(sequential)
if (has_mirai) mirai::daemons(0)

# The routines called from dplyr, data.table, purrr and tidyr, and from
# parallel maps, spelled as vignette("pipelines") spells them.

stat_names <- c("mean", "sd", "min", "max")

# People in families of 1 to 9, the families not in order of their names;
# ages on a scale where a naive sum / n often misses mean() by a bit.
client_people <- function() {
  withr::local_seed(7)
  sizes <- c(c = 3, a = 1, d = 9, b = 2, e = 5)
  fam <- rep(names(sizes), sizes)
  data.frame(fam = fam, age = runif(length(fam), 20, 90) * 1e3 + 0.1, stringsAsFactors = FALSE)
}

# The wanted table: a row per family in order of name, the four statistics
# as named columns, as one call per family gives them.
wanted_table <- function(people) {
  families <- split(people$age, people$fam)
  stats <- t(vapply(families, calculateStatistics, numeric(4)))
  data.frame(fam = names(families), `colnames<-`(stats, stat_names), row.names = NULL)
}

# Each idiom takes the people and returns a table with a column per
# statistic. data.table treats `[` as its own only in code that is
# data.table aware, which code of the tests' environment (below pibzolan's
# namespace) is not: its idiom runs from the global environment, as a
# user's code would.
per_family_idioms <- list(
  list(
    name = "dplyr's summarise() with a data-frame result",
    packages = "dplyr",
    run = function(people) {
      grouped <- dplyr::group_by(people, fam)
      dplyr::summarise(grouped, as.data.frame(as.list(
        setNames(calculateStatistics(age), stat_names)
      )))
    }
  ),
  list(
    name = "data.table's by with named columns",
    packages = "data.table",
    run = local(envir = new.env(parent = globalenv()), function(people) {
      dt <- data.table::as.data.table(people)
      names <- c("mean", "sd", "min", "max")
      dt[, as.list(setNames(pibzolan::calculateStatistics(age), names)), keyby = fam]
    })
  ),
  list(
    name = "purrr's map_dfr() over named vectors",
    packages = c("purrr", "dplyr"),
    run = function(people) {
      families <- split(people$age, people$fam)
      purrr::map_dfr(families, function(x) {
        setNames(calculateStatistics(x), stat_names)
      }, .id = "fam")
    }
  ),
  list(
    name = "dplyr's reframe() of a row per statistic, widened by tidyr's pivot_wider()",
    packages = c("dplyr", "tidyr"),
    minimum = c(dplyr = "1.1.0"),
    run = function(people) {
      grouped <- dplyr::group_by(people, fam)
      long <- dplyr::reframe(grouped, statistic = stat_names, value = calculateStatistics(age))
      tidyr::pivot_wider(long, names_from = statistic, values_from = value)
    }
  ),
  list(
    name = "purrr's list_rbind() of as_tibble_row()",
    packages = c("purrr", "tibble"),
    minimum = c(purrr = "1.0.0"),
    run = function(people) {
      families <- split(people$age, people$fam)
      rows <- purrr::map(families, function(x) {
        tibble::as_tibble_row(setNames(calculateStatistics(x), stat_names))
      })
      purrr::list_rbind(rows, names_to = "fam")
    }
  ),
  list(
    name = "dplyr's bind_rows() of named vectors",
    packages = "dplyr",
    run = function(people) {
      families <- split(people$age, people$fam)
      dplyr::bind_rows(lapply(families, function(x) {
        setNames(calculateStatistics(x), stat_names)
      }), .id = "fam")
    }
  ),
  list(
    name = "tidyr's unnest_wider() of a list of named vectors",
    packages = c("purrr", "tidyr"),
    run = function(people) {
      families <- split(people$age, people$fam)
      nested <- tidyr::tibble(
        fam = names(families),
        stats = purrr::map(families, function(x) setNames(calculateStatistics(x), stat_names))
      )
      tidyr::unnest_wider(nested, stats)
    }
  )
)

for (idiom in per_family_idioms) {
  test_that(paste("per-family statistics as named columns:", idiom$name), {
    for (package in idiom$packages) {
      minimum <- if (package %in% names(idiom$minimum)) idiom$minimum[[package]]
      skip_if_not_installed(package, minimum_version = minimum)
    }
    people <- client_people()
    got <- as.data.frame(idiom$run(people))
    expect_identical(got, wanted_table(people))
  })
}

test_that("every family's mean is identical to mean(), in dplyr and in data.table", {
  skip_if_not_installed("dplyr")
  skip_if_not_installed("data.table")
  withr::local_seed(11)
  people <- data.frame(
    fam = sample(200, 2000, replace = TRUE),
    age = rnorm(2000, 50, 15) * 1e3 + 0.1
  )
  families <- split(people$age, people$fam)
  # The ages are such that summing in double precision, then dividing,
  # misses mean() in some families.
  naive <- vapply(families, function(x) sum(x) / length(x), numeric(1))
  expect_true(any(naive != vapply(families, mean, numeric(1))))
  # mean(), or the same passes in double where the build sums so
  base_means <- vapply(families, ref_mean, numeric(1), USE.NAMES = FALSE)

  grouped <- dplyr::group_by(people, fam)
  from_dplyr <- dplyr::summarise(grouped, mean = calculateStatistics(age)[1])
  expect_identical(from_dplyr$mean, base_means)

  by_family <- local(envir = new.env(parent = globalenv()), function(people) {
    dt <- data.table::as.data.table(people)
    dt[, list(mean = pibzolan::calculateStatistics(age)[1]), keyby = fam]
  })
  expect_identical(by_family(people)$mean, base_means)
})

# Families for the parallel maps: enough of them that each worker gets some.
map_families <- function() {
  withr::local_seed(5)
  split(runif(400, 20, 90), rep(1:40, each = 10))
}

# The caller's next random number after set.seed(1), and the map's value
# with its warnings; the map runs on two fresh workers.
run_parallel_map <- function(map) {
  old_plan <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old_plan), add = TRUE)
  withr::local_preserve_seed()
  set.seed(1)
  result <- collect_warnings(map(map_families()))
  c(result, list(next_number = runif(1)))
}

parallel_maps <- list(
  list(
    name = "furrr's future_map() with furrr_options(seed = NULL)",
    package = "furrr",
    map = function(families) {
      furrr::future_map(families, calculateStatistics,
        .options = furrr::furrr_options(seed = NULL)
      )
    }
  ),
  list(
    name = "future.apply's future_lapply() with future.seed = NULL",
    package = "future.apply",
    map = function(families) {
      future.apply::future_lapply(families, calculateStatistics, future.seed = NULL)
    }
  )
)

# mirai's daemons are fresh R processes too, each given a stream of random
# numbers of its own as they start (drawn from the caller's generator), so
# that no call seeds a generator there: the map takes no seed. A user's
# function, from the global environment, finds the routine once
# everywhere() has attached the package on each daemon.
test_that("mirai's mirai_map() equals one process's map and leaves the caller's random numbers", {
  skip_on_cran()
  skip_unless_full_scale()
  skip_if_not_installed("mirai")
  mirai::daemons(2)
  on.exit(mirai::daemons(0), add = TRUE)
  mirai::everywhere(library(pibzolan))
  users_function <- eval(quote(function(x) calculateStatistics(x)), globalenv())
  withr::local_preserve_seed()
  set.seed(1)
  got <- collect_warnings(mirai::mirai_map(map_families(), users_function)[])
  expect_identical(runif(1), withr::with_seed(1, runif(1)))
  expect_identical(got$warnings, character())
  expect_identical(got$value, lapply(map_families(), calculateStatistics))
})

for (parallel_map in parallel_maps) {
  what <- "equals one process's map, warns of nothing and leaves the caller's random numbers"
  test_that(paste(parallel_map$name, what), {
    skip_on_cran()
    skip_unless_full_scale()
    skip_if_not_installed(parallel_map$package)
    got <- run_parallel_map(parallel_map$map)
    expect_identical(got$warnings, character())
    expect_identical(got$value, lapply(map_families(), calculateStatistics))
    expect_identical(got$next_number, withr::with_seed(1, runif(1)))
  })
}

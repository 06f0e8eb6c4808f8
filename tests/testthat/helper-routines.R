# The package's routines, one entry each, for every test that goes over all
# of them: a new routine added here is tested there too. Each has its
# function and its plain-R reference (helper-reference.R), the type each
# argument is read as, in order, the first giving the result's length, and
# samples: argument lists of calls that read past the end of a short
# argument or cross a chunk.
routines <- list(
  calculateStatistics = list(
    fun = calculateStatistics, reference = ref_statistics,
    targets = c(values = "double"),
    samples = list(list(c(1, 2, 3)), list(c(-0, seq_len(1200) / 7, 0)))
  ),
  calculateLikelihood = list(
    fun = calculateLikelihood, reference = ref_likelihood,
    targets = c(denominator = "double", numerator = "double", factor = "double",
                indicator = "integer"),
    samples = list(list(c(2, 4), c(1, 1), c(10, 10), c(0L, 1L)), list(c(2, 2), 1, 1, c(0L, 0L)))
  ),
  assignAgePen = list(
    fun = assignAgePen, reference = ref_age,
    targets = c(primaryAge = "double", alternateAge = "double", indicator = "integer"),
    samples = list(list(c(1.5, 2.5), c(7, 8), 0:1))
  )
)

# The routines whose element i depends on element i of each argument alone,
# one of them an indicator.
elementwise_routines <- Filter(function(r) "indicator" %in% names(r$targets), routines)

# Arguments of the types a routine reads them as, each two elements long.
plain_args <- function(routine) {
  lapply(routine$targets, function(target) if (target == "integer") c(0L, 1L) else c(1, 2))
}

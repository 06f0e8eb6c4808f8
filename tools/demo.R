# A short tour of the three routines.
library(pibzolan)

cat("Summary statistics of c(2, 4, 4, 4, 5, 5, 7, 9): mean, sd, min, max\n")
print(calculateStatistics(c(2, 4, 4, 4, 5, 5, 7, 9)))

cat("\nLikelihood: numerator / denominator, times factor where the indicator is set\n")
print(calculateLikelihood(
  denominator = c(0.20, 0.50, 0.25),
  numerator = c(0.10, 0.40, 0.05),
  factor = c(2, 2, 2),
  indicator = c(0L, 1L, NA)
))

cat("\nAge for penetrance: the alternate age where the indicator is set, rounded down\n")
print(assignAgePen(
  primaryAge = c(40.9, 55.2, 61.7),
  alternateAge = c(38.5, 50.99, 59.1),
  indicator = c(0L, 1L, 0L)
))

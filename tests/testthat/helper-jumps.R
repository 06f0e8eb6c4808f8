# A jump out of a call (a handler that exits, an error, an interrupt, a time
# limit) must leave the routines as they were. These calls of each, one of
# them reading past the end and one crossing chunks, give the same bits and
# warnings as their plain-R references (helper-reference.R) after any jump.
routine_samples <- list(
  list(routine = "calculateStatistics", reference = "ref_statistics", args = list(c(1, 2, 3))),
  list(routine = "calculateStatistics", reference = "ref_statistics",
       args = list(c(-0, seq_len(1200) / 7, 0))),
  list(routine = "calculateLikelihood", reference = "ref_likelihood",
       args = list(c(2, 4), c(1, 1), c(10, 10), c(0L, 1L))),
  list(routine = "calculateLikelihood", reference = "ref_likelihood",
       args = list(c(2, 2), 1, 1, c(0L, 0L))),
  list(routine = "assignAgePen", reference = "ref_age", args = list(c(1.5, 2.5), c(7, 8), 0:1))
)

# What each sample gives, value and warnings; in a child R too.
run_routine_samples <- function() {
  lapply(routine_samples, function(s) collect_warnings(do.call(s$routine, s$args)))
}

# That the routines still work, as got (run_routine_samples() here or in a
# child R) shows: each value a double vector without attributes, bit for
# bit the reference's, and the same warnings.
expect_routines_work <- function(got = run_routine_samples()) {
  want <- lapply(routine_samples, function(s) do.call(s$reference, s$args))
  expect_bits(got, want, label = "the routines' results after a jump")
}

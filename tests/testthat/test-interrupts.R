# Interrupts, sent to a child R (helper-signals.R) that runs the code of
# child-interrupts.R: the R running the tests may have SIGINT ignored.

# The loops' length: src/interrupts.h polls every 2^18 elements, so a loop
# over n polls n / 2^18 times.
loop_length <- 2^22
polls <- loop_length %/% 2^18

# One child runs the checks of every scale.
interrupted <- local({
  checks <- NULL
  function() {
    if (is.null(checks)) checks <<- child_result(start_child("interrupt_checks", loop_length))
    checks
  }
})

test_that("an interrupt pending as a routine begins stops it, and leaves nothing", {
  got <- interrupted()$pending
  expect_identical(got$ran, character())
  expect_nothing_kept(got$kept)
  expect_routines_work(got$after)
})

test_that("every loop answers an interrupt at every poll, and resumed gives the same value", {
  got <- interrupted()$polls
  # Every poll answers one: a loop whose poll is gone answers none.
  answered <- vapply(got$loops, function(run) run$answered, 0)
  # The scan for the first zero runs where the minimum is zero, besides
  # the loops both calls run.
  answered[["first_zero_scan"]] <- got$zero_last$answered - got$zero_free$answered
  # R may answer one as a call returns: the scan's count can lose it.
  short <- answered[answered < polls - (names(answered) == "first_zero_scan")]
  expect(length(short) == 0, sprintf(
    "fewer interrupts answered than the %d polls of a loop: %s", polls,
    paste(names(short), short, collapse = "; ")
  ))
  runs <- c(got$loops, list(zero_last = got$zero_last, zero_free = got$zero_free))
  differ <- names(runs)[!vapply(runs, function(run) run$same, NA)]
  expect(length(differ) == 0, paste("resumed, a call gives another value:", toString(differ)))
})

test_that("an interrupt from another process is answered within 1.5 s all through a long call", {
  skip_unless_full_scale()
  marks <- list(started = withr::local_tempfile(), ended = withr::local_tempfile())
  child <- start_child("answer_times", marks)
  sent <- interrupt_during(child, marks)
  got <- child_result(child, timeout = 600)
  sent <- sent[sent >= got$start & sent < got$end]
  latency <- vapply(sent, function(s) min(got$answers[got$answers >= s], Inf) - s, 0)
  expect_gt(length(latency), 5)
  # the promise: within 1.5 s of the signal, counted in the CPU time of the
  # process signalled, so that a loaded machine does not stretch it
  expect_lt(max(latency), 1.5)
})

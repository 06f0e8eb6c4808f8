# Under gctorture R collects garbage at every allocation, so an object the
# C++ holds without protection is freed at once and shows as a wrong result
# or a crash. It makes R slow: a few small calls only, at the full scale.

tortured <- function(fun) {
  function(...) {
    gctorture(TRUE)
    on.exit(gctorture(FALSE))
    fun(...)
  }
}

test_that("results and warnings are right under gctorture", {
  skip_unless_full_scale()
  # Every routine's samples, and converted arguments with one read past the
  # end each; complex arguments are converted into new vectors, which the
  # call must hold on to.
  converted <- list(
    calculateStatistics = list(list(c(3L, 1L, NA, 2L)),
                               list(complex(real = c(3, 1, 2), imaginary = 0))),
    calculateLikelihood = list(list(c(2, 4), c(1L, 3L), 10, c(1, 2.5)),
                               list(complex(real = c(2, 4, 8), imaginary = 0), c(1L, 3L, 5L),
                                    complex(real = 10, imaginary = 0),
                                    complex(real = c(1, 0, 2.5), imaginary = 0))),
    assignAgePen = list(list(c(40.5, -0.5, 60.5), c(1L, 2L), c(0.2, -3, 5)),
                        list(complex(real = c(40.5, -0.5, 60.5), imaginary = 0),
                             complex(real = c(1, 2, 3.5), imaginary = 0),
                             complex(real = c(0.2, -3, 5), imaginary = 0)))
  )
  for (name in names(routines)) {
    routine <- routines[[name]]
    expect_like_reference(tortured(routine$fun), routine$reference,
                          c(routine$samples, converted[[name]]), name)
  }
})

test_that("errors, and warnings turned into errors, are right under gctorture", {
  skip_unless_full_scale()
  warn_as_error <- function(fun) {
    function(...) {
      withr::local_options(warn = 2)
      fun(...)
    }
  }
  calls <- list(
    statistics = list(
      fun = tortured(calculateStatistics), args = list("1"),
      message = "Not compatible with requested type: [type=character; target=double]."
    ),
    age = list(
      fun = tortured(assignAgePen), args = list(1:2, c(1L, 2L), list(1, 2)),
      message = "Not compatible with requested type: [type=list; target=integer]."
    ),
    likelihood = list(
      fun = warn_as_error(tortured(calculateLikelihood)),
      args = list(c(2, 2), c(1, 1), 1, c(1L, 1L)),
      message = paste("(converted from warning)", oob(1, 1))
    )
  )
  expect_cases(
    lapply(calls, function(call) {
      conditionMessage(tryCatch(do.call(call$fun, call$args), error = identity))
    }),
    lapply(calls, function(call) call$message)
  )
})

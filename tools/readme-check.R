# Runs the R block of the README's Usage section against the installed
# package and compares what R prints for each top-level call with the `#>`
# lines written after it. Usage: Rscript --vanilla tools/readme-check.R
# [README.md]; the package comes from the library in R_LIBS.

# The ```r block under "## Usage", as lines.
usage_block <- function(path) {
  lines <- readLines(path, encoding = "UTF-8")
  heading <- which(lines == "## Usage")
  if (length(heading) != 1L) stop("no single '## Usage' heading in ", path)
  fences <- which(startsWith(lines, "```"))
  fences <- fences[fences > heading]
  if (length(fences) < 2L || lines[fences[[1]]] != "```r") {
    stop("no ```r block under '## Usage' in ", path)
  }
  lines[seq(fences[[1]] + 1L, fences[[2]] - 1L)]
}

# Each top-level call with the `#>` lines between it and the next call.
usage_calls <- function(block) {
  is_output <- startsWith(block, "#>")
  # Output lines blanked rather than dropped, so that source lines stay
  # those of the block.
  code <- ifelse(is_output, "", block)
  exprs <- parse(text = code, keep.source = TRUE)
  refs <- attr(exprs, "srcref")
  first <- vapply(refs, function(ref) ref[[1]], integer(1))
  last <- vapply(refs, function(ref) ref[[3]], integer(1))
  upto <- c(first[-1] - 1L, length(block))
  lapply(seq_along(exprs), function(i) {
    between <- seq_len(length(block))
    between <- between[between > last[[i]] & between <= upto[[i]] & is_output]
    list(
      expr = exprs[[i]],
      source = code[seq(first[[i]], last[[i]])],
      expected = sub("^#> ?", "", block[between])
    )
  })
}

# A warning's line as R's top level shows it: on the call's line when both
# fit in 75 columns, else on the next, indented.
warning_text <- function(w, number = NULL) {
  prefix <- if (is.null(number)) "" else paste0(number, ": ")
  msg <- conditionMessage(w)
  call <- conditionCall(w)
  if (is.null(call)) {
    return(paste0(prefix, msg, " "))
  }
  dcall <- deparse(call, nlines = 1L)[[1]]
  msg_line1 <- strsplit(msg, "\n", fixed = TRUE)[[1]][[1]]
  room <- if (is.null(number)) 6L else 10L
  wide <- room + nchar(dcall, "width") + nchar(msg_line1, "width") > 75L
  paste0(prefix, "In ", dcall, " :", if (wide) "\n  " else " ", msg)
}

# The warnings R's top level prints after a call, as lines.
warnings_text <- function(warnings) {
  n <- length(warnings)
  text <- if (n == 0L) {
    character()
  } else if (n == 1L) {
    c("Warning message:", warning_text(warnings[[1]]))
  } else if (n <= 10L) {
    c("Warning messages:", vapply(seq_len(n), function(i) {
      warning_text(warnings[[i]], i)
    }, character(1)))
  } else if (n < 50L) {
    sprintf("There were %d warnings (use warnings() to see them)", n)
  } else {
    "There were 50 or more warnings (use warnings() to see the first 50)"
  }
  unlist(strsplit(text, "\n", fixed = TRUE))
}

# What an R session prints for the call: its output and value, then any
# deferred warnings.
run_call <- function(expr, env) {
  warnings <- list()
  messages <- character()
  output <- utils::capture.output(
    withCallingHandlers(
      tryCatch(
        {
          result <- withVisible(eval(expr, env))
          if (result$visible) {
            if (isS4(result$value)) methods::show(result$value) else print(result$value)
          }
        },
        error = function(e) {
          call <- conditionCall(e)
          where <- if (is.null(call)) "" else paste0(" in ", deparse(call, nlines = 1L)[[1]], " ")
          messages <<- c(messages, paste0("Error", where, ": ", conditionMessage(e)))
        }
      ),
      warning = function(w) {
        warnings[[length(warnings) + 1L]] <<- w
        invokeRestart("muffleWarning")
      },
      message = function(m) {
        messages <<- c(messages, sub("\n$", "", conditionMessage(m)))
        invokeRestart("muffleMessage")
      }
    )
  )
  c(output, messages, warnings_text(warnings))
}

main <- function(path) {
  options(width = 80L, warn = 0L)
  calls <- usage_calls(usage_block(path))
  env <- new.env(parent = globalenv())
  mismatches <- 0L
  for (call in calls) {
    got <- run_call(call$expr, env)
    if (!identical(got, call$expected)) {
      mismatches <- mismatches + 1L
      cat(
        "Mismatch for:\n", paste0("  ", call$source, "\n"),
        "expected:\n", paste0("  #> ", call$expected, "\n"),
        "got:\n", paste0("  #> ", got, "\n"),
        sep = ""
      )
    }
  }
  # The package must be the one installed for this check.
  lib <- Sys.getenv("R_LIBS")
  if (nzchar(lib) && !startsWith(find.package("pibzolan"), lib)) {
    stop("pibzolan loaded from ", find.package("pibzolan"), ", not from ", lib)
  }
  if (mismatches > 0L) {
    cat(sprintf("%d of %d README calls differ from their output\n", mismatches, length(calls)))
    quit(status = 1L)
  }
  cat(sprintf("%d README calls print what the README shows\n", length(calls)))
}

args <- commandArgs(trailingOnly = TRUE)
main(if (length(args) > 0L) args[[1]] else "README.md")

# How much work the suite does, from PIBZOLAN_TEST_SCALE:
# - "full", the default: everything, at full size;
# - "quick", the quick loop: leaves out the tests that need seconds (long
#   vectors, signals, many calls), which the full runs keep;
# - "small", under memcheck and emulation, where code runs 20 to 50 times
#   slower: as "quick", and fewer random cases and shorter vectors, still
#   reaching past every chunk and lane boundary.
# The scale changes the inputs of a test, never what it asserts.
test_scale <- function() {
  scale <- Sys.getenv("PIBZOLAN_TEST_SCALE", "full")
  if (!scale %in% c("full", "quick", "small")) {
    stop("PIBZOLAN_TEST_SCALE must be full, quick or small, not ", scale, call. = FALSE)
  }
  scale
}

# n at the full and quick scales, else small.
scaled <- function(n, small) if (test_scale() == "small") small else n

# For tests that need seconds: they run at the full scale only.
skip_unless_full_scale <- function() {
  skip_if(test_scale() != "full", "needs seconds: runs at the full scale")
}

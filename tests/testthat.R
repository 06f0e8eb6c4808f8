library(testthat)
library(pibzolan)

test_check("pibzolan")

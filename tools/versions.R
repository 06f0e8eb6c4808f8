# Prints the versions of R and Rcpp, for the line that closes a platform run
# (tools/platform.sh).
cat("R ", format(getRversion()), ", Rcpp ", format(packageVersion("Rcpp")), "\n", sep = "")

# Prints the folder of Rcpp's headers (for tools/fma-scan.sh).
cat(system.file("include", package = "Rcpp"), "\n", sep = "")

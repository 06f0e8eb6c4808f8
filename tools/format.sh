#!/bin/sh
# Formats the hand-written C++ with the committed .clang-format; with
# --check, only reports drift and fails on it. The Rcpp glue stays as
# generated.
files=$(ls src/*.cpp src/*.h bench/*.cpp 2>/dev/null | grep -v RcppExports)
if [ "${1:-}" = "--check" ]; then
  clang-format --dry-run --Werror $files
else
  clang-format -i $files
fi

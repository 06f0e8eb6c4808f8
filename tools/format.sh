#!/bin/sh
# Formats the hand-written C++ with the committed .clang-format; with
# --check, only reports drift and fails on it. The Rcpp glue stays as
# generated.
cd "$(dirname "$0")/.." || exit 1
files=$(find src bench tools -maxdepth 1 \( -name '*.cpp' -o -name '*.h' \) ! -name RcppExports.cpp | sort)
# shellcheck disable=SC2086 # a list of files
if [ "${1:-}" = "--check" ]; then
  clang-format --dry-run --Werror $files
else
  clang-format -i $files
fi

#!/bin/sh
# Runs the test file NAME (tests/testthat/test-NAME.R) under memcheck, with
# each routine's result checked (tools/memcheck-trace.R), logging to
# DIR/tests-NAME.log, memcheck's report to DIR/memcheck-NAME.log and the
# counts to DIR/counts-NAME. Run by tools/valgrind.sh, a file at a time, with
# MEMCHECK (valgrind's command), PIBZOLAN_MEMCHECK_LIB and R_LIBS set.
# Usage: sh tools/memcheck-file.sh DIR NAME
dir=$1
name=$2
FILTER="^$name\$" PIBZOLAN_COUNTS="$dir/counts-$name" \
  R -d "$MEMCHECK --log-file=$dir/memcheck-$name.log" --vanilla --no-echo \
  -f tools/run-suite.R --args --setup=tools/memcheck-trace.R tests/testthat \
  >"$dir/tests-$name.log" 2>&1
# The tests' verdict is not memcheck's: valgrind.sh judges the run.
exit 0

#!/bin/sh
# Installs the package (from the given tarball, or a copy of the sources)
# once more, built another way, and runs the test suite against that build
# (tools/run-suite.R). The variants:
#   gcc-native      R's compiler (g++) at -O3 -march=native
#   clang           clang++ at R's usual flags
#   clang-native    clang++ at -O3 -march=native
#   no-long-double  sums in double, as on an R built without long double;
#                   the tests learn it from PIBZOLAN_SUM_TYPE=double
# No flag may change a result bit, so the install log must show the compiler
# and flags asked for, and no build may hold a fused multiply-add: it rounds
# once where the arithmetic the results are defined by rounds twice.
# Usage: sh tools/variant.sh VARIANT [package tarball or directory]
set -eu
cd "$(dirname "$0")/.." || exit 1
. tools/common.sh
variant=$1
pkg=${2:-}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
[ -n "$pkg" ] || pkg=$(copy_package "$tmp")

native="-O3 -march=native"
compiler=g++
flags=$(R CMD config CXX17FLAGS)
defines=""
sum_type=""
case $variant in
  gcc-native) flags=$native ;;
  clang) compiler=clang++ ;;
  clang-native) compiler=clang++ flags=$native ;;
  no-long-double) defines=-DPIBZOLAN_NO_LONG_DOUBLE sum_type=double ;;
  *)
    echo "unknown variant: $variant"
    exit 2
    ;;
esac
# The linker line comes from CXX17, the compile lines from CXX17 or CXX as
# R picks the standard; set both.
{
  echo "CXX17 = $compiler"
  echo "CXX = $compiler"
  echo "CXX17FLAGS = $flags"
  echo "CXXFLAGS = $flags"
  [ -z "$defines" ] || echo "CPPFLAGS += $defines"
} >"$tmp/Makevars"

mkdir "$tmp/lib"
install_package "$pkg" "$tmp/lib" "$tmp/Makevars" "$tmp/install.log"
# shellcheck disable=SC2086 # the flags and defines are lists of words
built_with "$tmp/install.log" "$compiler" $flags $defines

status=0
arch=$(uname -m)
if fused=$(fma_count "$arch" "$tmp/lib/pibzolan/libs/pibzolan.so"); then
  echo "fused multiply-add instructions in the $variant build: $fused"
  [ "$fused" = 0 ] || status=1
else
  echo "the $variant build is not scanned for fused multiply-adds on $arch"
fi

if [ -n "$sum_type" ]; then export PIBZOLAN_SUM_TYPE="$sum_type"; else unset PIBZOLAN_SUM_TYPE; fi
# The suite runs whatever the scan found, so that its counts are reported.
run_suite "$tmp/lib" tests/testthat || status=1
exit $status

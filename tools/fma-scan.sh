#!/bin/sh
# Compiles each hand-written C++ source of the package at -O3 for four
# targets, two compilers on each of x86-64 with FMA (x86-64-v3) and arm64
# (where FMA is always there), disassembles the objects and fails on any
# fused multiply-add: the results are defined with a rounding after every
# multiplication, and a compiler may contract a * b + c into one instruction
# that skips it, unless the sources forbid it. First the scan must find the
# fused multiply-adds of a planted a * b + c built to contract on each target
# (tools/fma-canary.cpp).
set -eu
cd "$(dirname "$0")/.." || exit 1
. tools/common.sh
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# R's headers for this machine serve the arm64 builds too: all Rconfig.h
# says (IEEE doubles, 8-byte size_t, alloca.h, uintptr_t) holds on both
# 64-bit Linux targets. -DNDEBUG is what R adds to every package compile.
rcpp=$(Rscript --vanilla tools/rcpp-include.R)
[ -n "$rcpp" ] || { echo "Rcpp is not installed"; exit 1; }
cxxflags="-std=gnu++17 -fPIC -O3 -DNDEBUG $(R CMD config --cppflags) -I$rcpp -Isrc"

# name|architecture|compiler and target flags
targets="x86-64-v3 gcc|x86_64|g++ -march=x86-64-v3
x86-64-v3 clang|x86_64|clang++ -march=x86-64-v3
arm64 gcc|aarch64|aarch64-linux-gnu-g++
arm64 clang|aarch64|clang++ --target=aarch64-linux-gnu"

sources=$(find src -maxdepth 1 -name '*.cpp' ! -name RcppExports.cpp | sort)
[ -n "$sources" ] || { echo "no sources to scan"; exit 1; }

status=0
printf '%-16s %-40s %-16s %s\n' target compiler object fused
echo "$targets" | while IFS='|' read -r name arch cc; do
  dir=$tmp/$(echo "$name" | tr ' ' '-')
  mkdir "$dir"
  # shellcheck disable=SC2086 # the compiler and flags are lists of words
  $cc -O3 -ffp-contract=fast -c tools/fma-canary.cpp -o "$dir/canary.o" 2>"$dir/canary.log" ||
    { cat "$dir/canary.log"; echo "$name: cannot compile the canary"; exit 1; }
  for symbol in scalar packed; do
    found=$(fma_count "$arch" "$dir/canary.o" "$symbol") || found=0
    if [ "$found" = 0 ]; then
      echo "$name: no fused multiply-add found in the planted $symbol a * b + c: set-up broken"
      exit 1
    fi
  done
  printf '%-16s %-40s %-16s %s\n' "$name" "$cc" "(canary)" "$(fma_count "$arch" "$dir/canary.o")"
  for src in $sources; do
    obj=$(basename "$src" .cpp).o
    # shellcheck disable=SC2086
    $cc $cxxflags -c "$src" -o "$dir/$obj" 2>"$dir/compile.log" ||
      { cat "$dir/compile.log"; echo "$name: cannot compile $src"; exit 1; }
    [ ! -s "$dir/compile.log" ] || sed 's/^/  /' "$dir/compile.log"
    fused=$(fma_count "$arch" "$dir/$obj") || { echo "$name: cannot disassemble $obj"; exit 1; }
    printf '%-16s %-40s %-16s %s\n' "$name" "$cc" "$obj" "$fused"
    [ "$fused" = 0 ] || echo "$name: fused multiply-add in $obj" >>"$tmp/found"
  done
done || status=1
if [ -s "$tmp/found" ]; then cat "$tmp/found"; status=1; fi
[ $status = 0 ] && echo "no fused multiply-add in the package's code on any target"
exit $status

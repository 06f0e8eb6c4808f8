#!/bin/sh
# Installs the package from the given tarball a second time, with
# -O3 -march=native, and shows that no flag changes a result bit: the
# kernels hold no fused multiply-add, and the test suite passes against
# that build. Writes testthat's output to $2.
set -e
tarball=$1
out=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/lib"
cat >"$tmp/Makevars" <<'MK'
CXX17FLAGS = -O3 -march=native
CXXFLAGS = -O3 -march=native
MK
R_MAKEVARS_USER="$tmp/Makevars" R CMD INSTALL --no-test-load -l "$tmp/lib" "$tarball" \
  >"$tmp/install.log" 2>&1 || { cat "$tmp/install.log"; exit 1; }
grep -q -- "-O3 -march=native" "$tmp/install.log" || { echo "flags not applied"; exit 1; }

fused=$(objdump -d --no-show-raw-insn "$tmp/lib/pibzolan/libs/pibzolan.so" |
  grep -c -E '\bv?f(n?m(add|sub))[0-9]*[sp]d\b' || true)
echo "fused multiply-add instructions in the -O3 -march=native build: $fused"
[ "$fused" = 0 ] || exit 1

R_LIBS="$tmp/lib" NOT_CRAN=true Rscript --vanilla -e '
  stopifnot(startsWith(find.package("pibzolan"), Sys.getenv("R_LIBS")))
  testthat::test_dir("tests/testthat", package = "pibzolan",
                     load_package = "installed", reporter = "check",
                     stop_on_failure = TRUE)' >"$out" 2>&1

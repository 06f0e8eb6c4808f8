#!/bin/sh
# Builds the package tarball into the directory given (build/ by default) and
# runs R CMD check --as-cran on it, offline: no manual (there is no LaTeX),
# and no look-ups on CRAN's servers. Passes only with no ERROR, no WARNING
# and no NOTE but those of checks that need the network, which it lists
# (tools/check-verdict.R). Leaves the tarball, check.log and
# pibzolan.Rcheck there. The tests run as CRAN runs them, from
# tests/testthat.R; their counts stay in pibzolan.Rcheck/tests and are not
# added to the gate's, which come from tools/run-suite.R alone.
# Given a Debian suite too (sid, for the newest R), checks the tarball already
# in the directory, or a new one, with that suite's R in its amd64 root
# (tools/platform-root.sh), and leaves the results in DIRECTORY/SUITE.
# Usage: sh tools/rcmd-check.sh [directory [suite]]
set -u
cd "$(dirname "$0")/.." || exit 1
. tools/common.sh
src=$(pwd)
out=${1:-build}
suite=${2:-}
mkdir -p "$out"
[ -n "$suite" ] || rm -rf "$out"/pibzolan_*.tar.gz "$out/pibzolan.Rcheck"
tarball=$(ls "$out"/pibzolan_*.tar.gz 2>/dev/null) || {
  (cd "$out" && R CMD build "$src" >build.log 2>&1) || { cat "$out/build.log"; exit 1; }
  tarball=$(ls "$out"/pibzolan_*.tar.gz)
}

# The check runs here, or in the suite's root on a copy of the tarball.
dir=$out
check=.
run=""
if [ -n "$suite" ]; then
  dir=$out/$suite
  rm -rf "$dir"
  mkdir -p "$dir"
  # What --as-cran looks for besides R: qpdf for the PDFs, checkbashisms for
  # the configure scripts, tidy for the HTML help, pandoc for the vignettes,
  # and every R package DESCRIPTION names for the package, its tests and
  # vignettes (a suggested package missing is an error of the check).
  root_r_packages "$suite" qpdf devscripts tidy pandoc || exit 1
  root=${PIBZOLAN_ROOTS:-/var/cache/pibzolan/roots}/$suite-amd64
  mkdir -p "$root/tmp"
  tmp=$(mktemp -d "$root/tmp/pibzolan.XXXXXX")
  trap 'rm -rf "$tmp"' EXIT
  cp "$tarball" "$tmp/"
  check=/tmp/${tmp##*/}
  tarball=$check/${tarball##*/}
  run="in_root $root"
fi

# NOT_CRAN=true: our own check runs the tests that CRAN's machines skip, at
# the scale asked for (the full one by default).
[ -n "$run" ] || run=cached
(cd "$out" && $run env _R_CHECK_CRAN_INCOMING_REMOTE_=false NOT_CRAN=true \
  PIBZOLAN_TEST_SCALE="${PIBZOLAN_TEST_SCALE:-full}" R CMD check --as-cran --no-manual -o "$check" "${tarball#"$out"/}") >"$dir/check.log" 2>&1
status=$?
[ -z "$suite" ] || cp -R "$tmp/pibzolan.Rcheck" "$dir/"
cat "$dir/check.log"

# The verdict, from the check's own log (copied out of the root, for a suite).
Rscript --vanilla tools/check-verdict.R "$dir/pibzolan.Rcheck/00check.log" || status=1
exit $status

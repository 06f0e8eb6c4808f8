# Set-up and checks for pibzolan; tools/README.md says what each file of
# tools/ is. `make setup` installs what the package and `make test` need,
# installs the package and runs a demonstration; `make test` runs the test
# suite against a fresh build; `make check` every step CI runs
# (tools/gate.sh), in this order:
#   dependencies     the gate's tools and R packages (tools/deps.sh check)
#   then in the background, beside the steps below:
#     root-*         the Debian roots of the platform runs (platform-root.sh)
#     valgrind       the suite under memcheck (valgrind.sh)
#     fma-scan       no fused multiply-add on any target (fma-scan.sh)
#     lint           lintr and shellcheck (lint.sh)
#   generated-files  Rcpp glue, NAMESPACE and man/ up to date
#   format           clang-format
#   check            R CMD check --as-cran (rcmd-check.sh)
#   then in the background, each as soon as its root is ready:
#     platform-*     the suite on arm64, s390x, i386, and on trixie's and
#                    sid's newer R (platform.sh); sid-check: R CMD check
#                    with sid's R, after sid's run
#   gcc-native, clang, clang-native, no-long-double
#                    the suite against builds of other compilers and flags
#                    (variant.sh)
#   coverage         every line covered or excused (coverage.sh)
#   sanitizers       the suite under ASan and UBSan (sanitize.sh)
#   readme, spelling, site
# and closes with a table of the steps' times and the line "N passed,
# N failed, N skipped". How long each target takes: the table at the end of
# .github/CONTRIBUTING.md.

.PHONY: setup deps install demo test check check-platforms rcpp-floor coverage fma-scan document format lint site spelling readme bench sanitize valgrind clean

setup: deps install demo

# What the package, its demonstration and `make test` need; `make check`
# installs its own tools.
deps:
	sh tools/deps.sh setup

install:
	MAKEFLAGS=-j2 R CMD INSTALL --preclean .

demo:
	Rscript --vanilla tools/demo.R

# The test suite against a build in a temporary library.
# FILTER=shared runs only the matching test files.
test:
	sh tools/test.sh

check:
	sh tools/gate.sh

# The test suite on arm64, s390x, i386, ppc64el and armhf Debian, with g++
# and, on arm64, clang++ (tools/platform.sh); as root. The roots are made on
# first use, outside the repository, and kept. arm64, s390x and i386 with
# g++ are steps of `make check`.
check-platforms:
	sh tools/check-platforms.sh

# The test suite against the oldest Rcpp that DESCRIPTION declares,
# installed from CRAN's archive into a temporary library.
rcpp-floor:
	sh tools/rcpp-floor.sh

# Line coverage of the C++ by the test suite, with the reason for each line
# left uncovered; writes build/coverage.md. Also a step of `make check`.
coverage:
	sh tools/coverage.sh

# The sources compiled for x86-64 with FMA and for arm64 by gcc and clang,
# scanned for fused multiply-adds. Also a step of `make check`.
fma-scan:
	sh tools/fma-scan.sh

# Regenerate the Rcpp glue, NAMESPACE and man/ after changing the sources.
document:
	Rscript --vanilla tools/document.R

format:
	sh tools/format.sh

# Lints the R code with lintr and the shell scripts with shellcheck.
lint:
	sh tools/lint.sh

# The pkgdown site in build/site, built with no network, then each page
# opened in headless Chromium: console errors, failed requests, requests to
# other hosts, images, links and anchors, example output. Leaves screenshots
# of the home page and a reference page in build/site.
site:
	sh tools/site.sh

# Spelling of the man pages, vignette, README and NEWS against inst/WORDLIST.
spelling:
	Rscript --vanilla tools/spelling.R

# The README's Usage example run against a fresh build, its printed output
# compared with the one written there; LIB=path uses that library instead.
readme:
	sh tools/readme-check.sh $(LIB)

# Times the routines against base R and the floors in bench/, and rewrites
# bench/README.md and bench/timings.png.
bench:
	sh tools/deps.sh bench
	Rscript --vanilla bench/bench.R

# The test suite against a build with AddressSanitizer and UBSan. Also a
# step of `make check`.
sanitize:
	sh tools/sanitize.sh

# The test suite at the small scale under valgrind's memcheck, one process
# per test file, each routine's result checked to be wholly defined as it
# returns. FILTER=shared runs only the matching test files. Also a step of
# `make check`.
valgrind:
	sh tools/valgrind.sh

clean:
	rm -rf build src/*.o src/*.so src/Makevars

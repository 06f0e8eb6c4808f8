# Set-up and checks for pibzolan. `make setup` installs what is missing,
# installs the package and runs a demonstration; `make test` runs the test
# suite against a fresh build, `make check` every step CI runs.

.PHONY: setup deps install demo test check check-platforms rcpp-floor coverage fma-scan document format lint site spelling readme bench sanitize valgrind clean

setup: deps install demo

deps:
	sh tools/deps.sh

install:
	R CMD INSTALL --preclean .

demo:
	Rscript --vanilla tools/demo.R

# The test suite against a build in a temporary library; well under a minute.
# FILTER=shared runs only the matching test files.
test:
	sh tools/test.sh

check:
	sh tools/run-tests.sh

# The test suite on arm64, s390x, i386, ppc64el and armhf Debian, with g++
# and, on arm64, clang++ (tools/platform.sh); as root. The roots are made on
# first use, outside the repository, and kept. arm64, s390x and i386 with
# g++ are steps of `make check`.
check-platforms:
	sh tools/run-tests.sh platforms

# The test suite against the oldest Rcpp that DESCRIPTION declares,
# installed from CRAN's archive into a temporary library; a few minutes.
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

# Lints R/, tests/ and vignettes/ with the committed .lintr.
lint:
	Rscript --vanilla tools/lint.R

# The pkgdown site in build/site, built with no network, then each page
# opened in headless Chromium: console errors, failed requests, requests to
# other hosts, images, links and anchors, example output. Leaves screenshots
# of the home page and a reference page in build/site; about two minutes.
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
# bench/README.md and bench/timings.png; a few minutes.
bench:
	Rscript --vanilla bench/bench.R

# The test suite against a build with AddressSanitizer and UBSan; a few
# minutes. Also a step of `make check`.
sanitize:
	sh tools/sanitize.sh

# The test suite at the small scale under valgrind's memcheck, one process
# per test file, each routine's result checked to be wholly defined as it
# returns; about 6 minutes. FILTER=shared runs only the matching test files.
# Also a step of `make check`.
valgrind:
	sh tools/valgrind.sh

clean:
	rm -rf build src/*.o src/*.so src/Makevars

# Set-up and checks for pibzolan. `make setup` installs what is missing,
# installs the package and runs a demonstration; `make check` runs every test.

.PHONY: setup deps install demo check document format lint bench sanitize valgrind clean

setup: deps install demo

deps:
	sh tools/deps.sh

install:
	R CMD INSTALL --preclean .

demo:
	Rscript --vanilla tools/demo.R

check:
	sh tools/run-tests.sh

# Regenerate the Rcpp glue, NAMESPACE and man/ after changing the sources.
document:
	Rscript --vanilla tools/document.R

format:
	sh tools/format.sh

# Lints R/, tests/ and vignettes/ with the committed .lintr.
lint:
	Rscript --vanilla tools/lint.R

# Times the routines against base R and the floors in bench/, and rewrites
# bench/README.md and bench/timings.png; a few minutes.
bench:
	Rscript --vanilla bench/bench.R

# The test suite against a build with AddressSanitizer and UBSan; a few
# minutes. Also a step of `make check`.
sanitize:
	sh tools/sanitize.sh

# The test suite under valgrind's memcheck; about seven minutes. Also a step of
# `make check`.
valgrind:
	sh tools/valgrind.sh

clean:
	rm -rf build src/*.o src/*.so src/Makevars

# Fetches from CRAN, with this R and the repository its profile sets, the
# sources of the packages named and of the CRAN packages they need
# (Depends, Imports and LinkingTo, recursively), into the folder given,
# made a repository that install.packages() reads: for a Debian root that
# lacks them (tools/common.sh), whose R may reach no https server without
# certificates.
# Usage: Rscript --no-environ tools/cran-repo.R FOLDER PACKAGE...
args <- commandArgs(TRUE)
dir <- args[[1]]
wanted <- args[-1]
db <- utils::available.packages(type = "source")
missing <- setdiff(wanted, rownames(db))
if (length(missing)) stop("not on CRAN: ", paste(missing, collapse = ", "), call. = FALSE)
needed <- tools::package_dependencies(wanted, db = db, recursive = TRUE)
base <- rownames(utils::installed.packages(priority = "base"))
all <- setdiff(unique(c(wanted, unlist(needed))), base)
dir.create(file.path(dir, "src", "contrib"), recursive = TRUE, showWarnings = FALSE)
got <- utils::download.packages(all, file.path(dir, "src", "contrib"), db, type = "source",
                                quiet = TRUE)
if (!setequal(got[, 1], all)) {
  stop("could not fetch: ", paste(setdiff(all, got[, 1]), collapse = ", "), call. = FALSE)
}
tools::write_PACKAGES(file.path(dir, "src", "contrib"), type = "source")
cat(all, "\n")

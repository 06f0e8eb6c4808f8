# Builds the pkgdown site into build/site with no network, running the
# examples and the vignette against the package installed first on
# .libPaths(), then puts into the site what pkgdown leaves outside it: the
# template's libraries, from the npm packages installed in the directory
# given, and the benchmark picture and table that the home page links.
node_modules <- commandArgs(TRUE)[[1]]
site <- "build/site"

# Else pkgdown asks CRAN and Bioconductor whether the package is published.
options(pkgdown.internet = FALSE)
unlink(site, recursive = TRUE)
# The templates' path made absolute: pkgdown looks for it from the
# directory where the examples run.
templates <- list(template = list(path = normalizePath("tools/site")))
# pkgdown warns that it has not copied the README's picture: it is copied
# below.
withCallingHandlers(
  pkgdown::build_site(
    ".",
    devel = FALSE, install = FALSE, new_process = FALSE, preview = FALSE,
    override = templates
  ),
  warning = function(w) {
    if (grepl("Missing images in 'README.md': 'bench/timings.png'", conditionMessage(w),
      fixed = TRUE
    )) {
      invokeRestart("muffleWarning")
    }
  }
)

copy_to_site <- function(from, to) {
  dir.create(file.path(site, dirname(to)), recursive = TRUE, showWarnings = FALSE)
  if (!file.copy(from, file.path(site, to), overwrite = TRUE)) {
    stop("could not copy ", from, " into the site")
  }
}

# What tools/site/head.html loads, by its path in the site. bootstrap-toc is
# on no registry: pkgdown carries a copy for its Bootstrap 3 template, whose
# Toc.init() is the one its Bootstrap 5 script calls.
vendor <- c(
  "fontawesome/css/all.min.css" = "@fortawesome/fontawesome-free/css/all.min.css",
  "fontawesome/css/v4-shims.min.css" = "@fortawesome/fontawesome-free/css/v4-shims.min.css",
  "fontawesome/LICENSE.txt" = "@fortawesome/fontawesome-free/LICENSE.txt",
  "headroom.min.js" = "headroom.js/dist/headroom.min.js",
  "jQuery.headroom.min.js" = "headroom.js/dist/jQuery.headroom.min.js",
  "clipboard.min.js" = "clipboard/dist/clipboard.min.js",
  "fuse.js" = "fuse.js/dist/fuse.js",
  "autocomplete.jquery.min.js" = "autocomplete.js/dist/autocomplete.jquery.min.js",
  "mark.min.js" = "mark.js/dist/mark.min.js"
)
for (to in names(vendor)) {
  copy_to_site(file.path(node_modules, vendor[[to]]), file.path("vendor", to))
}
fonts <- list.files(file.path(node_modules, "@fortawesome/fontawesome-free/webfonts"))
for (font in fonts) {
  copy_to_site(
    file.path(node_modules, "@fortawesome/fontawesome-free/webfonts", font),
    file.path("vendor/fontawesome/webfonts", font)
  )
}
# That copy is bootstrap-toc 0.4.1, written for Bootstrap 3: Bootstrap 5's
# scrollspy and pkgdown's styles need the classes that 1.0 gives its lists
# and links, without which scrollspy throws on a short page.
toc <- readLines(system.file("BS3/assets/bootstrap-toc.js", package = "pkgdown", mustWork = TRUE))
bootstrap5 <- c(
  "$('<ul class=\"nav\"></ul>')" = "$('<ul class=\"nav flex-column\"></ul>')",
  "$('<a></a>')" = "$('<a class=\"nav-link\"></a>')"
)
for (from in names(bootstrap5)) {
  stopifnot(sum(grepl(from, toc, fixed = TRUE)) == 1)
  toc <- sub(from, bootstrap5[[from]], toc, fixed = TRUE)
}
writeLines(toc, file.path(site, "vendor/bootstrap-toc.js"))

# The home page keeps the README's links: bench/timings.png, and
# bench/README.md turned into bench/README.html. The picture stays where
# `make bench` writes it; the table becomes a page of the site.
copy_to_site("bench/timings.png", "bench/timings.png")
bench <- readLines("bench/README.md", encoding = "UTF-8")
stopifnot(startsWith(bench[[1]], "# "))
md <- tempfile(fileext = ".md")
html <- tempfile(fileext = ".html")
writeLines(bench[-1], md, useBytes = TRUE)
rmarkdown::pandoc_convert(md, to = "html", from = "gfm", output = html)
invisible(pkgdown::render_page(
  pkgdown::as_pkgdown(".", override = templates), "title-body",
  data = list(
    pagetitle = sub("^# ", "", bench[[1]]),
    body = paste(readLines(html, encoding = "UTF-8"), collapse = "\n")
  ),
  path = "bench/README.html"
))

# pkgdown 2.0.7 gives every page but the home page an empty logo image when
# the package has no logo.
for (page in list.files(site, pattern = "\\.html$", recursive = TRUE, full.names = TRUE)) {
  html <- readLines(page, encoding = "UTF-8")
  writeLines(sub('<img src="" class="logo" alt="">', "", html, fixed = TRUE), page, useBytes = TRUE)
}

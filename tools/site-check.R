# Opens every page of the site in build/site (or the directory given) in
# headless Chromium, served from this machine, and fails on a console error,
# a failed request, a request to another host, an image that did not load,
# a link to a page or anchor of the site that does not exist, or a reference
# page without example output. Saves screenshots of the home page and of a
# reference page into the site.
args <- commandArgs(TRUE)
site <- normalizePath(if (length(args)) args[[1]] else "build/site", mustWork = TRUE)
# The package page is an overview, with no examples of its own.
no_examples <- "reference/pibzolan-package.html"
# What the home page must show: the benchmark picture, and a way to its table.
home <- c(picture = "bench/timings.png", table = "bench/README.html")
screenshots <- c(
  "index.html" = "screenshot-home.png",
  "reference/calculateLikelihood.html" = "screenshot-reference.png"
)

port <- httpuv::randomPort()
origin <- sprintf("http://127.0.0.1:%d/", port)
server <- httpuv::startServer(
  "127.0.0.1", port,
  list(staticPaths = list("/" = httpuv::staticPath(site, indexhtml = TRUE)))
)

# Chromium as root needs --no-sandbox; the rest keep it from calling home,
# and the host rule answers any other host at once, so that a request that
# leaves the site fails fast as well as being reported.
Sys.setenv(CHROMOTE_CHROME = Sys.getenv("CHROMOTE_CHROME", Sys.which("chromium")))
chromote::set_chrome_args(c(
  "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
  "--disable-background-networking", "--disable-component-update",
  "--disable-sync", "--no-first-run", "--disable-quic",
  "--disable-extensions", "--mute-audio", "--force-color-profile=srgb",
  paste0("--user-data-dir=", tempfile("chromium-")),
  "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1"
))
browser <- chromote::ChromoteSession$new(width = 1280, height = 900)

`%||%` <- function(a, b) if (is.null(a)) b else a

problems <- character()
page <- ""
report <- function(...) {
  problems <<- c(problems, paste0(page, ": ", ...))
}
invisible(browser$Runtime$enable())
invisible(browser$Log$enable())
invisible(browser$Network$enable())
browser$Runtime$consoleAPICalled(callback_ = function(m) {
  if (m$type %in% c("error", "assert")) {
    report("console ", m$type, ": ", paste(vapply(m$args, function(a) {
      format(a$value %||% a$description %||% "")
    }, ""), collapse = " "))
  }
})
browser$Runtime$exceptionThrown(callback_ = function(m) {
  d <- m$exceptionDetails
  report("uncaught: ", d[["exception"]][["description"]] %||% d[["text"]])
})
browser$Log$entryAdded(callback_ = function(m) {
  e <- m[["entry"]]
  if (e[["level"]] == "error") report("console: ", e[["text"]], " ", e[["url"]] %||% "")
})
urls <- list()
browser$Network$requestWillBeSent(callback_ = function(m) {
  url <- m$request$url
  urls[[m$requestId]] <<- url
  if (!startsWith(url, origin) && !grepl("^(data|blob|about):", url)) {
    report("request leaves the site: ", url)
  }
})
browser$Network$responseReceived(callback_ = function(m) {
  if (m$response$status >= 400) report("HTTP ", m$response$status, ": ", m$response$url)
})
browser$Network$loadingFailed(callback_ = function(m) {
  report("request failed: ", m$errorText, " ", urls[[m$requestId]] %||% "")
})

# Per page: images that did not load, the ids that anchors can name, and
# every link, resolved.
inspect <- "JSON.stringify({
  shown: Array.from(document.images)
    .filter(i => i.complete && i.naturalWidth > 0).map(i => i.src),
  images: Array.from(document.images)
    .filter(i => !i.complete || i.naturalWidth === 0)
    .map(i => i.getAttribute('src')),
  ids: Array.from(document.querySelectorAll('[id], a[name]'))
    .map(e => e.id || e.getAttribute('name')),
  links: Array.from(document.querySelectorAll('a[href]')).map(a => a.href),
  examples: document.querySelectorAll('#ref-examples ~ * .r-out, ' +
    '#ref-examples ~ * .r-wrn, #ref-examples ~ * .r-plt').length
})"

# Opens a page, reports what went wrong on it, and returns what inspect
# found.
visit <- function(page) {
  loaded <- browser$Page$loadEventFired(wait_ = FALSE)
  browser$Page$navigate(paste0(origin, page), wait_ = FALSE)
  browser$wait_for(loaded)
  # Scripts that run after the load event, and late requests.
  invisible(browser$Runtime$evaluate("new Promise(r => setTimeout(r, 300))", awaitPromise = TRUE))
  found <- jsonlite::fromJSON(browser$Runtime$evaluate(inspect)$result$value)
  for (src in found$images) report("image did not load: ", src)
  if (page == "index.html") {
    # The search box loads its index when it gets the focus.
    invisible(browser$Runtime$evaluate(
      "$('#search-input').trigger('focus'); new Promise(r => setTimeout(r, 500))",
      awaitPromise = TRUE
    ))
  }
  topic <- startsWith(page, "reference/") && !page %in% c("reference/index.html", no_examples)
  if (topic && found$examples == 0) report("no example output")
  if (page %in% names(screenshots)) {
    # The whole page, its top being what a reader sees first.
    height <- browser$Runtime$evaluate("document.documentElement.scrollHeight")$result$value
    shot <- browser$Page$captureScreenshot(
      format = "png", captureBeyondViewport = TRUE,
      clip = list(x = 0, y = 0, width = 1280, height = height, scale = 1)
    )
    writeBin(jsonlite::base64_dec(shot$data), file.path(site, screenshots[[page]]))
  }
  found
}

# Links within the site: the file must exist, and a fragment must name an
# id on that page.
check_link <- function(link) {
  target <- sub("[?#].*$", "", substring(link, nchar(origin) + 1))
  if (target == "" || endsWith(target, "/")) target <- paste0(target, "index.html")
  fragment <- if (grepl("#", link, fixed = TRUE)) URLdecode(sub("^[^#]*#", "", link)) else ""
  if (!file.exists(file.path(site, target))) {
    report("link to a missing page: ", link)
  } else if (nzchar(fragment) && target %in% pages && !fragment %in% found[[target]]$ids) {
    report("link to a missing anchor: ", link)
  }
}

pages <- sort(list.files(site, pattern = "\\.html$", recursive = TRUE))
found <- list()
for (page in pages) {
  found[[page]] <- visit(page)
}
for (page in pages) {
  links <- unique(found[[page]]$links)
  for (link in links[startsWith(links, origin)]) check_link(link)
}
page <- "index.html"
if (!paste0(origin, home[["picture"]]) %in% found[[page]]$shown) {
  report("does not show ", home[["picture"]])
}
if (!paste0(origin, home[["table"]]) %in% found[[page]]$links) {
  report("does not link to ", home[["table"]])
}
invisible(browser$close())
httpuv::stopServer(server)

if (length(problems)) {
  writeLines(problems)
}
cat(sprintf(
  "%d pages checked, %d problems; screenshots: %s\n",
  length(pages), length(problems), paste(file.path(site, screenshots), collapse = " ")
))
quit(status = if (length(problems)) 1 else 0)

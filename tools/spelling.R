# Spelling of the man pages, the vignette, README.md and NEWS.md, with the
# package's own words in inst/WORDLIST; fails on any other word.
words <- spelling::spell_check_package()
if (nrow(words) > 0) {
  print(words)
  cat(nrow(words), "words neither in the dictionary nor in inst/WORDLIST\n")
  quit(status = 1)
}
cat("no misspellings\n")

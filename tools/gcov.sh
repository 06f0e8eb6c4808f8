#!/bin/sh
# gcov for covr (tools/coverage.R points covr at it). An inline function of
# a header is compiled into every source that includes it, and the linker
# keeps one copy: its counts land in that source's report only, the others
# show the line as never run. So each report of a header is rewritten with
# the largest count of every line over the reports made so far, kept in
# $PIBZOLAN_GCOV_STATE, and the last one that covr reads has them all. The
# per-instantiation sections of templates are dropped: the summary line
# above them already adds them up.
gcov "$@" || exit $?
state=${PIBZOLAN_GCOV_STATE:?}
for f in *.gcov; do
  [ -f "$f" ] || continue
  [ -f "$state/$f" ] || : >"$state/$f"
  awk -v statefile="$state/$f" '
    BEGIN { while ((getline l < statefile) > 0) { split(l, p, " "); best[p[1]] = p[2] } }
    /^------------------$/ { marker = 1; next }
    marker {
      marker = 0
      # A symbol name opens an instantiation section; anything else ends them.
      if ($0 ~ /^[^ ].*:$/) { skipping = 1; next }
      skipping = 0
    }
    skipping { next }
    {
      if (match($0, /^ *[^:]*: *[0-9]+:/)) {
        head = substr($0, 1, RLENGTH); rest = substr($0, RLENGTH + 1)
        split(head, parts, ":"); count = parts[1]; gsub(/ /, "", count)
        line = parts[2] + 0
        if (count != "-" && line > 0) {
          n = (count ~ /^[0-9]/) ? count + 0 : 0
          if (line in best && best[line] > n) n = best[line]
          best[line] = n
          printf "%9s:%5d:%s\n", (n > 0 ? n : "#####"), line, rest
          next
        }
      }
      print
    }
    END { for (k in best) print k, best[k] > statefile }
  ' "$f" >"$f.tmp" && mv "$f.tmp" "$f"
done

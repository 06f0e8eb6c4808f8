# Loads the shared library built from tools/canary.c, named by the first
# argument, and calls its canary on a vector large enough to live in
# malloc'd memory (R keeps small vectors in pages of its own).
dyn.load(commandArgs(TRUE)[[1]])
invisible(.Call("canary", as.double(1:5000)))

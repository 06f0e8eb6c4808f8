# Sourced by the test scripts, from the package root.

# Copies the package sources into $1/pkg, so that building leaves no objects
# in the work tree, and prints the copy's path.
copy_package() {
  mkdir "$1/pkg"
  cp -R DESCRIPTION NAMESPACE LICENSE R src man configure cleanup "$1/pkg/"
  rm -f "$1/pkg/src/"*.o "$1/pkg/src/"*.so "$1/pkg/src/Makevars"
  echo "$1/pkg"
}

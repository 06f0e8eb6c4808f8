# shellcheck shell=sh
# Sourced by the scripts of tools/, from the package root.

# The folder of these scripts, for those run from elsewhere.
tools_dir=$(pwd)/tools

# Copies the package sources into $1/pkg, so that building leaves no objects
# in the work tree, and prints the copy's path.
copy_package() {
  mkdir "$1/pkg"
  cp -R DESCRIPTION NAMESPACE LICENSE R src man configure cleanup "$1/pkg/"
  rm -f "$1/pkg/src/"*.o "$1/pkg/src/"*.so "$1/pkg/src/Makevars"
  echo "$1/pkg"
}

# Runs a command that compiles, through ccache where it is installed: the
# compiler R names is then found as ccache's wrapper of the same name, so the
# build's commands stay R's own, and sources built before are not compiled
# again. Each build is of a copy in a new folder, which the cache must not
# tell apart.
cached() {
  if [ -d /usr/lib/ccache ]; then
    env PATH="/usr/lib/ccache:$PATH" CCACHE_NOHASHDIR=true "$@"
  else
    "$@"
  fi
}

# Installs the package from $1 (a tarball or a directory) into the library $2
# with the user Makevars $3 (or R's own flags when empty), logging to $4; on
# failure prints the log. Two compilers at once: the machine has two cores.
install_package() {
  MAKEFLAGS=-j2 R_MAKEVARS_USER="${3:-/dev/null}" \
    cached R CMD INSTALL --preclean --no-test-load -l "$2" "$1" >"$4" 2>&1 || {
    cat "$4"
    return 1
  }
}

# Checks the install log $1: every compile and link line of the package's
# code names the compiler $2 (or, as newer R does, the target's triplet's
# name for it: x86_64-linux-gnu-g++), and every compile line carries the
# words after it (flags, defines). Prints what it found; on failure, the log.
built_with() {
  _log=$1
  _compiler=$2
  shift 2
  _lines=$(grep -E '(\.cpp|-shared) .*-o [^ ]+\.(o|so)' "$_log") || {
    cat "$_log"
    echo "no compile lines in the install log"
    return 1
  }
  _bad=$(printf '%s\n' "$_lines" | while read -r _first _rest; do
    case $_first in "$_compiler" | *-linux-gnu*-"$_compiler") ;; *) echo "$_first $_rest"; continue ;; esac
    case " $_rest " in *" -c "*) ;; *) continue ;; esac
    for _w in "$@"; do
      case " $_rest " in *" $_w "*) ;; *) echo "$_first $_rest"; break ;; esac
    done
  done)
  if [ -n "$_bad" ]; then
    cat "$_log"
    echo "not built with $_compiler $*:"
    printf '%s\n' "$_bad"
    return 1
  fi
  echo "built with $_compiler${*:+ $*} ($(printf '%s\n' "$_lines" | grep -c -- ' -c ') compile lines)"
}

# Runs the testthat suite (tools/run-suite.R) against the package installed
# in the library $1; the other arguments are the runner's.
run_suite() {
  _lib=$1
  shift
  R_LIBS="$_lib" NOT_CRAN=true Rscript --vanilla "$tools_dir/run-suite.R" "$@"
}

# Fused multiply-add instructions, by objdump's spelling. x86: the FMA3
# forms (vfmadd231sd, vfnmsub132ps, vfmaddsub213pd, ...) and AMD's FMA4
# (vfmaddsd); arm64: the scalar fmadd, fmsub, fnmadd, fnmsub, the vector fmla
# and fmls, their widening forms and SVE's fmad, fmsb, fnmla and kin.
FMA_X86='^ *[0-9a-f]+:[[:space:]]+vf(n?m(add|sub)|maddsub|msubadd)[0-9]*[ps][sdh]([[:space:]]|$)'
FMA_ARM64='^ *[0-9a-f]+:[[:space:]]+(fn?m(add|sub|ad|sb|la|ls)|fml[as]l2?)([[:space:]]|$)'

# Prints how many fused multiply-adds the object or library $2 holds, for
# the architecture $1 (x86_64 or aarch64); in the function $3 only, if given.
# Fails when it cannot disassemble, so that a missing objdump never reads as
# none found.
fma_count() {
  case $1 in
    x86_64) _dump=objdump _fma=$FMA_X86 ;;
    aarch64) _dump=aarch64-linux-gnu-objdump _fma=$FMA_ARM64 ;;
    *)
      echo "no fused multiply-add scan for $1" >&2
      return 1
      ;;
  esac
  [ "$1" != "$(uname -m)" ] || _dump=objdump
  _asm=$($_dump -d --no-show-raw-insn ${3:+"--disassemble=$3"} "$2") || return 1
  [ -n "$_asm" ] || return 1
  printf '%s\n' "$_asm" | grep -c -E "$_fma" || true
}

# Adds to the amd64 root of the Debian suite $1 (tools/platform-root.sh) the
# Debian packages named after it and every R package DESCRIPTION names for
# the package, its tests and vignettes (tools/needs.R package): Debian's
# r-cran-* where the suite has one, and the others from CRAN, built there
# with the CRAN packages they need into the root's /usr/local library,
# which comes first in its R's library path. The CRAN sources are fetched
# here (tools/cran-repo.R) and installed once.
root_r_packages() {
  _suite=$1
  shift
  _root=${PIBZOLAN_ROOTS:-/var/cache/pibzolan/roots}/$_suite-amd64
  PIBZOLAN_SUITE=$_suite sh "$tools_dir/platform-root.sh" amd64 || return 1
  _debs="" _cran=""
  for _p in $(Rscript --vanilla "$tools_dir/needs.R" --all package); do
    _deb=r-cran-$(echo "$_p" | tr '[:upper:]' '[:lower:]')
    if grep -qx "Package: $_deb" "$_root"/var/lib/apt/lists/*_Packages; then
      _debs="$_debs $_deb"
    elif [ ! -d "$_root/usr/local/lib/R/site-library/$_p" ]; then
      _cran="$_cran $_p"
    fi
  done
  # shellcheck disable=SC2086 # lists of packages
  PIBZOLAN_SUITE=$_suite sh "$tools_dir/platform-root.sh" amd64 "$@" $_debs || return 1
  [ -n "$_cran" ] || return 0
  _t0=$(date +%s)
  mkdir -p "$_root/tmp"
  _repo=$(mktemp -d "$_root/tmp/cran.XXXXXX")
  # shellcheck disable=SC2086 # a list of packages
  _all=$(Rscript --no-environ "$tools_dir/cran-repo.R" "$_repo" $_cran) || {
    rm -rf "$_repo"
    return 1
  }
  # Every package fetched, so that CRAN's version wins over an older one
  # from Debian that a dependency needs newer.
  _inner=/tmp/${_repo##*/}
  in_root "$_root" MAKEFLAGS=-j2 Rscript --vanilla -e "install.packages(
    strsplit('$_all', ' +')[[1]], lib = '/usr/local/lib/R/site-library',
    repos = 'file://$_inner', type = 'source', dependencies = FALSE, quiet = TRUE
  )" >"$_repo.log" 2>&1
  _status=0
  for _p in $_cran; do
    [ -d "$_root/usr/local/lib/R/site-library/$_p" ] || _status=1
  done
  [ $_status = 0 ] || cat "$_repo.log"
  rm -rf "$_repo" "$_repo.log"
  echo "added from CRAN to $_root: $_all in $(($(date +%s) - _t0)) s"
  return $_status
}

# Runs a command in the Debian root $1 (tools/in-root.sh) with a clean
# environment, in a mount namespace of its own, so that the mounts made for
# it go when it ends, however it ends. NAME=value words before the command
# set variables. SIGINT at its default: a background job of a script
# inherits it ignored, and R from 4.5 on keeps it so.
in_root() {
  _root=$1
  shift
  unshare --mount --propagation private sh "$tools_dir/in-root.sh" "$_root" \
    env -i --default-signal=INT PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"
}

#!/bin/sh
# Makes, once per machine, a Debian root with R, Rcpp, testthat, g++, make
# and ccache (not all of r-base-dev, whose -dev libraries a C++ package does
# not need and which take minutes to configure under emulation), for
# tools/platform.sh to build and test the package in: bookworm for other
# architectures, and newer suites (trixie, sid) for newer R on amd64. The
# suite is PIBZOLAN_SUITE, bookworm by default. The root lives outside the
# repository, in
# ${PIBZOLAN_ROOTS:-/var/cache/pibzolan/roots}/SUITE-ARCH, and is reused
# once its marker file says it is complete: an interrupted run starts it
# again. Further Debian packages (clang, for the clang++ runs) are added to a
# complete root on demand. mmdebstrap makes it in one pass through apt.
# Binaries of a foreign architecture run under qemu-user-static through
# binfmt_misc, natively where the kernel can (arch-test tells).
# The packages come from the Debian archive the machine's apt uses.
# Needs root. Usage: sh tools/platform-root.sh ARCH [DEBIAN PACKAGE...]
set -eu
cd "$(dirname "$0")/.." || exit 1
. tools/common.sh
arch=$1
shift
packages=$*
suite=${PIBZOLAN_SUITE:-bookworm}
roots=${PIBZOLAN_ROOTS:-/var/cache/pibzolan/roots}
root=$roots/$suite-$arch
marker=$root/.pibzolan-root
base="r-base-core g++ make ccache r-cran-rcpp r-cran-testthat"

[ "$(id -u)" = 0 ] || { echo "making a root for $arch needs root"; exit 1; }

# Prints the Debian archive the machine's apt takes bookworm from, which
# serves the other suites too; PIBZOLAN_MIRROR, when set, instead.
mirror() {
  if [ -n "${PIBZOLAN_MIRROR:-}" ]; then echo "$PIBZOLAN_MIRROR"; return; fi
  # shellcheck disable=SC2016 # apt's own syntax for a field
  apt-get indextargets --format '$(REPO_URI)' 'Release: bookworm' 'Identifier: Packages' |
    head -n 1 | grep . || {
    echo "apt knows no source of bookworm: run apt-get update" >&2
    return 1
  }
}

# The name qemu gives the architecture.
qemu_arch() {
  case $1 in
    arm64) echo aarch64 ;;
    armhf | armel) echo arm ;;
    ppc64el) echo ppc64le ;;
    amd64) echo x86_64 ;;
    *) echo "$1" ;;
  esac
}

# Has the kernel hand the architecture's binaries to qemu's static
# interpreter, opened when registered (the F flag), so that it need not
# exist inside the root. Only when they do not run natively: a handler
# would take them even from a kernel that runs them itself.
binfmt() {
  q=$(qemu_arch "$arch")
  dir=/proc/sys/fs/binfmt_misc
  # The gate makes its roots at once: another maker may mount it first.
  [ -e "$dir/register" ] || mount -t binfmt_misc binfmt_misc "$dir" 2>/dev/null ||
    [ -e "$dir/register" ]
  handler=$dir/qemu-$q
  [ -e "$handler" ] || update-binfmts --enable "qemu-$q" >/dev/null 2>&1 || true
  if ! grep -q '^flags: .*F' "$handler" 2>/dev/null; then
    # By hand, from qemu-user-static's description of the format; Debian
    # has none for i386 on amd64, where the kernel usually runs it.
    desc=/usr/share/binfmts/qemu-$q
    field() { sed -n "s/^$1 //p" "$desc"; }
    if [ -f "$desc" ]; then
      offset=$(field offset) magic=$(field magic) mask=$(field mask) interpreter=$(field interpreter)
      flags=F
      [ "$(field preserve)" != yes ] || flags=${flags}P
      [ "$(field credentials)" != yes ] || flags=${flags}C
    elif [ "$q" = i386 ]; then
      offset=0 flags=F interpreter=/usr/bin/qemu-i386-static
      magic='\x7f\x45\x4c\x46\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
      mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
    else
      echo "no binfmt description $desc: install qemu-user-static"
      return 1
    fi
    [ -x "$interpreter" ] || { echo "no $interpreter: install qemu-user-static"; return 1; }
    [ ! -e "$handler" ] || echo -1 >"$handler"
    printf ':qemu-%s:M:%s:%s:%s:%s:%s\n' "$q" "$offset" "$magic" "$mask" "$interpreter" \
      "$flags" >"$dir/register"
  fi
  grep -q '^enabled' "$handler" || echo 1 >"$handler"
  echo "$arch binaries run under $(sed -n 's/^interpreter //p' "$handler")"
}

# Has the architecture's binaries run, natively where they can.
runs() {
  [ "$arch" != "$(dpkg --print-architecture)" ] || return 0
  command -v arch-test >/dev/null || { echo "no arch-test: install arch-test"; return 1; }
  arch-test -n "$arch" >/dev/null || binfmt
}

mkdir -p "$roots"
# One maker per root: runs wanting the same root wait for it.
exec 9>"$root.lock"
flock 9
runs

if [ ! -f "$marker" ]; then
  rm -rf --one-file-system "$root"
  url=$(mirror)
  echo "making $root from $url"
  t0=$(date +%s)
  # unstable's Release file carries a Valid-Until date that a mirror's copy
  # can be past, and apt then refuses it: not checked there, here and (the
  # option stays in the root) by apt inside the root.
  set --
  case $suite in sid | unstable) set -- --aptopt='Acquire::Check-Valid-Until "false"' ;; esac
  # No certificates where apt needs none: ca-certificates' scripts run a
  # process per certificate, a minute and a half of a root under emulation.
  case $url in https:*) ;; *) set -- "$@" --dpkgopt='path-exclude=/usr/share/ca-certificates/*' ;; esac
  # Documentation and translations are left out; the dpkg options stay in
  # the root for the packages added later. In a mount namespace of its own,
  # so that no mount of mmdebstrap's outlives it. With the system's PATH:
  # mmdebstrap runs its tar filter, a python3 script, through
  # /usr/bin/env once per essential package, and a python3 found earlier on
  # the PATH, such as a version manager's shim, costs many times the
  # system's own at each start.
  PATH=/usr/sbin:/usr/bin:/sbin:/bin unshare --mount --propagation private \
    mmdebstrap --mode=root --variant=apt \
    --architectures="$arch" --include="$(echo "$base" | tr ' ' ,)" \
    "$@" --dpkgopt=force-unsafe-io \
    --dpkgopt='path-exclude=/usr/share/doc/*' --dpkgopt='path-exclude=/usr/share/man/*' \
    --dpkgopt='path-exclude=/usr/share/info/*' --dpkgopt='path-exclude=/usr/share/locale/*' \
    "$suite" "$root" "deb $url $suite main" >"$root.log" 2>&1 || { tail -n 30 "$root.log"; exit 1; }
  echo "$base" >"$marker"
  echo "made $root in $(($(date +%s) - t0)) s, $(du -sh "$root" | cut -f 1)"
fi

# apt-get inside the root, asking nothing.
root_apt() { in_root "$root" DEBIAN_FRONTEND=noninteractive apt-get "$@"; }

missing=""
for p in $packages; do
  grep -qw -- "$p" "$marker" || missing="$missing $p"
done
[ -n "$missing" ] || exit 0
echo "adding$missing to $root"
t0=$(date +%s)
# shellcheck disable=SC2086 # a list of packages
if ! root_apt update -qq >>"$root.log" 2>&1 ||
  ! root_apt install -y -qq --no-install-recommends $missing >>"$root.log" 2>&1; then
  tail -n 30 "$root.log"
  exit 1
fi
rm -f "$root"/var/cache/apt/archives/*.deb
echo "$missing" >>"$marker"
echo "added$missing in $(($(date +%s) - t0)) s, $(du -sh "$root" | cut -f 1)"

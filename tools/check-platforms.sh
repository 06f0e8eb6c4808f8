#!/bin/sh
# make check-platforms: the test suite on arm64, s390x, i386, ppc64el and
# armhf Debian bookworm with g++, on arm64 with clang++ too, and with the
# newer R of trixie and sid on amd64 (tools/platform.sh), one after another,
# at the scales of make check. Closes as tools/gate.sh does; logs in
# build/platforms. Needs root.
set -u
cd "$(dirname "$0")/.." || exit 1
. tools/steps.sh
unset FILTER

PLATFORMS="bookworm:arm64:g++ bookworm:s390x:g++ bookworm:i386:g++ trixie:amd64:g++ sid:amd64:g++
bookworm:arm64:clang++ bookworm:ppc64el:g++ bookworm:armhf:g++"

steps_begin "$(pwd)/build/platforms"
step dependencies sh tools/deps.sh check
for p in $PLATFORMS; do
  IFS=: read -r release arch compiler <<EOF
$p
EOF
  scale=small
  [ "$arch" != amd64 ] || scale=full
  name=platform-$arch-$compiler
  [ "$release" = bookworm ] || name=$release-$name
  suite "$name" env PIBZOLAN_SUITE="$release" PIBZOLAN_TEST_SCALE=$scale \
    sh tools/platform.sh "$arch" "$compiler"
done
steps_end

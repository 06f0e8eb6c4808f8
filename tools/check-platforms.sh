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

PLATFORMS="$PLATFORMS bookworm:arm64:clang++ bookworm:ppc64el:g++ bookworm:armhf:g++"

steps_begin "$(pwd)/build/platforms"
step dependencies sh tools/deps.sh check
for p in $PLATFORMS; do platform_suite "$p"; done
steps_end

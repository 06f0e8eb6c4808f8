#!/bin/sh
# Runs a command in the Debian root $1 with /proc and /dev mounted there.
# Run by in_root (tools/common.sh) in a mount namespace of its own.
# Usage: sh tools/in-root.sh ROOT COMMAND...
root=$1
shift
trap 'umount "$root/dev" "$root/proc" 2>/dev/null' EXIT
mount -t proc proc "$root/proc"
mount --bind /dev "$root/dev"
chroot "$root" "$@"

#!/usr/bin/env bash
# Runs a command with RNR_TEST_SMALL_DIR naming a file system of 1 MiB of its own: a tmpfs
# mounted in a mount namespace of the command's own, so nothing outside sees it. Exits 77 (the
# test is skipped) where no such namespace can be made; that takes root.
# Usage: small_disk.sh COMMAND [ARGS...]
set -euo pipefail
dir=$(mktemp -d)
trap 'rmdir "$dir"' EXIT
if ! unshare -m sh -c 'mount -t tmpfs -o size=1m tmpfs "$1"' sh "$dir" 2> /dev/null; then
  echo "skipped: cannot mount a small file system in a mount namespace of its own here (needs root)"
  exit 77
fi
unshare -m sh -c 'dir="$1"; shift; mount -t tmpfs -o size=1m tmpfs "$dir" && RNR_TEST_SMALL_DIR="$dir" exec "$@"' \
  sh "$dir" "$@"

#!/bin/sh
# Runs a command inside a fresh network namespace that holds only the loopback interface, so that
# nothing the command or its children send can leave the host, whatever their settings say.
#
#   in_loopback_netns.sh COMMAND [ARG...]
#
# Before the command runs, standard error shows the namespace (its inode and every link and
# address in it). The command gets RNR_LOOPBACK_NETNS, the namespace as readlink
# /proc/self/ns/net names it. Exit status: the command's; 77 when no namespace can be made (no
# root and no unprivileged user namespaces, or no `unshare`/`ip`): tests skip on 77.
set -u

me=in_loopback_netns
if [ $# -eq 0 ]; then
  echo "usage: $0 COMMAND [ARG...]" >&2
  exit 2
fi
for tool in unshare ip readlink; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "$me: '$tool' is not installed: cannot make a network namespace" >&2
    exit 77
  fi
done

# As root a network namespace alone; otherwise inside a user namespace that maps us to root,
# where the kernel allows unprivileged ones.
if unshare --net true 2>/dev/null; then
  flags="--net"
elif unshare --map-root-user --net true 2>/dev/null; then
  flags="--map-root-user --net"
else
  echo "$me: cannot create a network namespace (needs root, CAP_SYS_ADMIN or unprivileged user namespaces)" >&2
  exit 77
fi

# The inner shell expands these, not this one.
# shellcheck disable=SC2016
inner='
  me=$1; shift
  if ! ip link set lo up; then
    echo "$me: cannot bring up loopback in the new namespace" >&2
    exit 77
  fi
  RNR_LOOPBACK_NETNS=$(readlink /proc/self/ns/net)
  export RNR_LOOPBACK_NETNS
  {
    echo "$me: running in network namespace $RNR_LOOPBACK_NETNS, which holds:"
    ip -o link show
    ip -o addr show
  } >&2
  exec "$@"'
# $flags is split into its words on purpose.
# shellcheck disable=SC2086
exec unshare $flags sh -c "$inner" sh "$me" "$@"

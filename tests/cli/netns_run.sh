#!/bin/sh
# Runs a command inside a private network namespace that holds only the
# loopback interface, with LSL limited to this machine (lsl_api.cfg next to
# this script, through LSLAPICFG).  Everything that opens an LSL or OSC
# endpoint runs this way, so no discovery traffic reaches any network.
# Exits 77 (a skip for CTest) when no such namespace can be made; the
# command is never run outside one.
here=$(cd "$(dirname "$0")" && pwd)
cfg="$here/lsl_api.cfg"
if ! command -v unshare > /dev/null 2>&1 || ! command -v ip > /dev/null 2>&1; then
  echo "skipped: unshare or ip (util-linux, iproute2) is missing, so no private network namespace can be made"
  exit 77
fi
if unshare --net true 2> /dev/null; then
  ns="unshare --net"
elif unshare --net --map-root-user true 2> /dev/null; then
  ns="unshare --net --map-root-user"
else
  echo "skipped: cannot make a private network namespace here (needs root or unprivileged user namespaces)"
  exit 77
fi
exec $ns sh -c '
  ip link set lo up || { echo "cannot bring up lo in the namespace" >&2; exit 1; }
  links=$(ip -o link show | wc -l)
  if [ "$links" -ne 1 ]; then echo "the namespace holds $links interfaces, expected only lo" >&2; exit 1; fi
  cfg=$1; shift
  LSLAPICFG=$cfg exec "$@"' netns "$cfg" "$@"

#!/bin/sh
# in_private_ns.sh net|ipc COMMAND [ARG...]: runs the command in a namespace of its own, so tests
# may bind fixed ports (net: loopback up) or System V keys (ipc) that other test programs on this
# machine use at the same time. Without the privilege, a user namespace comes first.
kind=$1
shift
if [ "$kind" = "--inside-net" ]; then
    ip link set lo up || exit 1
    exec "$@"
fi
case "$kind" in
    net) flag=-n; inside=--inside-net ;;
    ipc) flag=-i; inside= ;;
    *) echo "usage: $0 net|ipc COMMAND [ARG...]" >&2; exit 2 ;;
esac
if ! unshare "$flag" true 2>/dev/null; then
    flag="-r $flag"
fi
if [ -n "$inside" ]; then
    exec unshare $flag "$0" "$inside" "$@"
fi
exec unshare $flag "$@"

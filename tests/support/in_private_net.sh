#!/bin/sh
# in_private_net.sh COMMAND [ARG...]: runs the command in a network namespace of its own with
# its loopback up, so tests may bind fixed ports while other test programs bind the same ones.
if [ "$1" = "--inside" ]; then
    shift
    ip link set lo up || exit 1
    exec "$@"
fi
if unshare -n true 2>/dev/null; then
    exec unshare -n "$0" --inside "$@"
fi
exec unshare -rn "$0" --inside "$@"

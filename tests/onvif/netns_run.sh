#!/bin/sh
# Runs a command in a network namespace of its own: loopback up with multicast, and the
# discovery group routed to it, so fixed ports never meet another test's.
if [ -z "$VR_NETNS_INSIDE" ]; then
  VR_NETNS_INSIDE=1 exec unshare -n "$0" "$@"
fi
ip link set lo up multicast on || exit 1
ip route add 239.255.255.250/32 dev lo 2>/dev/null
exec "$@"

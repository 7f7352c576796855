# Sourced by the set-up scripts. apt_wait COMMAND...: runs an apt-get command line; while another
# apt (another clone's set-up, the system's own updates) holds one of apt's locks, it waits for the
# lock, up to 10 minutes, and runs the command again. Any other failure is reported at once.
apt_wait() {
  local err status tries=0
  err=$(mktemp "${TMPDIR:-/tmp}/vr_apt.XXXXXX")
  while :; do
    status=0
    "$@" 2>"$err" || status=$?
    if [ "$status" -eq 0 ] || [ "$tries" -ge 600 ] ||
       ! grep -q 'Could not get lock\|Unable to lock\|Unable to acquire the dpkg frontend lock' "$err"; then
      cat "$err" >&2
      rm -f "$err"
      return "$status"
    fi
    [ "$tries" -gt 0 ] || echo "setup: apt is busy elsewhere; waiting for its lock" >&2
    tries=$((tries + 1))
    sleep 1
  done
}

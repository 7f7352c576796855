// The tunnel handshake below the server's public interface, for the fuzz target: the functions
// the listener's handshake threads run (the connection thread itself is rtsp_thread).
#pragma once

#include <cstddef>

#include "rtsp/rtsp_serv.h"

namespace rtsp_internal {

// The value of the x-sessioncookie header of a tunnel leg's HTTP request ("" without one).
void session_cookie(const char *msg, char *out, size_t size);

// The GET leg of a tunnel: a session that sends on fd, listed for its POST leg. 0 listed and
// answered, 1 listed but the reply failed (the reaper closes it), -1 not listed.
int tunnel_get(int fd, const char *msg);

// The POST leg: pairs fd with its GET leg and starts the connection thread, the bytes read
// behind the request (rest) going first. 0 paired, -1 no leg to pair with.
int tunnel_post(int fd, const char *msg, const rtsp_reader &rest);

// A tunnel connection's HTTP request, read from the fd its argument carries, then the leg it
// names. Counts itself off rtsp_serv.handshakes; closes the fd unless a session took it.
void *http_handshake_thread(void *arg);

} // namespace rtsp_internal

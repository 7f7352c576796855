// SDP text of the DESCRIBE answer.
#pragma once

#include "rtsp/rtsp_serv.h"

// Length of the text (> 0), -1 describe or fmtp failure or no room, -2 fmtp failure in the
// JPEG description, -3 audio codec other than G.711, -4 unknown media type.
int make_sdp_description(rtsp_session *s, char *buf, int size);
// The H.264 fmtp line: the parameter sets of the descriptor when it has them, else the fixed pair.
int make_fmtp_line(rtsp_session *s, char *buf, int size, const media_desc *d = nullptr);

// RTSP requests: parsing, the session state machine, the method handlers and the replies.
#pragma once

#include <cstdint>

#include "rtsp/rtsp_serv.h"

enum {
    RTSP_METHOD_OPTIONS,
    RTSP_METHOD_DESCRIBE,
    RTSP_METHOD_SETUP,
    RTSP_METHOD_TEARDOWN,
    RTSP_METHOD_PLAY,
    RTSP_METHOD_PAUSE,
    RTSP_METHOD_GET_PARAMETER,
    RTSP_METHOD_SET_PARAMETER,
};

// Reason phrase of a status code, null for a code outside the table.
const char *rtsp_reason(int code);

int rtsp_parse_request(rtsp_session *s);
int rtsp_handle_method(rtsp_session *s);
int rtsp_send_reply(rtsp_session *s, const char *text, int len);
int rtsp_reply_error(rtsp_session *s, int code);

int rtsp_cmd_options(rtsp_session *s);
int rtsp_cmd_describe(rtsp_session *s);
int rtsp_cmd_setup(rtsp_session *s);
int rtsp_cmd_teardown(rtsp_session *s);
int rtsp_cmd_play(rtsp_session *s);
int rtsp_cmd_pause(rtsp_session *s);
int rtsp_cmd_get_parameter(rtsp_session *s);
int rtsp_cmd_set_parameter(rtsp_session *s);
int setup_rtp_over_udp(rtsp_session *s, int track);

int rtsp_parse_transport(rtsp_transport *t, const char *text);
int rtsp_parse_line(const char *line, rtsp_session *s);
int parse_request_line(const char *line, rtsp_session *s);
int rtsp_get_media_type(const char *text);

UrlData *UrlParse(const char *url);
void url_free(UrlData *u);
void parse_url_channel(rtsp_session *s);
// Paths that contain this text select the live encoder's main stream.
void rtsp_set_main_stream_pattern(const char *pattern);
// Stream type from the sub channel of the live encoder (main channel 1): 0 or 1.
void rtsp_set_stream_type_by_sub(rtsp_session *s, int main_chn, int sub_chn);

// A "clock=" time: microseconds since the epoch, or INT64_MIN when the text is not a time.
int64_t rtsp_parse_clock(const char *text);

// Current UTC time as "%a, %d %b %Y %H:%M:%S".
void rtsp_date(char *out, int size);

// RTSP streaming functions: one server on a port, sessions on a path, coded video pushed in.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct rtsp_demo_server *rtsp_demo_handle;
typedef struct rtsp_demo_session *rtsp_session_handle;

#define RTSP_CODEC_ID_NONE 0
#define RTSP_CODEC_ID_VIDEO_H264 1

// A server listening on port; null when it cannot listen or one already runs.
rtsp_demo_handle create_rtsp_demo(int port);
// A session served under path ("/stream/av1_0"); null on failure.
rtsp_session_handle rtsp_new_session(rtsp_demo_handle demo, const char *path);
int rtsp_set_video(rtsp_session_handle session, int codec_id, const uint8_t *codec_data, int data_len);
// One Annex-B access unit with its time stamp (microseconds); 0 or -1.
int rtsp_tx_video(rtsp_session_handle session, const uint8_t *frame, int len, uint64_t ts);
int rtsp_sync_video_ts(rtsp_session_handle session, uint64_t ts, uint64_t ntptime);
// Serves pending work of the server; returns at once: 1 when a client that starts to play
// waits for an IDR picture (the caller has its encoder code one), 0 when nothing is due, -1
// for a bad handle.
int rtsp_do_event(rtsp_demo_handle demo);
// Microseconds of the monotonic clock, and of the wall clock since 1900 (NTP epoch).
uint64_t rtsp_get_reltime(void);
uint64_t rtsp_get_ntptime(void);
void rtsp_del_session(rtsp_session_handle session);
void rtsp_del_demo(rtsp_demo_handle demo);

#ifdef __cplusplus
}
#endif

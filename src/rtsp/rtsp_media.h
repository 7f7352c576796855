// The RTSP server's media side: callback entries, start and stop, and the AVI test source.
#pragma once

#include <cstdint>
#include <cstdio>

#include "rtsp/rtsp_serv.h"

// Stream hooks of the live-stream encoder (the frame slot beside the stream encoder).
void rtsp_startStream(int type);
void rtsp_stopStream(int type);
int rtsp_readFrame(stream_frame_req *req);

// The H.264 parameter sets (NAL units, no start codes) and the rate of the stream the frame
// hooks give, which the describe entry then announces for its H.264 media; without them it gives
// the fixed pair. 0, or -1 (nothing changed) when a set is too short or does not fit.
int rtsp_set_stream_params(const uint8_t *sps, int sps_len, const uint8_t *pps, int pps_len, double rate);
// The first sequence and picture parameter sets of an Annex B access unit, as the above takes
// them; false when it lacks one.
bool rtsp_find_param_sets(const uint8_t *au, int len, const uint8_t **sps, int *sps_len, const uint8_t **pps,
                          int *pps_len);

int rtp_start_stream(int sub_chn);
int rtp_stop_stream(int stream_type);
int rtsp_describe(media_desc *desc, int max, int main_chn, int sub_chn);
int rtsp_open(int);
int rtsp_close(int main_chn);
int rtsp_pause();
int rtsp_start();

int rtsp_startRtsp();
// As rtsp_startRtsp on other ports (host harness and tests).
int rtsp_startRtsp_ports(int rtsp_port, int tunnel_port);
int rtsp_init();
int rtsp_init_ports(int rtsp_port, int tunnel_port);
int rtsp_uninit();

// Starts the AVI senders of a session (main channel 2); path null: "rtsp_test.avi" in the
// working directory. 0 or -1.
int rtsp_avi_start(rtsp_session *s, const char *path);
void rtsp_avi_close(rtsp_session *s);
int AVI_ReadIdex(rtsp_session *s, int *index, char *buf, int capacity, int kind);
int AVI_ReadFrame(FILE *f, off_t offset, int size, char *buf, int capacity);

// G.711 test sender: one 160-byte frame of "/userdata/test.g711" per call.
int rtsp_g711_file_send(rtsp_session *s);
void rtsp_g711_file_close();

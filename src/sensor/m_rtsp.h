// The live stream (H.264 1024 x 768 on rtsp port 8554, "/stream/av1_0") and the start and
// stop of the network services, plus the frame-source hooks of the RTSP server.
#pragma once

#include "rkmedia_api.h"

struct stream_frame_req;

int rtsp_onvif_start();
int rtsp_onvif_stop();
int rtsp_venc_init();
int rtsp_venc_uninit();
void rtsp_feed_frame(MEDIA_BUFFER mb);
void rtsp_venc_out_cb(MEDIA_BUFFER mb);
// 1 while the stream chain is stopped.
int get_rtsp_stop_state();
void set_rtsp_stop_state(int v);
void set_rtsp_rga_chn(int module, int device, int channel);

// Frame-source hooks: the newest frame in a slot, copied to each request that has not seen it.
void rtsp_startStream(int type);
void rtsp_stopStream(int type);
// -1 bad type, -3 nobody streams, else 0 (req->len 0 when there is no new frame or it does
// not fit the request's capacity).
int rtsp_readFrame(stream_frame_req *req);
// Producer side of the slot: stores a copy of the frame under a new sequence number; 0 or -1.
int rtsp_slot_store(const void *data, int len);

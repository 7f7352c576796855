// Analogue (CVBS) and USB video output: the composed picture of the blend stage, scaled to
// PAL 720 x 576 UYVY by an RGA channel and sent frame by frame to an MS9123 USB adapter.
// The output stage is powered by GPIO 16; GPIO 3 tells whether it is fitted.
#pragma once

#include "rkmedia_buffer.h"

constexpr int CVBS_WIDTH = 720;
constexpr int CVBS_HEIGHT = 576;

// 0, or -1 when the adapter or the channel cannot be set up; on a running output it switches
// the output off and returns -1.
int cvbs_media_init();
// -1 when the output does not run or its channel cannot be destroyed.
int cvbs_media_uninit();
// 1 while the output runs.
int get_cvbs_media_state();
// The blend stage's hand-over; every second frame goes to the adapter.
void cvbs_feed_frame(MEDIA_BUFFER mb);
void *loopPull_cvbsThread(void *arg);

int cvbs_engpio_init();
int cvbs_engpio_check_init();
int get_cvbs_dev_state();
int cvbs_engpio_ctl(int val);

int ms9123_init();
void ms9123_set_video_mode();
int ms9123_open_device();
int ms9123_send_frame(const void *data, int size);
int ms9123_uninit();

// width x height pixels of B, G, R to U Y V Y (BT.601 studio range, rounded and clamped); U and V
// alternate from the first pixel of the call on, not per row.
void rgb24_to_uyvy(int width, int height, const unsigned char *src, unsigned char *dst);

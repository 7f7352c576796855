// The blend stage: lays the interface frame (and, for stored pictures, the logo) over the live
// picture and hands the one composed buffer to the analogue output, the stream, the photo and
// the recorder. Started by the first consumer, torn down by the last.
#pragma once

#include <cstdint>

#include "rkmedia_api.h"
#include "sensor/jl_module.h"

// -1 when already initialised; 0, or -1 when a channel cannot be created.
int m_ui_vi_blend_init();
// -1 when not initialised or already running.
int m_ui_vi_blend_start();
// -1 when not running; the thread ends at its next loop test.
int m_ui_vi_blend_stop();
// Stops the stage, waits for its thread to end and removes both channels; -1 when not
// initialised or a channel cannot be destroyed.
int m_ui_vi_blend_uninit();
void set_ui_compose_state(int on);
// The channel the pull thread routes frames to (640 x 480 RGB888 in).
media_chn get_blend_rga_chn();
// The channel that turns the composed frame into NV12 for the encoders.
media_chn get_blend_enc_chn();
// Writes the current interface frame as "/oem/host_post.jpg"; 1, or -1 when it was not saved.
int p_freeze_host_post();
void load_logo_image();
void *loopPull_blend(void *arg);
// Per-frame alternative to the thread (not registered by the system).
void stRga_viChn_cb(MEDIA_BUFFER mb);
void rgb24_to_rgba32(const uint8_t *src, int width, int height, uint8_t *dst);

// Tests: the pull time-out and the pause after an empty pull (500 ms and 40 ms on the device).
void m_ui_vi_blend_set_timing(int pull_timeout_ms, int empty_sleep_ms);

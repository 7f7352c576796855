// The infrared module SDK's base library: its log switch and banner, and the camera session
// over USB Video Class through which a module that enumerates as a USB camera is found,
// opened, streamed and closed. The session's USB handle also carries the vendor requests of
// the I2C-over-USB command transport.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sdk_log.h"

struct libusb_device_handle;

// zuvivedo's two sinks; silent until mzuvc_log_level_set runs. Callers may replace them.
extern sdk_log_sinks zuvivedo_log;
#define ZUVIVEDO_ERROR(fmt, ...) SDK_LOG_ERROR(zuvivedo_log, "zuvivedo", fmt, ##__VA_ARGS__)
#define ZUVIVEDO_DEBUG(fmt, ...) SDK_LOG_DEBUG(zuvivedo_log, "zuvivedo", fmt, ##__VA_ARGS__)

// 0: errors and debug; 1: errors only; other: silent. Returns level.
int mzuvc_log_level_set(int level);
const char *mzuvc_version_get();
// The banner without the library and chip prefix.
const char *mzuvc_version_number_get();
const char *mzuvc_chip_name_get();
// Waits ms milliseconds (nothing for ms <= 0).
void mzuvc_delay_ms(int ms);

// One attached camera, as uvc_camera_list reports it. The name is malloc'ed and the
// caller's to free (null when the device has none).
struct uvc_camera_entry {
    uint32_t product_id;
    uint32_t vendor_id;
    char *product_name;
};

// How to stream: format "YUY2" or "MJPEG" (anything else lets the camera choose), the frame
// size in bytes every frame must have, and how many 1 ms rounds uvc_frame_get waits.
struct uvc_stream_params {
    uint32_t product_id;
    uint32_t vendor_id;
    const char *product_name;
    const char *format;
    int width;
    int height;
    uint32_t frame_size;
    int fps;
    int frame_wait;
};

// Called on the streaming thread with each frame's bytes.
struct uvc_user_callback {
    void (*fn)(void *data, void *user);
    void *user;
};

constexpr int UVC_STREAM_INFO_MAX_RATES = 16;

// One frame size of one format. The format name is malloc'ed and the caller's to free; the
// frame rates end with a 0.
struct uvc_stream_info {
    char *format_name;
    int width;
    int height;
    uint32_t max_frame_size;
    uint32_t fps[UVC_STREAM_INFO_MAX_RATES + 1];
};

struct uvc_frame;
using uvc_frame_buffer = struct uvc_frame;

int uvc_camera_init();
// Fills at most capacity - 1 entries and clears the one after the last.
int uvc_camera_list(uvc_camera_entry *entries, size_t capacity);
// The frame sizes of every format of the first matching camera, as uvc_camera_list.
int uvc_camera_info_get(uint32_t product_id, uint32_t vendor_id, const char *name,
                        uvc_stream_info *entries, size_t capacity);
// A zero id or a null name matches any camera.
int uvc_camera_open(uint32_t product_id, uint32_t vendor_id, const char *name);
// The index-th (from 0) of the matching cameras.
int uvc_camera_open_same(uint32_t product_id, uint32_t vendor_id, const char *name, int index);
// user null: frames are kept for uvc_frame_get.
int uvc_camera_stream_start(uvc_stream_params params, const uvc_user_callback *user);
// Copies the latest frame; -12 when none came within the frame wait.
int uvc_frame_get(uint8_t *buffer);
// Frames copied and not yet taken by uvc_frame_get.
int uvc_frame_ready_count();
int uvc_camera_stream_close();
int uvc_camera_close();
int uvc_camera_release();
int uvc_camera_reset();
int uvc_control_clear_halt();
uvc_frame_buffer *frame_buffer_alloc(uvc_stream_params params);
void frame_buffer_free(uvc_frame_buffer *buffer);

// The open camera's USB handle, null when none is open.
libusb_device_handle *uvc_camera_usb_handle();

// Module video output over a direct I2C frame, for modules that stream over another path.
int i2c_start_stream(uint8_t source, uint8_t flag, uint16_t width, uint16_t height, uint8_t fps,
                     uint8_t last);
int i2c_stop_stream();

// The host's screen: what the display's planes show, composed in memory as the device would
// show it (the video plane under the interface plane).
//
// The composed picture goes to $VR_ROOT/sim/screen.png whenever it changed, at most once a second
// (written to a temporary file and renamed over the old one). While the folder $VR_ROOT/sim/shots
// exists, a picture is also kept there every 100 ms, numbered, with the object list read around
// it, so that a toast shorter than a second is pictured too. With VR_WINDOW=1 and a display it is
// also shown in a window whose arrow keys, Enter (MENU) and P (POWER) feed the key devices.
// VR_SCREEN_SIZE=WxH changes the size of the one connected display (default 1440x1080).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Pixel formats of a video-plane frame.
enum host_screen_format {
    HOST_SCREEN_BGRA8888 = 0, // 4 bytes a pixel: B, G, R, A (alpha ignored: the video is opaque)
    HOST_SCREEN_BGR888 = 1,   // 3 bytes a pixel: B, G, R (the live frame's layout)
    HOST_SCREEN_NV12 = 2,     // Y plane (height rows of stride bytes), then the interleaved U/V plane
                              // (height/2 rows of stride bytes) directly after it
    HOST_SCREEN_NV16 = 3,     // as NV12 with height rows of U/V: the camera's 4:2:2 frame, shown in
                              // the colours the media layer's conversion to B, G, R gives
};

// Hands one frame to the video plane. The frame is copied, so the caller may reuse its buffer at
// once. It is scaled (nearest pixel) into the destination rectangle of the screen; the rest of the
// video plane is black. stride is in bytes (of the Y plane for NV12). Thread-safe.
// Returns 0, or -1 for a bad format, size, stride or an empty destination (nothing changes then).
int host_screen_set_video(const uint8_t *data, int width, int height, int stride, int format, int dst_x, int dst_y,
                          int dst_w, int dst_h);
// Takes the frame off the video plane (the plane shows black).
void host_screen_clear_video();
// Names the frame on the video plane (the video input's number and capture time, as the media
// layer follows its frames) right after host_screen_set_video, so that the window can tell which
// frame it showed.
void host_screen_name_video(uint64_t seq, uint64_t capture_us);
// Called on the composer's thread each time the window has put up a picture with a newly named
// video frame. One hook; null takes it away.
void host_screen_set_window_hook(void (*shown)(uint64_t seq, uint64_t capture_us));

// The display's size (VR_SCREEN_SIZE or 1440x1080).
void host_screen_size(int *width, int *height);
// The composed picture now, B, G, R, A per pixel, rows of width pixels. For tests and tools.
void host_screen_snapshot(std::vector<uint8_t> *bgra, int *width, int *height);
// How many times a buffer was put on the interface plane.
long host_screen_shown_frames();
// When the latest interface frames (at most 256) were put up, oldest first, in microseconds of
// the steady clock: pacing is checked on these, not on a test's own clock.
std::vector<int64_t> host_screen_shown_times();
// Writes a picture (B, G, R, A per pixel, rows of width pixels) as dir/name, a PNG, the way
// sim/screen.png is written: to a temporary file beside it, renamed over the old one. dir is
// made when missing. False, with a log line, when it could not be written.
bool host_screen_write_png(const std::string &dir, const std::string &name, const std::vector<uint8_t> &bgra,
                           int width, int height);

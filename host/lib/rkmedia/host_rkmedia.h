// Host-only controls of the media stand-in, for tests and the simulators.
#pragma once

#include <cstdint>
#include <vector>

// While paused, no video input produces frames (a camera that stopped delivering).
void host_vi_set_paused(bool paused);
// Waits until encoder channel chn has coded every picture handed to it, so that a test can
// feed with back-pressure (the live path keeps dropping when the coder falls behind).
// False when the time is up or there is no such channel.
bool host_venc_wait_idle(int chn, int timeout_ms);
// Frames the video input has produced since the program started.
long host_vi_frame_count();
// Frames video output channel chn has shown since the program started.
long host_vo_frame_count(int chn);
// The last frame shown by output channel chn, as its image rectangle in B, G, R bytes.
// False when the channel has shown nothing (or its image type is not RGB888).
bool host_vo_last_frame(int chn, std::vector<uint8_t> *bgr, int *width, int *height);

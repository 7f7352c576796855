// Host-only controls of the USB display-adapter stand-in, for tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// While present, opening vendor 0x345F product 0x9132 gives a handle of the stand-in
// instead of asking the bus (where the host finds no adapter). Present from the start when
// VR_CVBS_ADAPTER is 1.
//
// The frames it is sent (UYVY, of the size ms91xx_set_video_in gave) are what an analogue
// monitor shows: the stand-in writes them to $VR_ROOT/sim/cvbs.png as sim/screen.png is written,
// at most once a second when the frame changed, to a temporary file renamed over the old one.
void host_ms91xx_set_present(bool present);
// Every adapter call and every open of the adapter since the last clear, one line each,
// e.g. "ms91xx_set_video_in(720,576,0x22,0)".
std::vector<std::string> host_ms91xx_calls();
void host_ms91xx_clear();
// Bulk transfers since the last clear, and the bytes of the last one.
long host_ms91xx_frames();
bool host_ms91xx_last_frame(std::vector<uint8_t> *data);
// Handles of the stand-in opened and not yet closed.
int host_ms91xx_open_handles();

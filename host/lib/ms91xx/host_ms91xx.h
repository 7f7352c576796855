// Host-only controls of the USB display-adapter stand-in, for tests.
#pragma once

#include <cstddef>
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
// The adapter calls and opens of the adapter since the last clear, one line each, e.g.
// "ms91xx_set_video_in(720,576,0x22,0)": the latest kHostMs91xxCallsKept of them, oldest first (a running
// output makes three a frame; the record does not grow with the time it runs).
constexpr size_t kHostMs91xxCallsKept = 64;
std::vector<std::string> host_ms91xx_calls();
// Calls left out of the record since the last clear because it was full.
long host_ms91xx_calls_dropped();
void host_ms91xx_clear();
// Bulk transfers since the last clear, and the bytes of the last one.
long host_ms91xx_frames();
bool host_ms91xx_last_frame(std::vector<uint8_t> *data);
// Handles of the stand-in opened and not yet closed.
int host_ms91xx_open_handles();

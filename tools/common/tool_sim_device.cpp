#include "tool_sim.h"

// On the device the display is real and its frames are on the screen.
void tool_sim_screen(int, int) {}
void tool_frame_keep(const uint32_t *, int, int, size_t) {}

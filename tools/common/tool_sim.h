// What a tool does differently on the host, where its display is the host's screen.
#pragma once

#include <cstddef>
#include <cstdint>

// Gives the host's screen the tool's display size (VR_SCREEN_SIZE, unless already set).
void tool_sim_screen(int width, int height);

// Test setting: with VR_TOOL_FRAME_DIR naming a folder, every frame the tool shows is also
// kept there as "frame_NNNNNN.pam" (RGB with alpha, as the buffer held it) and listed in
// "frames.log" as "<number> <microseconds since start>", so checks can see each frame.
void tool_frame_keep(const uint32_t *words, int width, int height, size_t stride);

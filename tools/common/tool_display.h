// The display as the tools use it: a thin seam over the DRM display layer that each tool
// builds in, so the tools' picture code can be tested against a recording display.
#pragma once

#include <cstddef>
#include <cstdint>

struct drm_bo;

// One display buffer with its mapped words; words is null when there is no usable buffer.
// Rows are stride words apart (the buffer's pitch), at least the picture's width.
struct tool_buffer {
    drm_bo *bo;
    uint32_t *words;
    size_t stride;
};

// drm_init at 32 bits per pixel; 0 or -1.
int tool_display_open();
void tool_display_close();
// The screen size the display layer chose.
void tool_display_size(int *width, int *height);
// The next of the display buffers; words is null unless it holds the whole screen.
tool_buffer tool_display_next();
// Shows the buffer on the display plane.
void tool_display_show(const tool_buffer &buffer);
// A display buffer of the given size; words null when it cannot be made.
tool_buffer tool_display_create(int width, int height);
void tool_display_destroy(drm_bo *bo);

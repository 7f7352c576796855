#include "tool_display.h"

#include "display/drm_display.h"
#include "tool_sim.h"

// The slideshow's build waits for one vertical blank after showing a picture; the
// animation's returns at once and keeps its own pace.
#ifndef TOOL_WAIT_VBLANK
#define TOOL_WAIT_VBLANK 0
#endif

namespace {

// The buffer's words when it holds width x height pixels at its pitch.
tool_buffer usable(drm_bo *bo, int width, int height)
{
    if (!bo || !bo->map || width <= 0 || height <= 0 || bo->pitch % 4 != 0)
        return {bo, nullptr, 0};
    const size_t stride = bo->pitch / 4;
    const size_t needed = (static_cast<size_t>(height - 1) * stride + static_cast<size_t>(width)) * 4;
    if (stride < static_cast<size_t>(width) || bo->size < needed)
        return {bo, nullptr, 0};
    return {bo, static_cast<uint32_t *>(bo->map), stride};
}

} // namespace

int tool_display_open()
{
    tool_sim_screen(DRM_PREFERRED_WIDTH, DRM_PREFERRED_HEIGHT);
    return drm_init(32);
}

void tool_display_close()
{
    drm_deinit();
}

void tool_display_size(int *width, int *height)
{
    drm_get_screen_size(width, height);
}

tool_buffer tool_display_next()
{
    int width = 0, height = 0;
    drm_get_screen_size(&width, &height);
    return usable(drm_next_bo(), width, height);
}

void tool_display_show(const tool_buffer &buffer)
{
    if (!buffer.bo)
        return;
    setdrmdisp(buffer.bo);
    if (TOOL_WAIT_VBLANK && g_drm_dev)
        drm_kms_wait_vblank(g_drm_dev->fd);
    int width = 0, height = 0;
    drm_get_screen_size(&width, &height);
    tool_frame_keep(buffer.words, width, height, buffer.stride);
}

tool_buffer tool_display_create(int width, int height)
{
    drm_bo *bo = g_drm_dev && width > 0 && height > 0 ? drm_bo_create(g_drm_dev->fd, width, height) : nullptr;
    tool_buffer buffer = usable(bo, width, height);
    if (!buffer.words) {
        drm_bo_destroy(bo);
        return {nullptr, nullptr, 0};
    }
    return buffer;
}

void tool_display_destroy(drm_bo *bo)
{
    drm_bo_destroy(bo);
}

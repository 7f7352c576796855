#include "tool_display.h"

#include <cstdlib>

#include "display/drm_display.h"
#include "tool_sim.h"

// The slideshow's build waits for one vertical blank after showing a picture; the
// animation's returns at once and keeps its own pace.
#ifndef TOOL_WAIT_VBLANK
#define TOOL_WAIT_VBLANK 0
#endif

// The buffers carry ARGB8888 ("AR24").
constexpr uint32_t TOOL_FOURCC_AR24 = 0x34325241u;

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

// The display layer keeps its buffer constructor to itself, so a picture-sized buffer is
// made here through the same KMS calls.
tool_buffer tool_display_create(int width, int height)
{
    if (!g_drm_dev || width <= 0 || height <= 0)
        return {nullptr, nullptr, 0};
    auto *bo = static_cast<drm_bo *>(calloc(1, sizeof(drm_bo)));
    if (!bo)
        return {nullptr, nullptr, 0};
    bo->fd = g_drm_dev->fd;
    uint64_t size = 0;
    if (drm_kms_dumb_create(bo->fd, static_cast<uint32_t>(width), static_cast<uint32_t>(height), 32, &bo->handle,
                            &bo->pitch, &size) != 0 ||
        size > UINT32_MAX) {
        tool_display_destroy(bo);
        return {nullptr, nullptr, 0};
    }
    bo->size = static_cast<uint32_t>(size);
    bo->map = drm_kms_dumb_map(bo->fd, bo->handle, size);
    if (!bo->map || drm_kms_add_fb(bo->fd, static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                                   TOOL_FOURCC_AR24, bo->handle, bo->pitch, &bo->fb_id) != 0) {
        tool_display_destroy(bo);
        return {nullptr, nullptr, 0};
    }
    tool_buffer buffer = usable(bo, width, height);
    if (!buffer.words)
        tool_display_destroy(bo);
    return buffer.words ? buffer : tool_buffer{nullptr, nullptr, 0};
}

void tool_display_destroy(drm_bo *bo)
{
    if (!bo)
        return;
    if (bo->fb_id)
        drm_kms_rm_fb(bo->fd, bo->fb_id);
    if (bo->map)
        drm_kms_dumb_unmap(bo->map, bo->size);
    if (bo->handle)
        drm_kms_dumb_destroy(bo->fd, bo->handle);
    free(bo);
}

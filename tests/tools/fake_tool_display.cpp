#include "fake_tool_display.h"

#include <cstdlib>

#include "common/tool_display.h"

struct drm_bo {
    std::vector<uint32_t> words;
};

namespace {

drm_bo buffers[3];
int current;

} // namespace

fake_display_state &fake_display()
{
    static fake_display_state state;
    return state;
}

void fake_display_reset(int width, int height)
{
    fake_display() = fake_display_state{};
    fake_display().width = width;
    fake_display().height = height;
    for (auto &b : buffers)
        b.words.assign(static_cast<size_t>(width) * height, 0x12345678);
    current = 0;
}

int tool_display_open()
{
    if (fake_display().open_fails)
        return -1;
    fake_display().is_open = true;
    return 0;
}

void tool_display_close()
{
    fake_display().is_open = false;
}

void tool_display_size(int *width, int *height)
{
    *width = fake_display().width;
    *height = fake_display().height;
}

tool_buffer tool_display_next()
{
    current = (current + 1) % 3;
    drm_bo &bo = buffers[current];
    return {&bo, bo.words.data(), static_cast<size_t>(fake_display().width)};
}

void tool_display_show(const tool_buffer &buffer)
{
    fake_display().shown.push_back(buffer.bo->words);
}

tool_buffer tool_display_create(int width, int height)
{
    // rows padded as a display controller pads them
    auto *bo = new drm_bo;
    size_t stride = static_cast<size_t>(width) + 5;
    bo->words.assign(stride * height, 0);
    return {bo, bo->words.data(), stride};
}

void tool_display_destroy(drm_bo *bo)
{
    delete bo;
}

// The picture code only reads words; the header-dump tests reach them through this.
const std::vector<uint32_t> &fake_bo_words(const drm_bo *bo)
{
    return bo->words;
}

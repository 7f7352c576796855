// Fuzz target: a picture file of the display tools. The first byte picks the reader (the
// slideshow's screen loader, its header-dump reader, the animation's frame loader); the rest is
// the file. The display is the tools' test display in memory, reset for every input.
#include "bmp_anim/bmp_anim.h"
#include "bmp_slideshow/bmp_slideshow.h"
#include "common/tool_display.h"
#include "fuzz_support.h"
#include "tools/fake_tool_display.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_root();
    if (size < 1)
        return 0;
    static const std::string path = fuzz_root() + "/mnt/ums/fuzz.bmp";
    if (!fuzz_write("/mnt/ums/fuzz.bmp", data + 1, size - 1))
        abort();
    fake_display_reset(64, 48);
    tool_display_open();
    switch (data[0] % 3) {
    case 0:
        bmp_load_to_screen(path.c_str());
        break;
    case 1: {
        drm_bo *buffer = nullptr;
        int w = 0, h = 0;
        if (bmp_read_file(path.c_str(), &buffer, &w, &h) == 0)
            bmp_buffer_free(buffer);
        break;
    }
    default:
        bmp_anim_load_frame(path.c_str(), 64, 48);
        break;
    }
    tool_display_close();
    fake_display().shown.clear();
    return 0;
}

// Fuzz target: a picture file through the image loaders of the interface. The first byte picks
// the file's name (".png", ".jpg" or ".bmp") and the loader; every loader reads the header check
// first and decodes only what it lets through, as the program does.
#include <cstdlib>

#include "fuzz_support.h"
#include "lv_host_tree.h"
#include "resource/resource_manager.h"

// The host's object tree names a picture by its file; there is no tree here.
void lv_host_tree_name_src(const void *, const char *) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = [] {
        fuzz_root();
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        return true;
    }();
    (void)ready;
    if (size < 1)
        return 0;
    static const char *const names[] = {"/oem/fuzz.png", "/oem/fuzz.jpg", "/oem/fuzz.bmp"};
    const char *name = names[data[0] % 3];
    fuzz_write(name, data + 1, size - 1);
    switch ((data[0] / 3) % 6) {
    case 0:
        image_header_fits(name, IMAGE_MAX_SIDE);
        image_header_fits(name, 16);
        break;
    case 1: {
        lv_img_dsc_t *img = load_image(name);
        image_free(&img);
        break;
    }
    case 2: {
        lv_img_dsc_t *img = data[0] & 1 ? load_image_png(name) : load_image_jpg(name);
        image_free(&img);
        break;
    }
    case 3: {
        int w = 0, h = 0;
        free(load_image_bgra8888(name, &w, &h));
        break;
    }
    case 4: {
        rgb_bitmap bitmap{};
        if (load_logo_rgb24(name, &bitmap) >= 0)
            free(bitmap.pixels);
        break;
    }
    default: {
        m_png_image png{};
        if (read_png_file(&png, name) == 0)
            png_rows_free(&png);
        break;
    }
    }
    return 0;
}

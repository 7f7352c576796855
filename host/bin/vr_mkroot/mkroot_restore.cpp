// Factory files of the hidden settings pad's restores: the boot loader's logo (a BMP), the
// kernel's and the application's 1024 x 768 logos (JPEG) that the logo restore writes back, the
// logging configurations it switches between, and the log folders it copies.
#include <cairo.h>
#include <turbojpeg.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "mkroot.h"

namespace {

constexpr int kLogoW = 1024;
constexpr int kLogoH = 768;
constexpr int kBootW = 320;
constexpr int kBootH = 120;

// A dark field with the device's green-yellow ring and cross, and a caption.
cairo_surface_t *draw_logo(int w, int h, const char *caption)
{
    cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    cairo_t *cr = cairo_create(s);
    cairo_set_source_rgb(cr, 0x02 / 255.0, 0x0D / 255.0, 0x10 / 255.0);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0xC6 / 255.0, 0xCE / 255.0, 0x4E / 255.0);
    double r = h / 5.0;
    cairo_set_line_width(cr, h / 60.0);
    cairo_arc(cr, w / 2.0, h / 2.5, r, 0, 2 * M_PI);
    cairo_move_to(cr, w / 2.0 - r * 1.4, h / 2.5);
    cairo_line_to(cr, w / 2.0 + r * 1.4, h / 2.5);
    cairo_move_to(cr, w / 2.0, h / 2.5 - r * 1.4);
    cairo_line_to(cr, w / 2.0, h / 2.5 + r * 1.4);
    cairo_stroke(cr);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, h / 8.0);
    cairo_text_extents_t ext;
    cairo_text_extents(cr, caption, &ext);
    cairo_move_to(cr, (w - ext.width) / 2 - ext.x_bearing, h * 0.88);
    cairo_show_text(cr, caption);
    cairo_destroy(cr);
    cairo_surface_flush(s);
    return s;
}

std::string jpeg_of(cairo_surface_t *s)
{
    std::string out;
    tjhandle h = tjInitCompress();
    unsigned char *jpeg = nullptr;
    unsigned long size = 0;
    // RGB24 keeps each pixel as 32 bits, B, G, R, X in memory on this host.
    if (h && tjCompress2(h, cairo_image_surface_get_data(s), cairo_image_surface_get_width(s),
                         cairo_image_surface_get_stride(s), cairo_image_surface_get_height(s), TJPF_BGRX, &jpeg, &size,
                         TJSAMP_444, 90, 0) == 0)
        out.assign(reinterpret_cast<const char *>(jpeg), size);
    if (jpeg)
        tjFree(jpeg);
    if (h)
        tjDestroy(h);
    return out;
}

void put_le(std::string *out, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; i++)
        out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A 24-bit bottom-up BMP, as boot loaders take it.
std::string bmp_of(cairo_surface_t *s)
{
    int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    int stride = cairo_image_surface_get_stride(s);
    const unsigned char *px = cairo_image_surface_get_data(s);
    uint32_t row = static_cast<uint32_t>((w * 3 + 3) & ~3);
    uint32_t data = row * static_cast<uint32_t>(h);
    std::string out = "BM";
    put_le(&out, 54 + data, 4);
    put_le(&out, 0, 4);
    put_le(&out, 54, 4);
    put_le(&out, 40, 4);
    put_le(&out, static_cast<uint32_t>(w), 4);
    put_le(&out, static_cast<uint32_t>(h), 4);
    put_le(&out, 1, 2);
    put_le(&out, 24, 2);
    put_le(&out, 0, 4);
    put_le(&out, data, 4);
    put_le(&out, 2835, 4);
    put_le(&out, 2835, 4);
    put_le(&out, 0, 4);
    put_le(&out, 0, 4);
    for (int y = h - 1; y >= 0; y--) {
        const unsigned char *p = px + static_cast<size_t>(y) * static_cast<size_t>(stride);
        for (int x = 0; x < w; x++)
            out.append(reinterpret_cast<const char *>(p + x * 4), 3);
        out.append(row - static_cast<uint32_t>(w * 3), '\0');
    }
    return out;
}

void write_picture(const MkrootCtx &ctx, const char *path, const std::string &bytes)
{
    if (bytes.empty())
        mk_fail(std::string(path) + ": encoding failed");
    else
        mk_file(ctx, path, bytes);
}

void mkroot_restore(const MkrootCtx &ctx)
{
    for (const char *d : {"/oem/qox_res/uboot_logo", "/oem/qox_res/kernel_logo", "/oem/qox_res/logo",
                          "/oem/qox_res/conf", "/oem/log", "/userdata/log"})
        mk_dir(ctx, d);

    cairo_surface_t *boot = draw_logo(kBootW, kBootH, "OVIS");
    write_picture(ctx, "/oem/qox_res/uboot_logo/logo.bmp", bmp_of(boot));
    // The factory menu's logo update starts from this one: 320x120 at 24 bits is 115254 bytes,
    // not a multiple of 512, so the padding before the kernel logo shows.
    write_picture(ctx, "/oem/qox_res/logo/logo_uboot.bmp", bmp_of(boot));
    cairo_surface_destroy(boot);
    cairo_surface_t *kernel = draw_logo(kLogoW, kLogoH, "OVIS thermal");
    write_picture(ctx, "/oem/qox_res/kernel_logo/logo_kernel_1024x768.jpg", jpeg_of(kernel));
    cairo_surface_destroy(kernel);
    cairo_surface_t *app = draw_logo(kLogoW, kLogoH, "OVIS");
    write_picture(ctx, "/oem/qox_res/logo/logo_app_1024x768.jpg", jpeg_of(app));
    cairo_surface_destroy(app);

    // Logging configurations: the one in use, the text-file variant and the factory copy.
    mk_file(ctx, "/oem/qox_res/conf/hslog_test.conf", "[log]\nlevel = 6\nsink = syslog\n");
    mk_file(ctx, "/oem/qox_res/conf/hslog_test_bak.conf", "[log]\nlevel = 6\nsink = syslog\n");
    mk_file(ctx, "/oem/qox_res/conf/hslog_wr_txt.conf", "[log]\nlevel = 7\nsink = file\npath = /userdata/log\n");
    mk_file(ctx, "/proc/uptime", "3600.25 14000.50\n");
}

} // namespace

MKROOT_STEP(30, mkroot_restore);

// Pictures of the capture path, drawn here: the maker's logo that photos and recordings carry.
#include <cairo.h>

#include "mkroot.h"

// Cairo's text path keeps fontconfig's caches for the life of the process.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libfontconfig\n";
}

extern "C" const char *__lsan_default_options()
{
    return "print_suppressions=0";
}

namespace {

void mkroot_logo(const MkrootCtx &ctx)
{
    constexpr int kW = 200, kH = 67; // the size the blend stage places on the frame
    mk_dir(ctx, "/oem/qox_res/ui_Q");
    cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW, kH);
    cairo_t *cr = cairo_create(s);
    // Transparent background, a rounded frame and the name in the interface's green.
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_paint(cr);
    cairo_set_line_width(cr, 4);
    cairo_set_source_rgba(cr, 0xC6 / 255.0, 0xCE / 255.0, 0x4E / 255.0, 0.9);
    cairo_new_sub_path(cr);
    const double r = 12, x0 = 4, y0 = 4, x1 = kW - 4, y1 = kH - 4;
    cairo_arc(cr, x1 - r, y0 + r, r, -1.5708, 0);
    cairo_arc(cr, x1 - r, y1 - r, r, 0, 1.5708);
    cairo_arc(cr, x0 + r, y1 - r, r, 1.5708, 3.1416);
    cairo_arc(cr, x0 + r, y0 + r, r, 3.1416, 4.7124);
    cairo_close_path(cr);
    cairo_stroke(cr);
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, 38);
    cairo_text_extents_t ext;
    cairo_text_extents(cr, "DRAVO", &ext);
    cairo_move_to(cr, (kW - ext.width) / 2 - ext.x_bearing, (kH - ext.height) / 2 - ext.y_bearing);
    cairo_show_text(cr, "DRAVO");
    cairo_surface_flush(s);
    std::string path = mk_path(ctx, "/oem/qox_res/ui_Q/Dravo_Logo.png");
    if (cairo_surface_write_to_png(s, path.c_str()) != CAIRO_STATUS_SUCCESS)
        mk_fail("cannot write /oem/qox_res/ui_Q/Dravo_Logo.png");
    cairo_destroy(cr);
    cairo_surface_destroy(s);
}

} // namespace

MKROOT_STEP(30, mkroot_logo);

// Pictures of the main screen and its popups, drawn here with cairo: status icons, battery,
// reticles for every type and zoom, aiming spots, palette strips, toasts, and the user's boot
// logo. White marks on a transparent field unless a picture has its own colours: the screen
// recolours most of them. A picture the screen shows as it is over the live picture has a dark
// outline around its marks, so that it stands out over a white scene as over a black one.
#include <cairo.h>
#include <turbojpeg.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "mkroot.h"
#include "mkroot_cairo.h"

namespace {

constexpr const char *kUi = "/oem/qox_res/ui_Q/";
constexpr double kPi = 3.14159265358979;

using Painter = std::function<void(cairo_t *, int w, int h)>;

// Lays a black outline of kOutline pixels under the marks of the picture: each pixel is covered
// by black as much as the most opaque mark within that distance (premultiplied colours stay).
constexpr int kOutline = 3;

void outline(cairo_surface_t *s)
{
    cairo_surface_flush(s);
    const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    const int stride = cairo_image_surface_get_stride(s) / 4;
    // An ARGB32 surface's rows are whole 32-bit pixels, aligned as such.
    auto *px = static_cast<uint32_t *>(static_cast<void *>(cairo_image_surface_get_data(s)));
    std::vector<uint32_t> alpha(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            alpha[static_cast<size_t>(y) * w + x] = px[y * stride + x] >> 24;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint32_t near = 0;
            for (int dy = -kOutline; dy <= kOutline; dy++)
                for (int dx = -kOutline; dx <= kOutline; dx++) {
                    const int xx = x + dx, yy = y + dy;
                    if (dx * dx + dy * dy <= kOutline * kOutline && xx >= 0 && yy >= 0 && xx < w && yy < h)
                        near = std::max(near, alpha[static_cast<size_t>(yy) * w + xx]);
                }
            uint32_t &p = px[y * stride + x];
            const uint32_t a = p >> 24;
            p = (p & 0xFFFFFFu) | (a + near * (255 - a) / 255) << 24;
        }
    cairo_surface_mark_dirty(s);
}

void write_png(const MkrootCtx &ctx, const std::string &device_path, int w, int h, const Painter &paint,
               bool outlined = false)
{
    cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t *cr = cairo_create(s);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_set_line_width(cr, 3);
    paint(cr, w, h);
    if (outlined)
        outline(s);
    cairo_surface_flush(s);
    std::string path = mk_path(ctx, device_path);
    std::string tmp = path + ".mkroot";
    if (cairo_surface_write_to_png(s, tmp.c_str()) != CAIRO_STATUS_SUCCESS || rename(tmp.c_str(), path.c_str()) != 0)
        mk_fail("cannot write " + device_path);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
}

void ui_png(const MkrootCtx &ctx, const std::string &name, int w, int h, const Painter &paint)
{
    write_png(ctx, kUi + name, w, h, paint);
}

// A picture shown as it is over the live picture: outlined.
void ui_icon(const MkrootCtx &ctx, const std::string &name, int w, int h, const Painter &paint)
{
    write_png(ctx, kUi + name, w, h, paint, true);
}

void text_centered(cairo_t *cr, const char *text, double cx, double cy, double size, bool bold = true)
{
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    cairo_text_extents_t e;
    cairo_text_extents(cr, text, &e);
    cairo_move_to(cr, cx - e.width / 2 - e.x_bearing, cy - e.height / 2 - e.y_bearing);
    cairo_show_text(cr, text);
}

void rounded_rect(cairo_t *cr, double x, double y, double w, double h, double r)
{
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -kPi / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, kPi / 2);
    cairo_arc(cr, x + r, y + h - r, r, kPi / 2, kPi);
    cairo_arc(cr, x + r, y + r, r, kPi, 3 * kPi / 2);
    cairo_close_path(cr);
}

void strike(cairo_t *cr, int w, int h)
{
    cairo_set_line_width(cr, 4);
    cairo_move_to(cr, 4, h - 4);
    cairo_line_to(cr, w - 4, 4);
    cairo_stroke(cr);
}

// --- status icons (about 40 x 40; the status boxes are 48 and 50 high)

// A storage card running out of space: its outline with an exclamation mark. The screen recolours
// it white, so every mark is drawn and nothing relies on a second colour.
void sd_card(cairo_t *cr, int w, int h)
{
    cairo_move_to(cr, w * 0.25, h * 0.1);
    cairo_line_to(cr, w * 0.65, h * 0.1);
    cairo_line_to(cr, w * 0.8, h * 0.25);
    cairo_line_to(cr, w * 0.8, h * 0.9);
    cairo_line_to(cr, w * 0.25, h * 0.9);
    cairo_close_path(cr);
    cairo_stroke(cr);
    cairo_rectangle(cr, w * 0.49, h * 0.28, w * 0.08, h * 0.36);
    cairo_fill(cr);
    cairo_arc(cr, w * 0.53, h * 0.76, w * 0.05, 0, 2 * kPi);
    cairo_fill(cr);
}

void usb_plug(cairo_t *cr, int w, int h)
{
    cairo_move_to(cr, w / 2.0, h * 0.1);
    cairo_line_to(cr, w / 2.0, h * 0.85);
    cairo_stroke(cr);
    cairo_arc(cr, w / 2.0, h * 0.85, w * 0.08, 0, 2 * kPi);
    cairo_fill(cr);
    cairo_move_to(cr, w / 2.0, h * 0.6);
    cairo_line_to(cr, w * 0.25, h * 0.4);
    cairo_line_to(cr, w * 0.25, h * 0.3);
    cairo_move_to(cr, w / 2.0, h * 0.5);
    cairo_line_to(cr, w * 0.75, h * 0.35);
    cairo_line_to(cr, w * 0.75, h * 0.25);
    cairo_stroke(cr);
    cairo_rectangle(cr, w * 0.2, h * 0.2, w * 0.1, h * 0.1);
    cairo_arc(cr, w * 0.75, h * 0.22, w * 0.06, 0, 2 * kPi);
    cairo_fill(cr);
}

void wifi_arcs(cairo_t *cr, int w, int h, bool ap)
{
    double cx = w / 2.0, cy = h * 0.85;
    for (int i = 1; i <= 3; i++) {
        cairo_arc(cr, cx, cy, h * 0.22 * i, -kPi * 0.75, -kPi * 0.25);
        cairo_stroke(cr);
    }
    cairo_arc(cr, cx, cy, h * 0.07, 0, 2 * kPi);
    cairo_fill(cr);
    if (ap) {
        // Its right edge a few pixels inside the picture (its outline lies around it).
        cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
        cairo_set_font_size(cr, h * 0.3);
        cairo_text_extents_t e;
        cairo_text_extents(cr, "AP", &e);
        text_centered(cr, "AP", std::min(w * 0.82, w - kOutline - 1 - e.width / 2), h * 0.8, h * 0.3);
    }
}

void record_dot(cairo_t *cr, int w, int h, bool on = true)
{
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_arc(cr, w / 2.0, h / 2.0, w * 0.42, 0, 2 * kPi);
    cairo_stroke(cr);
    if (on)
        cairo_set_source_rgb(cr, 0.9, 0.1, 0.1);
    cairo_arc(cr, w / 2.0, h / 2.0, w * 0.28, 0, 2 * kPi);
    cairo_fill(cr);
}

// Battery of 64 x 32: outline, terminal and 0..4 bars; colours of its own (not recoloured).
void battery(cairo_t *cr, int w, int h, int bars, const char *sign)
{
    bool low = bars == 0 && !sign;
    cairo_set_source_rgb(cr, 1, 1, 1);
    rounded_rect(cr, 2, 3, w - 10, h - 6, 4);
    cairo_stroke(cr);
    cairo_rectangle(cr, w - 8, h * 0.33, 5, h * 0.34);
    cairo_fill(cr);
    double bw = (w - 20) / 4.0;
    if (bars <= 1)
        cairo_set_source_rgb(cr, 0.9, 0.15, 0.1);
    else
        cairo_set_source_rgb(cr, 0.45, 0.85, 0.3);
    for (int i = 0; i < bars; i++) {
        cairo_rectangle(cr, 6 + i * bw + 1, 7, bw - 2, h - 14);
        cairo_fill(cr);
    }
    if (low) {
        cairo_set_source_rgb(cr, 0.9, 0.15, 0.1);
        text_centered(cr, "!", (w - 8) / 2.0, h / 2.0, h * 0.6);
    }
    if (sign) {
        cairo_set_source_rgb(cr, 1, 0.85, 0.2);
        text_centered(cr, sign, (w - 8) / 2.0, h / 2.0, h * 0.55);
    }
}

void lightning(cairo_t *cr, int w, int h)
{
    cairo_set_source_rgb(cr, 1, 1, 1);
    rounded_rect(cr, 2, 3, w - 10, h - 6, 4);
    cairo_stroke(cr);
    cairo_rectangle(cr, w - 8, h * 0.33, 5, h * 0.34);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 1, 0.85, 0.2);
    double cx = (w - 8) / 2.0;
    cairo_move_to(cr, cx + 4, 6);
    cairo_line_to(cr, cx - 8, h / 2.0 + 2);
    cairo_line_to(cr, cx, h / 2.0 + 2);
    cairo_line_to(cr, cx - 4, h - 6);
    cairo_line_to(cr, cx + 8, h / 2.0 - 2);
    cairo_line_to(cr, cx, h / 2.0 - 2);
    cairo_close_path(cr);
    cairo_fill(cr);
}

void magnifier(cairo_t *cr, int w, int h)
{
    cairo_set_line_width(cr, 4);
    cairo_arc(cr, w * 0.42, h * 0.42, w * 0.28, 0, 2 * kPi);
    cairo_stroke(cr);
    cairo_move_to(cr, w * 0.62, h * 0.62);
    cairo_line_to(cr, w * 0.9, h * 0.9);
    cairo_stroke(cr);
    cairo_move_to(cr, w * 0.3, h * 0.42);
    cairo_line_to(cr, w * 0.54, h * 0.42);
    cairo_move_to(cr, w * 0.42, h * 0.3);
    cairo_line_to(cr, w * 0.42, h * 0.54);
    cairo_set_line_width(cr, 3);
    cairo_stroke(cr);
}

void sun(cairo_t *cr, int w, int h, bool half)
{
    double cx = w / 2.0, cy = h / 2.0, r = w * 0.2;
    cairo_arc(cr, cx, cy, r, 0, 2 * kPi);
    if (half) {
        cairo_stroke(cr);
        cairo_arc(cr, cx, cy, r, kPi / 2, 3 * kPi / 2);
        cairo_fill(cr);
    } else {
        cairo_fill(cr);
    }
    for (int i = 0; i < 8; i++) {
        double a = i * kPi / 4;
        cairo_move_to(cr, cx + cos(a) * r * 1.5, cy + sin(a) * r * 1.5);
        cairo_line_to(cr, cx + cos(a) * r * 2.2, cy + sin(a) * r * 2.2);
    }
    cairo_stroke(cr);
}

void shutter_iris(cairo_t *cr, int w, int h)
{
    double cx = w / 2.0, cy = h / 2.0, r = std::min(w, h) * 0.42;
    cairo_arc(cr, cx, cy, r, 0, 2 * kPi);
    cairo_stroke(cr);
    for (int i = 0; i < 6; i++) {
        double a = i * kPi / 3;
        cairo_move_to(cr, cx + cos(a) * r, cy + sin(a) * r);
        cairo_line_to(cr, cx + cos(a + 2.2) * r * 0.45, cy + sin(a + 2.2) * r * 0.45);
    }
    cairo_stroke(cr);
}

void clock_face(cairo_t *cr, int w, int h)
{
    double cx = w / 2.0, cy = h / 2.0, r = std::min(w, h) * 0.4;
    cairo_arc(cr, cx, cy, r, 0, 2 * kPi);
    cairo_stroke(cr);
    cairo_move_to(cr, cx, cy);
    cairo_line_to(cr, cx, cy - r * 0.7);
    cairo_move_to(cr, cx, cy);
    cairo_line_to(cr, cx + r * 0.5, cy);
    cairo_stroke(cr);
}

void pip_frames(cairo_t *cr, int w, int h)
{
    cairo_rectangle(cr, 3, 6, w - 6, h - 12);
    cairo_stroke(cr);
    cairo_rectangle(cr, w * 0.5, h * 0.22, w * 0.36, h * 0.3);
    cairo_fill(cr);
}

void flame(cairo_t *cr, int w, int h)
{
    double cx = w / 2.0;
    cairo_move_to(cr, cx, h * 0.08);
    cairo_curve_to(cr, cx + w * 0.45, h * 0.45, cx + w * 0.3, h * 0.95, cx, h * 0.92);
    cairo_curve_to(cr, cx - w * 0.3, h * 0.95, cx - w * 0.45, h * 0.45, cx, h * 0.08);
    cairo_fill(cr);
}

void detail_mark(cairo_t *cr, int w, int h)
{
    cairo_rectangle(cr, 4, 4, w - 8, h - 8);
    cairo_stroke(cr);
    for (int i = 1; i < 4; i++) {
        cairo_move_to(cr, 4 + i * (w - 8) / 4.0, 8);
        cairo_line_to(cr, 4 + i * (w - 8) / 4.0, h - 8);
    }
    cairo_set_line_width(cr, 2);
    cairo_stroke(cr);
}

void draw_status_icons(const MkrootCtx &ctx)
{
    constexpr int S = 40;
    // Nothing to report: an empty slot, so that the zoom value beside it stays readable.
    ui_png(ctx, "index_icon_sd_nor.png", S, S, [](cairo_t *, int, int) {});
    ui_png(ctx, "index_icon_sd.png", S, S, sd_card);
    ui_png(ctx, "index_icon_usb.png", S, S, usb_plug);
    // Not recording: nothing on the picture; recording blinks the red dot against this.
    ui_png(ctx, "index_icon_record_nor.png", 48, 48, [](cairo_t *, int, int) {});
    ui_icon(ctx, "index_icon_record.png", 48, 48, [](cairo_t *cr, int w, int h) { record_dot(cr, w, h, true); });
    ui_png(ctx, "index_icon_wifi_nor.png", 48, 48, [](cairo_t *cr, int w, int h) { wifi_arcs(cr, w, h, false); });
    ui_png(ctx, "index_icon_wifi_close.png", 48, 48, [](cairo_t *cr, int w, int h) {
        wifi_arcs(cr, w, h, false);
        strike(cr, w, h);
    });
    ui_icon(ctx, "icon_wifi_ap.png", 48, 48, [](cairo_t *cr, int w, int h) { wifi_arcs(cr, w, h, true); });

    struct Bat {
        const char *name;
        int bars;
        const char *sign;
    };
    constexpr Bat kBatteries[] = {
        {"battery_4.png", 4, nullptr}, {"battery_3.png", 3, nullptr}, {"battery_2.png", 2, nullptr},
        {"battery_1.png", 1, nullptr}, {"battery_0.png", 0, nullptr},  {"battery_empty.png", 0, nullptr},
        {"battery_loading.png", 2, "..."},
    };
    for (const auto &b : kBatteries)
        ui_png(ctx, b.name, 64, 32, [b](cairo_t *cr, int w, int h) { battery(cr, w, h, b.bars, b.sign); });
    ui_png(ctx, "battery_charge.png", 64, 32, lightning);

    ui_png(ctx, "icon_zoom.png", S, S, magnifier);
    ui_png(ctx, "icon_palette.png", S, S, [](cairo_t *cr, int w, int h) {
        for (int i = 0; i < 4; i++) {
            cairo_arc(cr, w / 2.0 + cos(i * kPi / 2) * w * 0.22, h / 2.0 + sin(i * kPi / 2) * h * 0.22, w * 0.12, 0,
                      2 * kPi);
            cairo_fill(cr);
        }
    });
    ui_png(ctx, "icon_brightness.png", S, S, [](cairo_t *cr, int w, int h) { sun(cr, w, h, false); });
    ui_png(ctx, "icon_image_brightness.png", S, S, [](cairo_t *cr, int w, int h) { sun(cr, w, h, true); });
    ui_png(ctx, "icon_image_contrast.png", S, S, [](cairo_t *cr, int w, int h) {
        cairo_arc(cr, w / 2.0, h / 2.0, w * 0.4, 0, 2 * kPi);
        cairo_stroke(cr);
        cairo_arc(cr, w / 2.0, h / 2.0, w * 0.4, -kPi / 2, kPi / 2);
        cairo_fill(cr);
    });
    ui_png(ctx, "icon_image_dde_val.png", S, S, detail_mark);
    ui_png(ctx, "top_state_bg_image.png", 600, 60, [](cairo_t *cr, int w, int h) {
        cairo_set_source_rgba(cr, 0x23 / 255.0, 0x24 / 255.0, 0x2B / 255.0, 0.8);
        cairo_rectangle(cr, 0, 0, w, h);
        cairo_fill(cr);
    });

    // Scene icons: the sky line of each scene.
    ui_icon(ctx, "icon_scene_standard.png", 48, 48, [](cairo_t *cr, int w, int h) {
        cairo_rectangle(cr, 6, 10, w - 12, h - 20);
        cairo_stroke(cr);
        text_centered(cr, "S", w / 2.0, h / 2.0, 22);
    });
    ui_icon(ctx, "icon_scene_city.png", 48, 48, [](cairo_t *cr, int w, int h) {
        const double bars[][2] = {{4, 20}, {13, 8}, {22, 26}, {31, 14}, {40, 22}};
        for (auto &b : bars) {
            cairo_rectangle(cr, b[0], b[1], 7, h - 4 - b[1]);
            cairo_fill(cr);
        }
        (void)w;
    });
    ui_icon(ctx, "icon_scene_jungle.png", 48, 48, [](cairo_t *cr, int w, int h) {
        for (int i = 0; i < 3; i++) {
            double cx = 10 + i * 14;
            cairo_move_to(cr, cx, 8 + (i % 2) * 6);
            cairo_line_to(cr, cx + 9, h - 12.0);
            cairo_line_to(cr, cx - 9, h - 12.0);
            cairo_close_path(cr);
            cairo_fill(cr);
            cairo_rectangle(cr, cx - 2, h - 12, 4, 8);
            cairo_fill(cr);
        }
        (void)w;
    });
    ui_icon(ctx, "icon_scene_custom.png", 48, 48, [](cairo_t *cr, int w, int h) {
        for (int i = 0; i < 3; i++) {
            double y = 10 + i * 14;
            cairo_move_to(cr, 6, y);
            cairo_line_to(cr, w - 6.0, y);
            cairo_stroke(cr);
            cairo_arc(cr, 12 + i * 11, y, 5, 0, 2 * kPi);
            cairo_fill(cr);
        }
        (void)h;
    });

    // On/off icons of the status row (48 x 48; the boxes put a label 51 px in).
    struct OnOff {
        const char *on;
        const char *off;
        void (*paint)(cairo_t *, int, int);
    };
    const OnOff kOnOff[] = {
        {"icon_image_shutter.png", "icon_image_shutter_close.png", shutter_iris},
        {"icon_image_pip.png", "icon_image_pip_close.png", pip_frames},
        {"icon_image_dde_mode.png", "icon_image_dde_mode_close.png", detail_mark},
        {"icon_image_hostpot.png", "icon_image_hostpot_close.png", flame},
        {"icon_image_auto_poweroff.png", "icon_image_auto_poweroff_close.png", clock_face},
    };
    for (const auto &o : kOnOff) {
        ui_png(ctx, o.on, 48, 48, o.paint);
        ui_png(ctx, o.off, 48, 48, [o](cairo_t *cr, int w, int h) {
            cairo_set_source_rgba(cr, 1, 1, 1, 0.5);
            o.paint(cr, w, h);
            cairo_set_source_rgb(cr, 1, 1, 1);
            strike(cr, w, h);
        });
    }

    // The shutter icon in its two phases (in a 76 x 76 box), and the freeze marker (128 x 128 box).
    ui_png(ctx, "icon_shutte_1.png", 64, 64, [](cairo_t *cr, int w, int h) {
        shutter_iris(cr, w, h);
        cairo_arc(cr, w / 2.0, h / 2.0, w * 0.16, 0, 2 * kPi);
        cairo_fill(cr);
    });
    ui_png(ctx, "icon_shutte_0.png", 64, 64, shutter_iris);
    ui_png(ctx, "icon_p_freeze.png", 100, 100, [](cairo_t *cr, int w, int h) {
        cairo_set_line_width(cr, 6);
        cairo_rectangle(cr, 8, 8, w - 16, h - 16);
        cairo_stroke(cr);
        cairo_rectangle(cr, w * 0.32, h * 0.28, w * 0.12, h * 0.44);
        cairo_rectangle(cr, w * 0.56, h * 0.28, w * 0.12, h * 0.44);
        cairo_fill(cr);
    });

    // Laser range display.
    ui_icon(ctx, "icon_laser_person.png", 48, 48, [](cairo_t *cr, int w, int h) {
        cairo_arc(cr, w / 2.0, 10, 7, 0, 2 * kPi);
        cairo_fill(cr);
        cairo_move_to(cr, w / 2.0, 18);
        cairo_line_to(cr, w / 2.0, 32);
        cairo_move_to(cr, w / 2.0 - 10, 24);
        cairo_line_to(cr, w / 2.0 + 10, 24);
        cairo_move_to(cr, w / 2.0, 32);
        cairo_line_to(cr, w / 2.0 - 8, h - 2.0);
        cairo_move_to(cr, w / 2.0, 32);
        cairo_line_to(cr, w / 2.0 + 8, h - 2.0);
        cairo_stroke(cr);
    });
    ui_icon(ctx, "icon_laser_car.png", 48, 48, [](cairo_t *cr, int w, int h) {
        cairo_rectangle(cr, 3, 20, w - 6, 14);
        cairo_fill(cr);
        cairo_rectangle(cr, 12, 10, w - 24, 12);
        cairo_stroke(cr);
        cairo_arc(cr, 13, 36, 5, 0, 2 * kPi);
        cairo_arc(cr, w - 13, 36, 5, 0, 2 * kPi);
        cairo_fill(cr);
        (void)h;
    });
    ui_icon(ctx, "icon_range.png", 48, 48, [](cairo_t *cr, int w, int h) {
        cairo_move_to(cr, 4, h / 2.0);
        cairo_line_to(cr, w - 4.0, h / 2.0);
        cairo_move_to(cr, 4, h * 0.3);
        cairo_line_to(cr, 4, h * 0.7);
        cairo_move_to(cr, w - 4.0, h * 0.3);
        cairo_line_to(cr, w - 4.0, h * 0.7);
        cairo_stroke(cr);
    });
    // The ranging frame: corner brackets around the laser's spot, inside its 136 x 136 box.
    ui_icon(ctx, "icon_laser_target.png", 128, 128, [](cairo_t *cr, int w, int h) {
        const double m = 4, arm = 30;
        for (int cx : {0, 1})
            for (int cy : {0, 1}) {
                double x = cx ? w - m : m, y = cy ? h - m : m;
                double dx = cx ? -arm : arm, dy = cy ? -arm : arm;
                cairo_move_to(cr, x + dx, y);
                cairo_line_to(cr, x, y);
                cairo_line_to(cr, x, y + dy);
            }
        cairo_set_line_width(cr, 4);
        cairo_stroke(cr);
        cairo_arc(cr, w / 2.0, h / 2.0, 4, 0, 2 * kPi);
        cairo_fill(cr);
    });

    // Tilt and roll display: rulers of 10 pixels a degree from -90 to 90 (numbered every 10),
    // which the screen slides under fixed pointers; the pointers are recoloured by the angle.
    constexpr int kRulerLen = 1820, kRulerDepth = 48, kZero = kRulerLen / 2;
    // A numeral centred on its mark, moved inwards where the mark lies too near the picture's edge
    // for the whole numeral (the end marks at 90).
    auto ruler_label = [](cairo_t *cr, int deg, double x, double y, int w, int h) {
        char text[12];
        snprintf(text, sizeof(text), "%d", deg < 0 ? -deg : deg);
        cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr, 16);
        cairo_text_extents_t e;
        cairo_text_extents(cr, text, &e);
        const double margin = 3;
        x = std::clamp(x, margin + e.width / 2, w - margin - e.width / 2);
        y = std::clamp(y, margin + e.height / 2, h - margin - e.height / 2);
        text_centered(cr, text, x, y, 16, false);
    };
    ui_png(ctx, "imu_up.png", kRulerLen, kRulerDepth, [&](cairo_t *cr, int w, int h) {
        for (int deg = -90; deg <= 90; deg++) {
            double x = kZero + deg * 10;
            double len = deg % 10 == 0 ? 22 : deg % 5 == 0 ? 14 : 8;
            cairo_move_to(cr, x, h - 2.0);
            cairo_line_to(cr, x, h - 2.0 - len);
            if (deg % 10 == 0)
                ruler_label(cr, deg, x, 10, w, h);
        }
        cairo_set_line_width(cr, 2);
        cairo_stroke(cr);
    });
    ui_png(ctx, "imu_right.png", kRulerDepth, kRulerLen, [&](cairo_t *cr, int w, int h) {
        for (int deg = -90; deg <= 90; deg++) {
            double y = kZero + deg * 10;
            double len = deg % 10 == 0 ? 22 : deg % 5 == 0 ? 14 : 8;
            cairo_move_to(cr, w - 2.0, y);
            cairo_line_to(cr, w - 2.0 - len, y);
            if (deg % 10 == 0)
                ruler_label(cr, deg, 12, y, w, h);
        }
        cairo_set_line_width(cr, 2);
        cairo_stroke(cr);
    });
    ui_png(ctx, "imu_he.png", 64, 20, [](cairo_t *cr, int w, int h) {
        cairo_rectangle(cr, 0, h / 2.0 - 2, w - 14.0, 4);
        cairo_move_to(cr, w - 16.0, 1);
        cairo_line_to(cr, w, h / 2.0);
        cairo_line_to(cr, w - 16.0, h - 1.0);
        cairo_close_path(cr);
        cairo_fill(cr);
    });
    ui_png(ctx, "imu_up_he.png", 20, 64, [](cairo_t *cr, int w, int h) {
        cairo_rectangle(cr, w / 2.0 - 2, 0, 4, h - 14.0);
        cairo_move_to(cr, 1, h - 16.0);
        cairo_line_to(cr, w / 2.0, h);
        cairo_line_to(cr, w - 1.0, h - 16.0);
        cairo_close_path(cr);
        cairo_fill(cr);
    });
}

// --- toasts, buttons and settings panels

void draw_popups(const MkrootCtx &ctx)
{
    auto camera = [](cairo_t *cr, int w, int h) {
        rounded_rect(cr, 6, h * 0.3, w - 12, h * 0.55, 6);
        cairo_stroke(cr);
        cairo_rectangle(cr, w * 0.35, h * 0.18, w * 0.3, h * 0.12);
        cairo_fill(cr);
        cairo_arc(cr, w / 2.0, h * 0.57, h * 0.16, 0, 2 * kPi);
        cairo_stroke(cr);
    };
    auto camcorder = [](cairo_t *cr, int w, int h) {
        rounded_rect(cr, 6, h * 0.3, w * 0.6, h * 0.42, 6);
        cairo_stroke(cr);
        cairo_move_to(cr, w * 0.7, h * 0.45);
        cairo_line_to(cr, w - 6.0, h * 0.32);
        cairo_line_to(cr, w - 6.0, h * 0.7);
        cairo_line_to(cr, w * 0.7, h * 0.57);
        cairo_close_path(cr);
        cairo_fill(cr);
    };
    ui_icon(ctx, "icon_take_photo_01.png", 80, 80, camera);
    ui_icon(ctx, "icon_take_record_01.png", 80, 80, [camcorder](cairo_t *cr, int w, int h) {
        camcorder(cr, w, h);
        cairo_set_source_rgb(cr, 0.9, 0.1, 0.1);
        cairo_arc(cr, w * 0.2, h * 0.2, 8, 0, 2 * kPi);
        cairo_fill(cr);
    });
    ui_icon(ctx, "icon_take_record_02.png", 80, 80, [camcorder](cairo_t *cr, int w, int h) {
        camcorder(cr, w, h);
        cairo_rectangle(cr, w * 0.12, h * 0.1, 14, 14);
        cairo_fill(cr);
    });
    // Failure: a red cross.
    ui_icon(ctx, "icon_take_photo_02.png", 80, 80, [](cairo_t *cr, int w, int h) {
        cairo_set_source_rgb(cr, 0.95, 0.2, 0.15);
        cairo_set_line_width(cr, 8);
        cairo_arc(cr, w / 2.0, h / 2.0, w * 0.4, 0, 2 * kPi);
        cairo_stroke(cr);
        cairo_move_to(cr, w * 0.33, h * 0.33);
        cairo_line_to(cr, w * 0.67, h * 0.67);
        cairo_move_to(cr, w * 0.67, h * 0.33);
        cairo_line_to(cr, w * 0.33, h * 0.67);
        cairo_stroke(cr);
    });

    // Message-box buttons, also those of the bad-pixel chooser, the factory menus and the
    // information screen with its questions: plain and focused. Every caption on them is dark
    // (0x313131, 0x23242B), so both faces are light: the plain one grey (9:1 against the caption)
    // in a thin frame, the focused one the yellow-green highlight (7.6:1) in a thick dark frame,
    // which marks the focus without its colour. The message boxes take their width from these
    // (the width and 50, twice), so 260 makes the factory's longest question fit its box.
    ui_png(ctx, "set_btn_s_01.png", 260, 80, [](cairo_t *cr, int w, int h) {
        cairo_set_source_rgb(cr, 0xD4 / 255.0, 0xDB / 255.0, 0xE1 / 255.0);
        cairo_rectangle(cr, 0, 0, w, h);
        cairo_fill(cr);
        cairo_set_source_rgb(cr, 0x47 / 255.0, 0x64 / 255.0, 0x7A / 255.0);
        cairo_set_line_width(cr, 2);
        cairo_rectangle(cr, 1, 1, w - 2, h - 2);
        cairo_stroke(cr);
    });
    ui_png(ctx, "set_btn_s_02.png", 260, 80, [](cairo_t *cr, int w, int h) {
        cairo_set_source_rgb(cr, 0xC6 / 255.0, 0xCE / 255.0, 0x4E / 255.0);
        cairo_rectangle(cr, 0, 0, w, h);
        cairo_fill(cr);
        cairo_set_source_rgb(cr, 0x23 / 255.0, 0x24 / 255.0, 0x2B / 255.0);
        cairo_set_line_width(cr, 6);
        cairo_rectangle(cr, 6, 6, w - 12, h - 12);
        cairo_stroke(cr);
    });
    write_png(ctx, std::string(kUi) + "div/set_boxbg_420_96_n.png", 420, 96, [](cairo_t *cr, int w, int h) {
        cairo_set_source_rgb(cr, 0x23 / 255.0, 0x24 / 255.0, 0x2B / 255.0);
        cairo_rectangle(cr, 0, 0, w, h);
        cairo_fill(cr);
    });
    write_png(ctx, std::string(kUi) + "div/set_boxbg_420_96_s.png", 420, 96, [](cairo_t *cr, int w, int h) {
        cairo_set_source_rgb(cr, 0x23 / 255.0, 0x24 / 255.0, 0x2B / 255.0);
        cairo_rectangle(cr, 0, 0, w, h);
        cairo_fill(cr);
        cairo_set_source_rgb(cr, 0xC6 / 255.0, 0xCE / 255.0, 0x4E / 255.0);
        cairo_set_line_width(cr, 8);
        cairo_rectangle(cr, 4, 4, w - 8, h - 8);
        cairo_stroke(cr);
    });
    for (int dir : {-1, 1}) {
        std::string name = dir < 0 ? "div/set_icon_left.png" : "div/set_icon_right.png";
        write_png(ctx, std::string(kUi) + name, 32, 48, [dir](cairo_t *cr, int w, int h) {
            double tip = dir < 0 ? 4 : w - 4.0, base = dir < 0 ? w - 4.0 : 4;
            cairo_move_to(cr, tip, h / 2.0);
            cairo_line_to(cr, base, 4);
            cairo_line_to(cr, base, h - 4.0);
            cairo_close_path(cr);
            cairo_fill(cr);
        });
    }
}

// --- palette strips, 460 x 18, by the colour stops of each palette

struct Stop {
    double at, r, g, b;
};

void strip(const MkrootCtx &ctx, const char *name, std::vector<Stop> stops)
{
    ui_png(ctx, name, 460, 18, [stops](cairo_t *cr, int w, int h) {
        cairo_pattern_t *p = cairo_pattern_create_linear(0, 0, w, 0);
        for (const auto &s : stops)
            cairo_pattern_add_color_stop_rgb(p, s.at, s.r, s.g, s.b);
        cairo_set_source(cr, p);
        cairo_rectangle(cr, 0, 0, w, h);
        cairo_fill(cr);
        cairo_pattern_destroy(p);
    });
}

void draw_palettes(const MkrootCtx &ctx)
{
    strip(ctx, "icon_lut_wh.png", {{0, 0, 0, 0}, {1, 1, 1, 1}});
    strip(ctx, "icon_lut_bh.png", {{0, 1, 1, 1}, {1, 0, 0, 0}});
    strip(ctx, "icon_lut_fire.png", {{0, 0, 0, 0}, {0.35, 0.7, 0, 0}, {0.7, 1, 0.6, 0}, {1, 1, 1, 0.8}});
    strip(ctx, "icon_lut_rainbow.png",
          {{0, 0.2, 0, 0.5}, {0.2, 0, 0, 1}, {0.4, 0, 1, 1}, {0.6, 0, 1, 0}, {0.8, 1, 1, 0}, {1, 1, 0, 0}});
    strip(ctx, "icon_lut_iron.png", {{0, 0, 0, 0.1}, {0.3, 0.5, 0, 0.6}, {0.6, 0.9, 0.3, 0}, {1, 1, 1, 0.7}});
    strip(ctx, "icon_lut_cool.png", {{0, 0, 0, 0.2}, {0.5, 0, 0.6, 0.9}, {1, 0.8, 1, 1}});
    strip(ctx, "icon_lut_green.png", {{0, 0, 0.05, 0}, {1, 0.5, 1, 0.4}});
}

// --- reticles: one picture a type and zoom; the zoom spreads the marks

constexpr int kReticleSide = 480;

void reticle(cairo_t *cr, int w, int h, int type, int zoom)
{
    double cx = w / 2.0, cy = h / 2.0;
    double step = 12.0 * zoom; // one mark per step at this zoom
    double arm = std::min(w, h) / 2.0 - 4;
    auto line = [cr](double x0, double y0, double x1, double y1) {
        cairo_move_to(cr, x0, y0);
        cairo_line_to(cr, x1, y1);
    };
    auto cross = [&](double gap) {
        line(cx - arm, cy, cx - gap, cy);
        line(cx + gap, cy, cx + arm, cy);
        line(cx, cy - arm, cx, cy - gap);
        line(cx, cy + gap, cx, cy + arm);
        cairo_stroke(cr);
    };
    auto ticks = [&](double len) {
        for (double d = step; d < arm; d += step) {
            line(cx + d, cy - len, cx + d, cy + len);
            line(cx - d, cy - len, cx - d, cy + len);
            line(cx - len, cy + d, cx + len, cy + d);
        }
        cairo_stroke(cr);
    };
    auto dot = [&](double x, double y, double r) {
        cairo_arc(cr, x, y, r, 0, 2 * kPi);
        cairo_fill(cr);
    };
    cairo_set_line_width(cr, 3);
    switch (type) {
    case 1: // plain cross
        cross(0);
        break;
    case 2: // open cross with a centre dot
        cross(4 * zoom + 8);
        dot(cx, cy, 3);
        break;
    case 3: // circle and cross
        cross(0);
        cairo_arc(cr, cx, cy, 10.0 * zoom + 20, 0, 2 * kPi);
        cairo_stroke(cr);
        break;
    case 4: // dot in a ring
        cairo_arc(cr, cx, cy, 6.0 * zoom + 10, 0, 2 * kPi);
        cairo_stroke(cr);
        dot(cx, cy, 4);
        break;
    case 5: // post and bar
        line(cx - arm, cy, cx - 10, cy);
        line(cx + 10, cy, cx + arm, cy);
        cairo_stroke(cr);
        cairo_set_line_width(cr, 6);
        line(cx, cy + 6, cx, cy + arm);
        cairo_stroke(cr);
        break;
    case 6:
    case 9: // ranging marks for the 384-pixel core, every step a dot (6) or a bar (9)
        cross(0);
        if (type == 6) {
            for (double d = step; d < arm; d += step) {
                dot(cx + d, cy, 4);
                dot(cx - d, cy, 4);
                dot(cx, cy + d, 4);
                dot(cx, cy - d, 4);
            }
        } else {
            ticks(8);
        }
        break;
    case 7: // chevron
        line(cx - 30.0 - 4 * zoom, cy + 30.0 + 4 * zoom, cx, cy);
        line(cx, cy, cx + 30.0 + 4 * zoom, cy + 30.0 + 4 * zoom);
        cairo_stroke(cr);
        line(cx - arm, cy, cx - 60, cy);
        line(cx + 60, cy, cx + arm, cy);
        cairo_stroke(cr);
        break;
    case 8: // duplex: thick outer arms, fine centre
        cairo_set_line_width(cr, 2);
        cross(0);
        cairo_set_line_width(cr, 8);
        line(cx - arm, cy, cx - arm / 2, cy);
        line(cx + arm / 2, cy, cx + arm, cy);
        line(cx, cy + arm / 2, cx, cy + arm);
        line(cx, cy - arm, cx, cy - arm / 2);
        cairo_stroke(cr);
        break;
    default: // 10 and the default reticle: cross with a square
        cross(0);
        cairo_rectangle(cr, cx - 8.0 * zoom - 12, cy - 8.0 * zoom - 12, 16.0 * zoom + 24, 16.0 * zoom + 24);
        cairo_stroke(cr);
        break;
    }
}

void draw_reticles(const MkrootCtx &ctx)
{
    mk_dir(ctx, std::string(kUi) + "div");
    constexpr int kZooms[] = {1, 2, 4, 8};
    for (int type = 1; type <= 10; type++) {
        for (int zoom : kZooms) {
            char name[80];
            if (type == 6 || type == 9)
                snprintf(name, sizeof(name), "div/icon_div_line_%d_384_25_%d.png", type, zoom);
            else
                snprintf(name, sizeof(name), "div/icon_div_line_%d_%d.png", type, zoom);
            ui_png(ctx, name, kReticleSide, kReticleSide,
                   [type, zoom](cairo_t *cr, int w, int h) { reticle(cr, w, h, type, zoom); });
        }
    }
    // The pictures loaded at start: the default reticle and the older numbered slots.
    ui_png(ctx, "div/icon_div_line_0_1.png", kReticleSide, kReticleSide,
           [](cairo_t *cr, int w, int h) { reticle(cr, w, h, 0, 1); });
    ui_png(ctx, "div/icon_div_line_1_1.png", kReticleSide, kReticleSide,
           [](cairo_t *cr, int w, int h) { reticle(cr, w, h, 1, 1); });
    for (int slot = 0; slot <= 10; slot++) {
        char name[40];
        snprintf(name, sizeof(name), "icon_div_line_%d.png", slot);
        ui_png(ctx, name, kReticleSide, kReticleSide, [slot](cairo_t *cr, int w, int h) { reticle(cr, w, h, slot, 1); });
    }
    for (int slot = 1; slot <= 8; slot++) {
        char name[40];
        snprintf(name, sizeof(name), "icon_div_line_%d_w.png", slot);
        ui_png(ctx, name, kReticleSide, kReticleSide, [slot](cairo_t *cr, int w, int h) { reticle(cr, w, h, slot, 2); });
    }
    ui_png(ctx, "icon_div_placement.png", 64, 64, [](cairo_t *cr, int w, int h) {
        cairo_set_line_width(cr, 3);
        for (int q = 0; q < 4; q++) {
            double sx = q & 1 ? w - 4.0 : 4, sy = q & 2 ? h - 4.0 : 4;
            double dx = q & 1 ? -16 : 16, dy = q & 2 ? -16 : 16;
            cairo_move_to(cr, sx + dx, sy);
            cairo_line_to(cr, sx, sy);
            cairo_line_to(cr, sx, sy + dy);
        }
        cairo_stroke(cr);
    });
    // Aiming spots 1..5: dot, ring, small cross, diamond, triangle.
    for (int type = 1; type <= 5; type++) {
        char name[40];
        snprintf(name, sizeof(name), "div/index_icon_aim_%d.png", type);
        ui_png(ctx, name, 32, 32, [type](cairo_t *cr, int w, int h) {
            double cx = w / 2.0, cy = h / 2.0;
            cairo_set_line_width(cr, 3);
            switch (type) {
            case 1:
                cairo_arc(cr, cx, cy, 6, 0, 2 * kPi);
                cairo_fill(cr);
                break;
            case 2:
                cairo_arc(cr, cx, cy, 10, 0, 2 * kPi);
                cairo_stroke(cr);
                break;
            case 3:
                cairo_move_to(cr, cx - 12, cy);
                cairo_line_to(cr, cx + 12, cy);
                cairo_move_to(cr, cx, cy - 12);
                cairo_line_to(cr, cx, cy + 12);
                cairo_stroke(cr);
                break;
            case 4:
                cairo_move_to(cr, cx, cy - 11);
                cairo_line_to(cr, cx + 11, cy);
                cairo_line_to(cr, cx, cy + 11);
                cairo_line_to(cr, cx - 11, cy);
                cairo_close_path(cr);
                cairo_fill(cr);
                break;
            default:
                cairo_move_to(cr, cx, cy - 2);
                cairo_line_to(cr, cx + 11, cy + 12);
                cairo_line_to(cr, cx - 11, cy + 12);
                cairo_close_path(cr);
                cairo_fill(cr);
                break;
            }
        });
    }
}

// --- the user's boot logo, a JPEG shown centred above the loading bar

void draw_user_logo(const MkrootCtx &ctx)
{
    if (access(mk_path(ctx, "/cfg/logo_app.jpg").c_str(), F_OK) == 0)
        return; // the user's own logo stays
    constexpr int kW = 720, kH = 360;
    cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kW, kH);
    cairo_t *cr = cairo_create(s);
    cairo_set_source_rgb(cr, 0x02 / 255.0, 0x0D / 255.0, 0x10 / 255.0);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0xC6 / 255.0, 0xCE / 255.0, 0x4E / 255.0);
    cairo_set_line_width(cr, 8);
    cairo_arc(cr, kW / 2.0, 130, 90, 0, 2 * kPi);
    cairo_stroke(cr);
    cairo_move_to(cr, kW / 2.0 - 130, 130);
    cairo_line_to(cr, kW / 2.0 + 130, 130);
    cairo_move_to(cr, kW / 2.0, 20);
    cairo_line_to(cr, kW / 2.0, 240);
    cairo_stroke(cr);
    text_centered(cr, "OVIS", kW / 2.0, 300, 72);
    cairo_surface_flush(s);

    // RGB24 keeps each pixel as 32 bits, B, G, R, X in memory on this host.
    const unsigned char *px = cairo_image_surface_get_data(s);
    int stride = cairo_image_surface_get_stride(s);
    std::string out;
    tjhandle h = tjInitCompress();
    unsigned char *jpeg = nullptr;
    unsigned long size = 0;
    if (h && tjCompress2(h, px, kW, stride, kH, TJPF_BGRX, &jpeg, &size, TJSAMP_444, 92, 0) == 0)
        out.assign(reinterpret_cast<const char *>(jpeg), size);
    if (jpeg)
        tjFree(jpeg);
    if (h)
        tjDestroy(h);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    if (out.empty())
        mk_fail("user logo: JPEG compression failed");
    else
        mk_file(ctx, "/cfg/logo_app.jpg", out);
}

void mkroot_main_view(const MkrootCtx &ctx)
{
    mk_dir(ctx, kUi);
    mk_dir(ctx, std::string(kUi) + "div");
    draw_status_icons(ctx);
    draw_popups(ctx);
    draw_palettes(ctx);
    draw_reticles(ctx);
    draw_user_logo(ctx);
}

} // namespace

MKROOT_STEP(30, mkroot_main_view);

// The drawing steps the other picture sets share.
void mk_png(const MkrootCtx &ctx, const std::string &device_path, int w, int h,
            const std::function<void(cairo_t *, int, int)> &paint)
{
    write_png(ctx, device_path, w, h, paint);
}

void mk_text_centered(cairo_t *cr, const char *text, double cx, double cy, double size)
{
    text_centered(cr, text, cx, cy, size);
}

void mk_text_fit(cairo_t *cr, const char *text, double cx, double cy, double size, double max_w)
{
    // Smaller steps until the text's ink fits the width; never below half the size asked for.
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    for (double s = size; s > size / 2; s -= 0.5) {
        cairo_set_font_size(cr, s);
        cairo_text_extents_t e;
        cairo_text_extents(cr, text, &e);
        if (e.width <= max_w) {
            size = s;
            break;
        }
        size = s - 0.5;
    }
    text_centered(cr, text, cx, cy, size);
}

void mk_rounded_rect(cairo_t *cr, double x, double y, double w, double h, double r)
{
    rounded_rect(cr, x, y, w, h, r);
}

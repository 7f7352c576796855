// Pictures of the settings screens: the carousel's entry icons (64 x 64 on 92 x 92 buttons), the
// scene icons, the boxes and buttons of the sub box and the settings screens at the sizes their
// names or the screens give, arrows, switches and the small icons. White marks on a transparent
// field; boxes and buttons carry their own dark and highlight colours.
#include <cmath>
#include <string>

#include "mkroot_cairo.h"

namespace {

constexpr const char *kUi = "/oem/qox_res/ui_Q/";
constexpr double kPi = 3.14159265358979;
constexpr int kIcon = 64;

using Paint = std::function<void(cairo_t *, int, int)>;

void png(const MkrootCtx &ctx, const std::string &name, int w, int h, const Paint &paint)
{
    mk_png(ctx, kUi + name, w, h, paint);
}

// Room kept free at each side of an icon's caption.
constexpr double kCaptionMargin = 3;

// An icon: a symbol drawn by the painter above a short caption, so every entry reads apart. The
// caption is made small enough to fit the icon whole.
void icon(const MkrootCtx &ctx, const char *name, const char *caption, const Paint &symbol)
{
    png(ctx, name, kIcon, kIcon, [&](cairo_t *cr, int w, int h) {
        cairo_save(cr);
        symbol(cr, w, h);
        cairo_restore(cr);
        cairo_set_source_rgb(cr, 1, 1, 1);
        mk_text_fit(cr, caption, w / 2.0, h - 8, 12, w - 2 * kCaptionMargin);
    });
}

// Symbols in the upper 48 pixels of an icon.
void sym_text(cairo_t *cr, const char *text, double size)
{
    mk_text_centered(cr, text, kIcon / 2.0, 24, size);
}

// Eight rays around the symbol's centre, from radius r0 to r1; the caller strokes them.
void sym_rays(cairo_t *cr, double r0, double r1)
{
    for (int i = 0; i < 8; i++) {
        double a = i * kPi / 4;
        cairo_move_to(cr, 32 + cos(a) * r0, 24 + sin(a) * r0);
        cairo_line_to(cr, 32 + cos(a) * r1, 24 + sin(a) * r1);
    }
}

void sym_sun(cairo_t *cr, bool half)
{
    double cx = 32, cy = 24, r = 9;
    cairo_arc(cr, cx, cy, r, 0, 2 * kPi);
    if (half) {
        cairo_stroke(cr);
        cairo_arc(cr, cx, cy, r, kPi / 2, 3 * kPi / 2);
    }
    cairo_fill(cr);
    sym_rays(cr, 13, 19);
    cairo_stroke(cr);
}

// A ring around a sign: information, help.
void sym_ring_text(cairo_t *cr, const char *text)
{
    cairo_arc(cr, 32, 24, 18, 0, 2 * kPi);
    cairo_stroke(cr);
    sym_text(cr, text, 26);
}

// Three slider rows from x0 to x1, their knobs stepping right from knob_x.
void sym_sliders(cairo_t *cr, double x0, double x1, double knob_x, double knob_step)
{
    for (int i = 0; i < 3; i++) {
        double y = 10 + i * 13;
        cairo_move_to(cr, x0, y);
        cairo_line_to(cr, x1, y);
        cairo_stroke(cr);
        cairo_arc(cr, knob_x + i * knob_step, y, 5, 0, 2 * kPi);
        cairo_fill(cr);
    }
}

void sym_cross(cairo_t *cr)
{
    cairo_arc(cr, 32, 24, 16, 0, 2 * kPi);
    cairo_move_to(cr, 32, 4);
    cairo_line_to(cr, 32, 44);
    cairo_move_to(cr, 12, 24);
    cairo_line_to(cr, 52, 24);
    cairo_stroke(cr);
}

void sym_frame(cairo_t *cr, double x, double y, double w, double h)
{
    mk_rounded_rect(cr, x, y, w, h, 4);
    cairo_stroke(cr);
}

void draw_entry_icons(const MkrootCtx &ctx)
{
    icon(ctx, "Zeroing profile.png", "A-F", [](cairo_t *cr, int, int) {
        sym_cross(cr);
        cairo_arc(cr, 32, 24, 4, 0, 2 * kPi);
        cairo_fill(cr);
    });
    icon(ctx, "set_icon_div_line.png", "RETICLE", [](cairo_t *cr, int, int) { sym_cross(cr); });
    icon(ctx, "set_icon_image_dde_mode.png", "SCENE", [](cairo_t *cr, int, int) {
        sym_frame(cr, 10, 6, 44, 34);
        cairo_move_to(cr, 12, 36);
        cairo_line_to(cr, 26, 18);
        cairo_line_to(cr, 36, 30);
        cairo_line_to(cr, 42, 24);
        cairo_line_to(cr, 52, 36);
        cairo_stroke(cr);
    });
    icon(ctx, "set_icon_brightness.png", "DISPLAY", [](cairo_t *cr, int, int) { sym_sun(cr, false); });
    icon(ctx, "set_icon_image_brightness.png", "BRIGHT", [](cairo_t *cr, int, int) { sym_sun(cr, true); });
    icon(ctx, "set_icon_image_contrast.png", "CONTRAST", [](cairo_t *cr, int, int) {
        cairo_arc(cr, 32, 24, 17, 0, 2 * kPi);
        cairo_stroke(cr);
        cairo_arc(cr, 32, 24, 17, -kPi / 2, kPi / 2);
        cairo_fill(cr);
    });
    icon(ctx, "set_icon_shutter.png", "SHUTTER", [](cairo_t *cr, int, int) {
        cairo_arc(cr, 32, 24, 18, 0, 2 * kPi);
        cairo_stroke(cr);
        for (int i = 0; i < 6; i++) {
            double a = i * kPi / 3;
            cairo_move_to(cr, 32 + cos(a) * 18, 24 + sin(a) * 18);
            cairo_line_to(cr, 32 + cos(a + 2.2) * 8, 24 + sin(a + 2.2) * 8);
        }
        cairo_stroke(cr);
    });
    icon(ctx, "set_icon_set.png", "SETUP", [](cairo_t *cr, int, int) {
        cairo_arc(cr, 32, 24, 9, 0, 2 * kPi);
        cairo_stroke(cr);
        sym_rays(cr, 12, 18);
        cairo_set_line_width(cr, 5);
        cairo_stroke(cr);
    });
    icon(ctx, "set_icon_info.png", "INFO", [](cairo_t *cr, int, int) { sym_ring_text(cr, "i"); });
    icon(ctx, "set_icon_time.png", "TIME", [](cairo_t *cr, int, int) {
        cairo_arc(cr, 32, 24, 18, 0, 2 * kPi);
        cairo_move_to(cr, 32, 24);
        cairo_line_to(cr, 32, 11);
        cairo_move_to(cr, 32, 24);
        cairo_line_to(cr, 42, 24);
        cairo_stroke(cr);
    });
    icon(ctx, "set_icon_lang.png", "LANG", [](cairo_t *cr, int, int) { sym_text(cr, "Aa", 24); });
    icon(ctx, "set_icon_photo.png", "PHOTO", [](cairo_t *cr, int, int) {
        sym_frame(cr, 10, 10, 44, 30);
        cairo_arc(cr, 32, 25, 9, 0, 2 * kPi);
        cairo_stroke(cr);
    });
    icon(ctx, "set_icon_video.png", "VIDEO", [](cairo_t *cr, int, int) {
        sym_frame(cr, 8, 12, 34, 26);
        cairo_move_to(cr, 44, 25);
        cairo_line_to(cr, 56, 16);
        cairo_line_to(cr, 56, 34);
        cairo_close_path(cr);
        cairo_fill(cr);
    });
    icon(ctx, "set_icon_bad_pixel.png", "PIXEL", [](cairo_t *cr, int, int) {
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 4; x++) {
                cairo_rectangle(cr, 14 + x * 10, 6 + y * 10, 7, 7);
                if (x == 2 && y == 1)
                    cairo_fill(cr);
                else
                    cairo_stroke(cr);
            }
    });
    icon(ctx, "set_icon_hostpot.png", "HOT", [](cairo_t *cr, int, int) {
        cairo_move_to(cr, 32, 4);
        cairo_curve_to(cr, 50, 20, 44, 44, 32, 44);
        cairo_curve_to(cr, 20, 44, 14, 20, 32, 4);
        cairo_fill(cr);
    });
    icon(ctx, "set_icon_pip.png", "PIP", [](cairo_t *cr, int, int) {
        sym_frame(cr, 8, 6, 48, 36);
        cairo_rectangle(cr, 34, 10, 18, 14);
        cairo_fill(cr);
    });
    icon(ctx, "set_icon_palette.png", "PALETTE", [](cairo_t *cr, int, int) {
        const double rgb[][3] = {{1, 0.2, 0.2}, {1, 0.8, 0.1}, {0.2, 0.8, 1}, {1, 1, 1}};
        for (int i = 0; i < 4; i++) {
            cairo_set_source_rgb(cr, rgb[i][0], rgb[i][1], rgb[i][2]);
            cairo_arc(cr, 32 + cos(i * kPi / 2) * 11, 24 + sin(i * kPi / 2) * 11, 7, 0, 2 * kPi);
            cairo_fill(cr);
        }
    });
    icon(ctx, "set_icon_cvbs.png", "CVBS", [](cairo_t *cr, int, int) {
        sym_frame(cr, 8, 8, 48, 30);
        cairo_move_to(cr, 26, 38);
        cairo_line_to(cr, 22, 46);
        cairo_move_to(cr, 38, 38);
        cairo_line_to(cr, 42, 46);
        cairo_stroke(cr);
    });
    icon(ctx, "set_icon_wifi_ap.png", "WI-FI", [](cairo_t *cr, int, int) {
        for (int i = 1; i <= 3; i++) {
            cairo_arc(cr, 32, 42, 11.0 * i, -kPi * 0.75, -kPi * 0.25);
            cairo_stroke(cr);
        }
        cairo_arc(cr, 32, 42, 4, 0, 2 * kPi);
        cairo_fill(cr);
    });
    icon(ctx, "set_icon_smart_path.png", "ADV", [](cairo_t *cr, int, int) { sym_sliders(cr, 10, 54, 18, 14); });
    icon(ctx, "LRF.png", "LRF", [](cairo_t *cr, int, int) {
        sym_frame(cr, 6, 14, 20, 20);
        cairo_move_to(cr, 26, 24);
        cairo_line_to(cr, 58, 24);
        cairo_set_source_rgb(cr, 1, 0.2, 0.2);
        cairo_stroke(cr);
    });
    icon(ctx, "set_icon_zoom.png", "ZOOM", [](cairo_t *cr, int, int) {
        cairo_arc(cr, 28, 20, 13, 0, 2 * kPi);
        cairo_move_to(cr, 37, 29);
        cairo_line_to(cr, 50, 42);
        cairo_move_to(cr, 22, 20);
        cairo_line_to(cr, 34, 20);
        cairo_move_to(cr, 28, 14);
        cairo_line_to(cr, 28, 26);
        cairo_stroke(cr);
    });
    icon(ctx, "set_icon_imu.png", "IMU", [](cairo_t *cr, int, int) {
        cairo_arc(cr, 32, 24, 17, 0, 2 * kPi);
        cairo_move_to(cr, 14, 30);
        cairo_line_to(cr, 50, 18);
        cairo_stroke(cr);
    });
    icon(ctx, "set_icon_image_dde_val.png", "DDE", [](cairo_t *cr, int, int) {
        sym_frame(cr, 8, 6, 48, 36);
        for (int i = 1; i < 4; i++) {
            cairo_move_to(cr, 8 + i * 12, 10);
            cairo_line_to(cr, 8 + i * 12, 38);
        }
        cairo_set_line_width(cr, 2);
        cairo_stroke(cr);
    });
    icon(ctx, "set_icon_video_time.png", "REC TIME", [](cairo_t *cr, int, int) {
        sym_frame(cr, 8, 10, 30, 24);
        cairo_arc(cr, 46, 26, 11, 0, 2 * kPi);
        cairo_move_to(cr, 46, 26);
        cairo_line_to(cr, 46, 18);
        cairo_stroke(cr);
    });
    icon(ctx, "set_icon_simple_mode.png", "SIMPLE", [](cairo_t *cr, int, int) { sym_frame(cr, 14, 8, 36, 32); });
    icon(ctx, "set_icon_instructions.png", "HELP", [](cairo_t *cr, int, int) { sym_ring_text(cr, "?"); });

    // Scenes 1 to 4: the sky line of each.
    icon(ctx, "set_icon_scene_standard.png", "STANDARD", [](cairo_t *cr, int, int) {
        sym_frame(cr, 10, 6, 44, 34);
        sym_text(cr, "S", 22);
    });
    icon(ctx, "set_icon_scene_city.png", "CITY", [](cairo_t *cr, int, int) {
        const double bars[][2] = {{8, 22}, {18, 10}, {28, 28}, {38, 16}, {48, 24}};
        for (auto &b : bars) {
            cairo_rectangle(cr, b[0], b[1], 8, 44 - b[1]);
            cairo_fill(cr);
        }
    });
    icon(ctx, "set_icon_scene_jungle.png", "JUNGLE", [](cairo_t *cr, int, int) {
        for (int i = 0; i < 3; i++) {
            double cx = 14 + i * 18;
            cairo_move_to(cr, cx, 6 + (i % 2) * 6);
            cairo_line_to(cr, cx + 10, 36);
            cairo_line_to(cr, cx - 10, 36);
            cairo_close_path(cr);
            cairo_fill(cr);
            cairo_rectangle(cr, cx - 2, 36, 4, 8);
            cairo_fill(cr);
        }
    });
    icon(ctx, "set_icon_scene_custom.png", "CUSTOM", [](cairo_t *cr, int, int) { sym_sliders(cr, 8, 56, 16, 15); });
}

// A box picture: a dark face, framed in the yellow-green highlight when it is the focused
// ("selected") one; the plain box has no frame, so focus shows by a frame that stands more than
// 3:1 apart from the plain face, not by a colour alone. A hollow box has no face of its own: the
// screens recolour the sub box's picture whole, and its white value must stay on the dark box
// behind the picture.
void box(const MkrootCtx &ctx, const std::string &name, int w, int h, bool selected, bool round = false,
         bool hollow = false, int frame_w = 0, int frame_h = 0)
{
    // frame_w x frame_h: the box drawn at the top left of a larger picture, for a button the
    // size of the box that shows its picture's top-left part.
    png(ctx, name, w, h, [selected, round, hollow, frame_w, frame_h](cairo_t *cr, int pw, int ph) {
        const int bw = frame_w ? frame_w : pw, bh = frame_h ? frame_h : ph;
        double r = round ? std::min(bw, bh) / 2.0 - 3 : 6;
        mk_rounded_rect(cr, 3, 3, bw - 6, bh - 6, r);
        if (!hollow) {
            cairo_set_source_rgba(cr, 0x23 / 255.0, 0x24 / 255.0, 0x2B / 255.0, 0.85);
            cairo_fill_preserve(cr);
        }
        if (!selected) {
            cairo_new_path(cr); // the plain box has no frame: only the focused one is framed
            return;
        }
        cairo_set_source_rgb(cr, 0xC6 / 255.0, 0xCE / 255.0, 0x4E / 255.0);
        cairo_set_line_width(cr, 6);
        cairo_stroke(cr);
    });
}

void arrow(cairo_t *cr, int w, int h, double dx, double dy)
{
    // A filled triangle pointing along (dx, dy).
    double cx = w / 2.0, cy = h / 2.0, s = std::min(w, h) * 0.4;
    cairo_move_to(cr, cx + dx * s, cy + dy * s);
    cairo_line_to(cr, cx - dx * s - dy * s, cy - dy * s - dx * s);
    cairo_line_to(cr, cx - dx * s + dy * s, cy - dy * s + dx * s);
    cairo_close_path(cr);
    cairo_fill(cr);
}

void switch_icon(const MkrootCtx &ctx, const char *name, int w, int h, bool on)
{
    png(ctx, name, w, h, [on](cairo_t *cr, int sw, int sh) {
        mk_rounded_rect(cr, 2, 2, sw - 4, sh - 4, (sh - 4) / 2.0);
        if (on)
            cairo_set_source_rgb(cr, 0x47 / 255.0, 0x64 / 255.0, 0x7A / 255.0);
        else
            cairo_set_source_rgb(cr, 0.25, 0.25, 0.25);
        cairo_fill_preserve(cr);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_set_line_width(cr, 2);
        cairo_stroke(cr);
        double r = (sh - 12) / 2.0;
        cairo_arc(cr, on ? sw - 6 - r : 6 + r, sh / 2.0, r, 0, 2 * kPi);
        cairo_fill(cr);
    });
}

void button(const MkrootCtx &ctx, const char *name, int w, int h, int look)
{
    // look 0 disabled, 1 released, 2 pressed, 3 pressed under a highlighted label.
    png(ctx, name, w, h, [look](cairo_t *cr, int bw, int bh) {
        mk_rounded_rect(cr, 2, 2, bw - 4, bh - 4, 10);
        if (look == 3) {
            // A darker shade of the highlight blue: the focused caption turns yellow-green on it.
            cairo_set_source_rgb(cr, 0x2C / 255.0, 0x3F / 255.0, 0x4C / 255.0);
            cairo_fill_preserve(cr);
            cairo_set_source_rgb(cr, 0xC6 / 255.0, 0xCE / 255.0, 0x4E / 255.0);
            cairo_set_line_width(cr, 4);
            cairo_stroke(cr);
            return;
        }
        if (look == 2)
            cairo_set_source_rgb(cr, 0xC6 / 255.0, 0xCE / 255.0, 0x4E / 255.0);
        else if (look == 1)
            cairo_set_source_rgb(cr, 0xD4 / 255.0, 0xDB / 255.0, 0xE1 / 255.0);
        else
            cairo_set_source_rgb(cr, 0.35, 0.35, 0.35);
        cairo_fill(cr);
    });
}

// Edge-to-edge cross lines with a gap of that half-width at the centre; the caller strokes them.
void crosshair(cairo_t *cr, int w, int h, double gap)
{
    cairo_move_to(cr, w / 2.0, 0);
    cairo_line_to(cr, w / 2.0, h / 2.0 - gap);
    cairo_move_to(cr, w / 2.0, h / 2.0 + gap);
    cairo_line_to(cr, w / 2.0, h);
    cairo_move_to(cr, 0, h / 2.0);
    cairo_line_to(cr, w / 2.0 - gap, h / 2.0);
    cairo_move_to(cr, w / 2.0 + gap, h / 2.0);
    cairo_line_to(cr, w, h / 2.0);
}

void draw_boxes_and_controls(const MkrootCtx &ctx)
{
    // Carousel buttons and the sub box: 92 x 92 released and pressed, the two others alike.
    // Hollow: the sub box behind them keeps its dark face under its white value, also when the
    // screens recolour the picture whole.
    box(ctx, "set_boxbg_01.png", 92, 92, false, false, true);
    box(ctx, "set_boxbg_02.png", 92, 92, true, false, true);
    box(ctx, "set_boxbg_03.png", 92, 92, false);
    box(ctx, "set_boxbg_04.png", 92, 92, true);
    box(ctx, "set_boxbg_round.png", 92, 92, true, true);
    struct sized {
        const char *n, *s;
        int w, h;
        int frame_w = 0, frame_h = 0;
    };
    const sized kSized[] = {
        {"set_boxbg_540_360_n.png", "set_boxbg_540_360_s.png", 540, 360},
        // The general setup's items are 384 x 199 buttons showing this picture's top left.
        {"set_boxbg_540_280_n.png", "set_boxbg_540_280_s.png", 540, 280, 384, 199},
        {"set_boxbg_470_120_n.png", "set_boxbg_470_120_s.png", 470, 120},
        {"set_boxbg_298_50_n.png", "set_boxbg_298_50_s.png", 298, 50},
        {"set_boxbg_420_96_aim_n.png", "set_boxbg_420_96_aim_s.png", 420, 96},
        {"div/set_boxbg_312_120_n.png", "div/set_boxbg_312_120_s.png", 312, 120},
        {"div/set_boxbg_300_96_n.png", "div/set_boxbg_300_96_s.png", 300, 96},
        // Rows of the advanced settings and cells of the date and time screen.
        {"set_boxbg_960_72_n.png", "set_boxbg_960_72_s.png", 960, 72},
        {"set_boxbg_134_134_n.png", "set_boxbg_134_134_s.png", 134, 134},
    };
    for (const auto &b : kSized) {
        box(ctx, b.n, b.w, b.h, false, false, false, b.frame_w, b.frame_h);
        box(ctx, b.s, b.w, b.h, true, false, false, b.frame_w, b.frame_h);
    }

    png(ctx, "set_icon_up.png", 40, 24, [](cairo_t *cr, int w, int h) { arrow(cr, w, h, 0, -1); });
    png(ctx, "set_icon_down.png", 40, 24, [](cairo_t *cr, int w, int h) { arrow(cr, w, h, 0, 1); });
    png(ctx, "set_icon_next.png", 40, 40, [](cairo_t *cr, int w, int h) { arrow(cr, w, h, 1, 0); });
    switch_icon(ctx, "set_icon_sw_on.png", 68, 34, true);
    switch_icon(ctx, "set_icon_sw_off.png", 68, 34, false);
    switch_icon(ctx, "set_icon_sw_on_2.png", 80, 40, true);
    switch_icon(ctx, "set_icon_sw_off_2.png", 80, 40, false);

    // Language dialog rows (380 x 91) and the small buttons of the choice boxes (254 x 91).
    button(ctx, "set_btn_l_01.png", 380, 91, 1);
    button(ctx, "set_btn_l_02.png", 380, 91, 2);
    button(ctx, "set_btn_s_00.png", 254, 91, 0);
    // The Wi-Fi screens' buttons: disabled, released and pressed.
    button(ctx, "set_btn_w_00.png", 254, 91, 0);
    button(ctx, "set_btn_w_01.png", 254, 91, 1);
    button(ctx, "set_btn_w_02.png", 254, 91, 3);

    const struct {
        const char *name;
        const char *caption;
        Paint symbol;
    } kSmall[] = {
        {"icon_check_ok.png", "OK",
         [](cairo_t *cr, int, int) {
             cairo_set_line_width(cr, 5);
             cairo_move_to(cr, 16, 24);
             cairo_line_to(cr, 28, 36);
             cairo_line_to(cr, 48, 10);
             cairo_stroke(cr);
         }},
        {"set_icon_reste.png", "RESET",
         [](cairo_t *cr, int, int) {
             cairo_arc(cr, 32, 24, 16, -kPi * 0.3, kPi * 1.5);
             cairo_stroke(cr);
             arrow(cr, 64, 20, 1, 0);
         }},
        {"set_icon_lang_01.png", "LANG", [](cairo_t *cr, int, int) { sym_text(cr, "Aa", 24); }},
        {"set_icon_store_01.png", "STORAGE",
         [](cairo_t *cr, int, int) {
             cairo_move_to(cr, 20, 6);
             cairo_line_to(cr, 40, 6);
             cairo_line_to(cr, 46, 12);
             cairo_line_to(cr, 46, 42);
             cairo_line_to(cr, 20, 42);
             cairo_close_path(cr);
             cairo_stroke(cr);
         }},
        {"set_icon_format_01.png", "FORMAT",
         [](cairo_t *cr, int, int) {
             sym_frame(cr, 14, 6, 36, 36);
             cairo_move_to(cr, 20, 36);
             cairo_line_to(cr, 44, 12);
             cairo_stroke(cr);
         }},
        {"set_icon_hour12.png", "12H", [](cairo_t *cr, int, int) { sym_text(cr, "12", 24); }},
        {"set_icon_hour24.png", "24H", [](cairo_t *cr, int, int) { sym_text(cr, "24", 24); }},
        {"set_icon_p_freeze.png", "FREEZE",
         [](cairo_t *cr, int, int) {
             cairo_rectangle(cr, 20, 8, 8, 32);
             cairo_rectangle(cr, 36, 8, 8, 32);
             cairo_fill(cr);
         }},
        {"set_icon_display_off.png", "DISP OFF",
         [](cairo_t *cr, int, int) {
             sym_frame(cr, 10, 8, 44, 30);
             cairo_move_to(cr, 10, 40);
             cairo_line_to(cr, 54, 6);
             cairo_stroke(cr);
         }},
        {"set_icon_quit.png", "QUIT",
         [](cairo_t *cr, int, int) {
             cairo_move_to(cr, 18, 8);
             cairo_line_to(cr, 46, 40);
             cairo_move_to(cr, 46, 8);
             cairo_line_to(cr, 18, 40);
             cairo_stroke(cr);
         }},
    };
    for (const auto &s : kSmall)
        icon(ctx, s.name, s.caption, s.symbol);

    // Bad-pixel marks: a crosshair with a gap for the pixel, the magnifier's framed one.
    png(ctx, "icon_bad_line.png", 40, 40, [](cairo_t *cr, int w, int h) {
        cairo_set_line_width(cr, 2);
        crosshair(cr, w, h, 4);
        cairo_stroke(cr);
    });
    png(ctx, "icon_bad_pip_line.png", 208, 156, [](cairo_t *cr, int w, int h) {
        cairo_set_line_width(cr, 2);
        cairo_rectangle(cr, 1, 1, w - 2, h - 2);
        crosshair(cr, w, h, 6);
        cairo_stroke(cr);
    });
}

// After the main screen's pictures, which draw the boxes and arrows the two share.
void mkroot_settings(const MkrootCtx &ctx)
{
    mk_dir(ctx, kUi);
    mk_dir(ctx, std::string(kUi) + "div");
    draw_entry_icons(ctx);
    draw_boxes_and_controls(ctx);
}

} // namespace

MKROOT_STEP(31, mkroot_settings);

// Pictures of the media screens: the player's icons and the instruction pages, one set per
// language folder, each page saying which language and page it is.
#include <cairo.h>
#include <turbojpeg.h>

#include <cmath>
#include <string>
#include <vector>

#include "mkroot_cairo.h"

namespace {

// Draws two groups of pictures with cairo and passes them on through one shared context. Icons are
// given to mk_png as a size and a paint callback, while instruction pages are painted, encoded to
// JPEG here and given to mk_file as finished bytes. The step registered at the end runs the icons
// first, then the pages, and neither group uses results of the other.
constexpr const char *kUi = "/oem/qox_res/ui_Q/";
constexpr double kPi = 3.14159265358979;
// Cairo takes colour channels from 0 to 1, so the byte values are divided by 255.
constexpr double kHighlight[3] = {0xC6 / 255.0, 0xCE / 255.0, 0x4E / 255.0};

// Only adds an open path of three points; the caller picks the look. Stroking gives a chevron,
// while filling closes the path into a solid triangle.
void arrow(cairo_t *cr, double cx, double cy, double size, bool right)
{
    // The sign mirrors the x offsets: with cx 32 and size 40, the tip lies near x 45.3 for right
    // and 18.7 for left.
    double d = right ? 1 : -1;
    cairo_move_to(cr, cx - d * size / 3, cy - size / 2);
    cairo_line_to(cr, cx + d * size / 3, cy);
    cairo_line_to(cr, cx - d * size / 3, cy + size / 2);
}

void draw_player_icons(const MkrootCtx &ctx)
{
    auto png = [&](const char *name, int w, int h, const std::function<void(cairo_t *, int, int)> &paint) {
        mk_png(ctx, std::string(kUi) + name, w, h, paint);
    };
    // A dark band the player's views can lie on.
    png("index_bg.png", 320, 96, [](cairo_t *cr, int w, int h) {
        cairo_set_source_rgba(cr, 0x02 / 255.0, 0x0D / 255.0, 0x10 / 255.0, 0.8);
        mk_rounded_rect(cr, 0, 0, w, h, 12);
        cairo_fill(cr);
    });
    for (int focused = 0; focused < 2; focused++) {
        // The cast keeps the sum a character, giving icon_return_01.png when unfocused and
        // icon_return_02.png when focused.
        std::string name = std::string("icon_return_0") + char('1' + focused) + ".png";
        png(name.c_str(), 64, 64, [focused](cairo_t *cr, int, int) {
            // Unfocused sets no colour, so the one the context arrives with stays in force.
            if (focused)
                cairo_set_source_rgb(cr, kHighlight[0], kHighlight[1], kHighlight[2]);
            // Y grows downwards, so this arc runs from the top (34,18) through the right side to
            // (34,50), where the line carries on to the left.
            cairo_arc(cr, 34, 34, 16, -kPi / 2, kPi / 2);
            cairo_line_to(cr, 16, 50);
            cairo_stroke(cr);
            arrow(cr, 18, 18, 20, false);
            cairo_stroke(cr);
        });
    }
    png("img_icon_next.png", 64, 64, [](cairo_t *cr, int w, int h) {
        arrow(cr, w / 2.0, h / 2.0, 40, true);
        cairo_stroke(cr);
    });
    png("img_icon_pre.png", 64, 64, [](cairo_t *cr, int w, int h) {
        arrow(cr, w / 2.0, h / 2.0, 40, false);
        cairo_stroke(cr);
    });
    // The play mark shown while a video waits: a white triangle in a ring.
    png("player_icon_play.png", 128, 128, [](cairo_t *cr, int w, int h) {
        cairo_set_source_rgba(cr, 0, 0, 0, 0.5);
        cairo_arc(cr, w / 2.0, h / 2.0, 60, 0, 2 * kPi);
        // Preserve keeps the circle in the path so that the stroke below can draw the ring on it.
        cairo_fill_preserve(cr);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_set_line_width(cr, 6);
        cairo_stroke(cr);
        // The corners average to (64,64), which puts the triangle's centre of mass in the middle
        // of the ring.
        cairo_move_to(cr, 48, 34);
        cairo_line_to(cr, 96, 64);
        cairo_line_to(cr, 48, 94);
        cairo_close_path(cr);
        cairo_fill(cr);
    });
    for (int next = 0; next < 2; next++) {
        png(next ? "player_icon_next.png" : "player_icon_pre.png", 64, 64, [next](cairo_t *cr, int w, int h) {
            // The arrow shifts away from the bar to leave a gap: for next, its tip ends near x
            // 36.7 and the bar stands at 46.
            arrow(cr, w / 2.0 - (next ? 6 : -6), h / 2.0, 32, next);
            cairo_fill(cr);
            double bar = next ? w / 2.0 + 14 : w / 2.0 - 14;
            cairo_move_to(cr, bar, h / 2.0 - 16);
            cairo_line_to(cr, bar, h / 2.0 + 16);
            cairo_stroke(cr);
        });
    }
}

struct InstructionFolder {
    const char *folder;
    const char *title;
    const char *language;
    const char *lines[3]; // one line per page
    double tint[3];
};

constexpr InstructionFolder kFolders[] = {
    {"zh_cn", "使用说明", "简体中文  zh_cn",
     {"长按菜单键打开设置", "上下键选择, 菜单键确认", "左键拍照, 长按左键录像"}, {0.10, 0.18, 0.30}},
    {"zh_tw", "使用說明", "繁體中文  zh_tw",
     {"長按選單鍵打開設定", "上下鍵選擇, 選單鍵確認", "左鍵拍照, 長按左鍵錄影"}, {0.12, 0.26, 0.14}},
    {"en_us", "Instructions", "English  en_us",
     {"Hold MENU to open the settings", "UP and DOWN choose, MENU confirms", "LEFT takes a photo, hold it to record"},
     {0.28, 0.14, 0.10}},
};
// Must not exceed the length of lines in InstructionFolder, because page numbers below this count
// index that array.
constexpr int kPages = 3;
constexpr int kPageW = 960, kPageH = 720;

void text_at(cairo_t *cr, const char *text, double cy, double size)
{
    // The CJK font carries the Latin letters too, so one face serves every folder.
    cairo_select_font_face(cr, "WenQuanYi Micro Hei", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    cairo_text_extents_t e;
    cairo_text_extents(cr, text, &e);
    // Bearings are the offset from the pen to the ink, so subtracting them centres the visible
    // box. With height 40, y_bearing -36 and cy 140, the baseline is 156 and the ink spans 120 to
    // 160.
    cairo_move_to(cr, kPageW / 2.0 - e.width / 2 - e.x_bearing, cy - e.height / 2 - e.y_bearing);
    cairo_show_text(cr, text);
}

// Takes a zero-based page and returns the JPEG bytes, or an empty string if encoding fails.
std::string page_jpeg(const InstructionFolder &f, int page)
{
    cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kPageW, kPageH);
    cairo_t *cr = cairo_create(s);
    cairo_set_source_rgb(cr, f.tint[0], f.tint[1], f.tint[2]);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, kHighlight[0], kHighlight[1], kHighlight[2]);
    cairo_set_line_width(cr, 8);
    mk_rounded_rect(cr, 24, 24, kPageW - 48, kPageH - 48, 24);
    cairo_stroke(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    text_at(cr, f.title, 140, 72);
    text_at(cr, f.language, 250, 44);
    text_at(cr, f.lines[page], 420, 48);
    std::string number = std::to_string(page + 1) + " / " + std::to_string(kPages);
    text_at(cr, number.c_str(), 600, 56);
    // Pending drawing must reach the pixel buffer before it is read directly.
    cairo_surface_flush(s);

    std::string out;
    tjhandle h = tjInitCompress();
    // Starting from null lets TurboJPEG allocate the buffer, which is why tjFree releases it after
    // the bytes are copied out.
    unsigned char *jpeg = nullptr;
    unsigned long size = 0;
    // The stride is passed as the pitch since rows may be padded. BGRX matches the RGB24 layout in
    // memory on a little-endian machine.
    if (h && tjCompress2(h, cairo_image_surface_get_data(s), kPageW, cairo_image_surface_get_stride(s), kPageH,
                         TJPF_BGRX, &jpeg, &size, TJSAMP_420, 90, 0) == 0)
        out.assign(reinterpret_cast<const char *>(jpeg), size);
    if (jpeg)
        tjFree(jpeg);
    if (h)
        tjDestroy(h);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    return out;
}

void draw_instructions(const MkrootCtx &ctx)
{
    for (const InstructionFolder &f : kFolders) {
        for (int page = 0; page < kPages; page++) {
            std::string jpeg = page_jpeg(f, page);
            std::string path = std::string("/oem/qox_res/instructions/") + f.folder + "/page_" +
                               std::to_string(page + 1) + ".jpg";
            // Empty means failure here, so no file is written for that page.
            if (jpeg.empty())
                mk_fail("cannot encode " + path);
            else
                mk_file(ctx, path, jpeg);
        }
    }
}

void mkroot_media(const MkrootCtx &ctx)
{
    draw_player_icons(ctx);
    draw_instructions(ctx);
}

} // namespace

MKROOT_STEP(31, mkroot_media);

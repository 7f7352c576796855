// What the user sees where a popup lies: a region of sim/screen.png read before and during the
// popup, and whether the screen under it has the keys again afterwards.
#pragma once

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "settings/settings_pad.h"
#include "support/test_png.h"

namespace popup_screen {

using settings_app::Device;
using namespace std::chrono_literals;

// A rectangle as shares of the screen, so it holds whatever the display's size.
struct region {
    double x, y, w, h;
};
// The middle of the screen, where the toasts' text, the progress bars and the message boxes lie.
constexpr region kCentre = {0.25, 0.35, 0.5, 0.3};

// The region's red, green and blue bytes; empty when the picture could not be read. The picture
// is decoded again only when the program has put a new file there (a write makes a new file).
inline std::vector<uint8_t> pixels(const Device &d, region r)
{
    const auto shot = test_read_png_when_new(d.root() + "/sim/screen.png");
    if (!shot)
        return {};
    const TestPicture &pic = *shot;
    int x0 = static_cast<int>(r.x * pic.w), y0 = static_cast<int>(r.y * pic.h);
    int w = static_cast<int>(r.w * pic.w), h = static_cast<int>(r.h * pic.h);
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * 3);
    uint8_t *o = out.data();
    for (int y = y0; y < y0 + h; y++) {
        const uint8_t *p = &pic.rgba[(static_cast<size_t>(y) * pic.w + x0) * 4];
        for (int x = 0; x < w; x++, p += 4, o += 3) {
            o[0] = p[0];
            o[1] = p[1];
            o[2] = p[2];
        }
    }
    return out;
}

// The share of pixels that differ visibly between two reads of the same region.
inline double changed(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
{
    if (a.empty() || a.size() != b.size())
        return a.size() == b.size() ? 0.0 : 1.0;
    size_t n = 0;
    for (size_t i = 0; i + 2 < a.size(); i += 3)
        if (std::abs(a[i] - b[i]) + std::abs(a[i + 1] - b[i + 1]) + std::abs(a[i + 2] - b[i + 2]) > 48)
            n++;
    return static_cast<double>(n) / static_cast<double>(a.size() / 3);
}

// The region once the picture has stopped changing (the file is written at most once a second):
// the same in reads over two seconds. Where the live picture shows through the region it never
// holds still: then the picture in the third file written after the call, drawn two seconds
// or more after the first of them, when whatever the last key started has ended.
inline std::vector<uint8_t> settled(const Device &d, region r = kCentre)
{
    const std::string path = d.root() + "/sim/screen.png";
    auto file_of = [&] {
        struct stat st;
        if (stat(path.c_str(), &st) != 0)
            return std::pair<ino_t, int64_t>{0, 0};
        return std::pair<ino_t, int64_t>{st.st_ino, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
    };
    auto file = file_of();
    int new_files = 0;
    std::vector<uint8_t> last = pixels(d, r);
    auto since = std::chrono::steady_clock::now();
    const auto deadline = since + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(250ms);
        auto now_file = file_of(); // before the read: the picture read is this file or a later one
        std::vector<uint8_t> now = pixels(d, r);
        if (now.empty())
            continue;
        if (now_file != file) {
            file = now_file;
            new_files++;
        }
        if (last.empty() || changed(now, last) > 0.0) {
            last = now;
            since = std::chrono::steady_clock::now();
            if (new_files >= 3)
                return last;
        } else if (std::chrono::steady_clock::now() - since > 2s) {
            return last;
        }
    }
    return last;
}

// A popup lies over what was there: a tenth of the region looks different from before.
constexpr double kPopupShare = 0.1;

// Waits until the region differs from before (what was there) while also is true (the popup is
// listed as shown).
inline bool wait_covered(const Device &d, const std::vector<uint8_t> &before, const std::function<bool()> &also,
                         std::chrono::milliseconds t = 60s)
{
    return d.wait([&] { return also() && changed(pixels(d, kCentre), before) > kPopupShare; }, t);
}

// The text is listed on LVGL's system layer, which is drawn above the screen and its top layer:
// for popups too short-lived to be sure of in a picture written once a second.
inline bool on_system_layer(const Device &d, const std::string &text, std::chrono::milliseconds t = 30s)
{
    return d.wait(
        [&] {
            std::string tree = d.tree();
            size_t sys = tree.find("\nlayer_sys ");
            return sys != std::string::npos && tree.find(text, sys) != std::string::npos;
        },
        t);
}

// The screen of that key handler takes keys again: a press of the key reaches it.
inline bool keys_back_to(const Device &d, const std::string &handler, int key)
{
    auto taken = [&] {
        size_t n = 0;
        for (const auto &line : test_lines(d.log()))
            if (line.find(handler) != std::string::npos && line.find(":key ") != std::string::npos)
                n++;
        return n;
    };
    for (int attempt = 0; attempt < 3; attempt++) {
        size_t before = taken();
        d.press(key);
        if (d.wait([&] { return taken() > before; }, 10s))
            return true;
    }
    return false;
}

// ---- captions against their buttons, as legibility is measured: the contrast ratio of two
// colours' relative luminances (sRGB), 1:1 to 21:1; normal text needs 4.5:1.

inline double luminance(const uint8_t *c)
{
    double l[3];
    for (int i = 0; i < 3; i++) {
        double v = c[i] / 255.0;
        l[i] = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    }
    return 0.2126 * l[0] + 0.7152 * l[1] + 0.0722 * l[2];
}

inline double contrast(const uint8_t *a, const uint8_t *b)
{
    double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

struct box {
    int x = 0, y = 0, w = 0, h = 0;
};

// The box of the shown label with exactly this text, from the screen's listing: the last one
// listed, which is drawn above the others.
inline std::optional<box> label_box(const std::string &tree, const std::string &text)
{
    std::optional<box> found;
    for (const auto &line : test_lines(tree)) {
        size_t at = line.find_first_not_of(' ');
        if (at == std::string::npos || line.compare(at, 6, "label ") != 0 ||
            line.find(" shown text=\"" + text + "\"") == std::string::npos)
            continue;
        box b;
        if (sscanf(line.c_str() + at, "label x=%d y=%d w=%d h=%d", &b.x, &b.y, &b.w, &b.h) == 4)
            found = b;
    }
    return found;
}

// The whole screen picture, decoded; empty when it cannot be read.
inline TestPicture picture(const Device &d)
{
    TestPicture pic;
    if (!test_read_png(d.root() + "/sim/screen.png", &pic))
        return {};
    return pic;
}

// Whether the box's pixels differ from the same box in the other picture (a tenth of them).
inline bool box_changed(const TestPicture &a, const TestPicture &b, const box &r)
{
    if (a.w != b.w || a.h != b.h)
        return true;
    int n = 0;
    for (int y = std::max(r.y, 0); y < std::min(r.y + r.h, a.h); y++)
        for (int x = std::max(r.x, 0); x < std::min(r.x + r.w, a.w); x++) {
            size_t i = (static_cast<size_t>(y) * a.w + x) * 4;
            n += std::abs(a.rgba[i] - b.rgba[i]) + std::abs(a.rgba[i + 1] - b.rgba[i + 1]) +
                     std::abs(a.rgba[i + 2] - b.rgba[i + 2]) > 48;
        }
    return n * 10 > r.w * r.h;
}

// Whether the boxes hold the same pixels in both pictures.
inline bool boxes_same(const TestPicture &a, const TestPicture &b, const std::vector<box> &boxes)
{
    if (a.w != b.w || a.h != b.h)
        return false;
    for (const box &r : boxes)
        for (int y = std::max(r.y, 0); y < std::min(r.y + r.h, a.h); y++) {
            size_t i = (static_cast<size_t>(y) * a.w + std::max(r.x, 0)) * 4;
            size_t n = static_cast<size_t>(std::min(r.x + r.w, a.w) - std::max(r.x, 0)) * 4;
            if (r.w > 0 && memcmp(&a.rgba[i], &b.rgba[i], n) != 0)
                return false;
        }
    return true;
}

// The picture in which every caption is listed and drawn, with no popup over the screen: each
// caption's box differs from the picture before the screen opened. A picture can be composed while the interface is half drawn,
// so the boxes must hold the same in the next picture written too, or no newer picture may come
// for 3 s (the last change is then in this one). Empty after a minute without one.
inline TestPicture picture_with_captions(const Device &d, const TestPicture &before,
                                         const std::vector<std::string> &captions)
{
    const std::string path = d.root() + "/sim/screen.png";
    TestPicture last;
    std::vector<box> last_boxes;
    struct stat last_st {};
    auto last_read = std::chrono::steady_clock::now();
    TestPicture found;
    d.wait(
        [&] {
            struct stat st;
            if (stat(path.c_str(), &st) != 0)
                return false;
            const bool fresh = st.st_ino != last_st.st_ino || st.st_mtim.tv_sec != last_st.st_mtim.tv_sec ||
                               st.st_mtim.tv_nsec != last_st.st_mtim.tv_nsec;
            if (!fresh) {
                if (!last_boxes.empty() && std::chrono::steady_clock::now() - last_read > 3s) {
                    found = last;
                    return true;
                }
                return false;
            }
            const std::string tree = d.tree();
            TestPicture pic = picture(d);
            if (pic.w == 0)
                return false;
            std::vector<box> boxes;
            // A toast over the screen dims it: the screen is measured as it is without one.
            const size_t sys = tree.find("\nlayer_sys ");
            const bool popup = sys == std::string::npos || tree.find("\n ", sys + 1) != std::string::npos;
            for (const std::string &c : popup ? std::vector<std::string>{} : captions) {
                auto b = label_box(tree, c);
                if (!b || !box_changed(pic, before, *b))
                    break;
                boxes.push_back(*b);
            }
            if (boxes.size() != captions.size())
                boxes.clear();
            if (!boxes.empty() && !last_boxes.empty() && boxes_same(pic, last, boxes)) {
                found = pic;
                return true;
            }
            last = std::move(pic);
            last_boxes = boxes;
            last_st = st;
            last_read = std::chrono::steady_clock::now();
            return false;
        },
        60s);
    return found;
}

// A caption's contrast against its button in the picture: within the label's box the commonest
// colour is the button's face, and the caption's colour is the pixel farthest from it (the
// glyphs' inner pixels are drawn whole). 0 when the box does not lie in the picture.
inline double caption_contrast(const TestPicture &pic, box b)
{
    if (b.w <= 0 || b.h <= 0 || b.x < 0 || b.y < 0 || b.x + b.w > pic.w || b.y + b.h > pic.h)
        return 0;
    std::map<uint32_t, int> count;
    auto at = [&](int x, int y) { return &pic.rgba[(static_cast<size_t>(y) * pic.w + x) * 4]; };
    for (int y = b.y; y < b.y + b.h; y++)
        for (int x = b.x; x < b.x + b.w; x++) {
            const uint8_t *c = at(x, y);
            count[uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | c[2]]++;
        }
    uint32_t face = 0;
    int most = 0;
    for (const auto &[rgb, n] : count)
        if (n > most) {
            most = n;
            face = rgb;
        }
    const uint8_t f[3] = {uint8_t(face >> 16), uint8_t(face >> 8), uint8_t(face)};
    double best = 1;
    for (const auto &[rgb, n] : count) {
        const uint8_t c[3] = {uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb)};
        best = std::max(best, contrast(f, c));
    }
    return best;
}

// Every caption's contrast on the picture, by caption; 0 for a caption not listed.
inline std::map<std::string, double> caption_contrasts(const Device &d, const TestPicture &pic,
                                                       const std::vector<std::string> &captions)
{
    std::map<std::string, double> out;
    const std::string tree = d.tree();
    for (const std::string &c : captions) {
        auto b = label_box(tree, c);
        out[c] = b ? caption_contrast(pic, *b) : 0;
    }
    return out;
}

// Each caption at 4.5:1 at least against its button in the picture (the measures are printed;
// with VR_SHOT_DIR set, the picture measured is kept there, named by where).
inline void expect_legible(const Device &d, const TestPicture &pic, const std::vector<std::string> &captions,
                           const std::string &where)
{
    ASSERT_GT(pic.w, 0) << where << ": no picture";
    if (const char *dir = getenv("VR_SHOT_DIR")) {
        png_image img{};
        img.version = PNG_IMAGE_VERSION;
        img.width = static_cast<png_uint_32>(pic.w);
        img.height = static_cast<png_uint_32>(pic.h);
        img.format = PNG_FORMAT_RGBA;
        const std::string path = std::string(dir) + "/" + where + ".png";
        png_image_write_to_file(&img, path.c_str(), 0, pic.rgba.data(), 0, nullptr);
    }
    for (const auto &[caption, ratio] : caption_contrasts(d, pic, captions)) {
        printf("%s: \"%s\" %.2f:1\n", where.c_str(), caption.c_str(), ratio);
        EXPECT_GE(ratio, 4.5) << where << ": \"" << caption << "\"\n" << d.tree();
    }
}

} // namespace popup_screen

// What the user sees where a popup lies: a region of sim/screen.png read before and during the
// popup, and whether the screen under it has the keys again afterwards.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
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
    struct decoded {
        std::string path;
        ino_t ino = 0;
        timespec mtime{};
        TestPicture pic;
    };
    thread_local decoded last;
    const std::string path = d.root() + "/sim/screen.png";
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return {};
    if (path != last.path || st.st_ino != last.ino || st.st_mtim.tv_sec != last.mtime.tv_sec ||
        st.st_mtim.tv_nsec != last.mtime.tv_nsec) {
        last = decoded{};
        if (!test_read_png(path, &last.pic) || last.pic.w == 0 || last.pic.h == 0)
            return {};
        last.path = path;
        last.ino = st.st_ino;
        last.mtime = st.st_mtim;
    }
    const TestPicture &pic = last.pic;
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
// the same in reads over two seconds.
inline std::vector<uint8_t> settled(const Device &d, region r = kCentre)
{
    std::vector<uint8_t> last = pixels(d, r);
    auto since = std::chrono::steady_clock::now();
    const auto deadline = since + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(250ms);
        std::vector<uint8_t> now = pixels(d, r);
        if (now.empty())
            continue;
        if (last.empty() || changed(now, last) > 0.0) {
            last = now;
            since = std::chrono::steady_clock::now();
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

} // namespace popup_screen

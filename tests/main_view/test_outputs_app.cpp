// The magnified window as a user meets it: vr_app over ircore_sim, whose white scene holds a black
// square exactly where the reticle aims (the reticle moved by a zeroing, or at the centre). The
// window shows that square magnified; its doubled reticle must cross on it, and its frame must lie
// around the magnified picture, in every window position and at both zooms that show the window,
// on the screen, on the analogue output, in a photo and in a recording. Then the analogue
// output's picture file, there only while the output runs, and the reticle label's metre sign in
// the language chosen.
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "settings/settings_device.h"
#include "support/test_png.h"

using namespace settings_app;
using namespace std::chrono_literals;

namespace {

constexpr int kW = 1440, kH = 1080; // the display

// A picture of one output, as red, green and blue.
struct Rgb {
    int w = 0, h = 0;
    std::vector<uint8_t> px;
    const uint8_t *at(int x, int y) const { return &px[(static_cast<size_t>(y) * w + x) * 3]; }
};

bool rgb_from_png(const std::string &path, Rgb *out)
{
    TestPicture pic;
    if (!test_read_png(path, &pic))
        return false;
    out->w = pic.w;
    out->h = pic.h;
    out->px.resize(static_cast<size_t>(pic.w) * pic.h * 3);
    for (size_t i = 0; i < static_cast<size_t>(pic.w) * pic.h; i++)
        for (int c = 0; c < 3; c++)
            out->px[i * 3 + c] = pic.rgba[i * 4 + c];
    return true;
}

// The last picture of a JPEG photo or an MP4 recording, decoded by ffmpeg.
bool rgb_from_media(const std::string &path, Rgb *out)
{
    int w = 0, h = 0;
    const std::string size =
        command_output("ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 '" + path + "'");
    if (sscanf(size.c_str(), "%d,%d", &w, &h) != 2 || w <= 0 || h <= 0)
        return false;
    const std::string raw = command_output("ffmpeg -nostdin -v error -i '" + path + "' -f rawvideo -pix_fmt rgb24 -");
    const size_t frame = static_cast<size_t>(w) * h * 3;
    if (raw.size() < frame || raw.size() % frame != 0)
        return false;
    out->w = w;
    out->h = h;
    out->px.assign(raw.end() - static_cast<long>(frame), raw.end());
    return true;
}

bool dark(const uint8_t *p)
{
    return p[0] < 90 && p[1] < 90 && p[2] < 90;
}

bool reddish(const uint8_t *p)
{
    return p[0] > 110 && p[0] - std::max(p[1], p[2]) > 60;
}

struct Box {
    int x0, y0, x1, y1; // inclusive
    double cx() const { return (x0 + x1 + 1) / 2.0; }
    double cy() const { return (y0 + y1 + 1) / 2.0; }
    int w() const { return x1 - x0 + 1; }
    int h() const { return y1 - y0 + 1; }
};

// Groups of dark pixels, pixels at most gap apart in one group (the reticle's lines cut the square
// into parts).
std::vector<Box> dark_groups(const Rgb &pic, int gap)
{
    std::vector<int> group(static_cast<size_t>(pic.w) * pic.h, -1);
    std::vector<Box> boxes;
    std::vector<int> todo;
    for (int y = 0; y < pic.h; y++)
        for (int x = 0; x < pic.w; x++) {
            if (!dark(pic.at(x, y)) || group[static_cast<size_t>(y) * pic.w + x] >= 0)
                continue;
            const int id = static_cast<int>(boxes.size());
            boxes.push_back({x, y, x, y});
            group[static_cast<size_t>(y) * pic.w + x] = id;
            todo.assign(1, y * pic.w + x);
            while (!todo.empty()) {
                const int at = todo.back();
                todo.pop_back();
                const int px = at % pic.w, py = at / pic.w;
                Box &b = boxes[static_cast<size_t>(id)];
                b = {std::min(b.x0, px), std::min(b.y0, py), std::max(b.x1, px), std::max(b.y1, py)};
                for (int ny = std::max(0, py - gap); ny <= std::min(pic.h - 1, py + gap); ny++)
                    for (int nx = std::max(0, px - gap); nx <= std::min(pic.w - 1, px + gap); nx++) {
                        const size_t n = static_cast<size_t>(ny) * pic.w + nx;
                        if (group[n] < 0 && dark(pic.at(nx, ny))) {
                            group[n] = id;
                            todo.push_back(ny * pic.w + nx);
                        }
                    }
            }
        }
    return boxes;
}

// The middle of the band of rows (or columns) of the box that hold the most reticle pixels:
// where a line of the cross runs through it. NAN when none does. (Over white, the photo, the
// recording and the analogue output show the interface only where the picture is dark: the lines
// are looked for across the dark square.)
double line_through(const Rgb &pic, const Box &b, bool rows)
{
    const int n = rows ? b.h() : b.w();
    std::vector<int> count(static_cast<size_t>(n), 0);
    for (int y = b.y0; y <= b.y1; y++)
        for (int x = b.x0; x <= b.x1; x++)
            if (reddish(pic.at(x, y)))
                count[static_cast<size_t>(rows ? y - b.y0 : x - b.x0)]++;
    const int most = *std::max_element(count.begin(), count.end());
    if (most * 2 < (rows ? b.w() : b.h())) // a line spans at least half the square
        return NAN;
    double sum = 0, k = 0;
    for (int i = 0; i < n; i++)
        if (count[static_cast<size_t>(i)] * 10 >= most * 6) {
            sum += i;
            k++;
        }
    return (rows ? b.y0 : b.x0) + sum / k + 0.5;
}

// What one output shows of the window: the magnified square's middle and where the doubled
// reticle crosses, in the output's pixels.
struct Seen {
    bool square = false;
    double sx = 0, sy = 0;    // the magnified square
    double rx = NAN, ry = NAN; // the cross
    std::string why;
};

// side: the magnified square's side in the output's pixels.
Seen look(const Rgb &pic, double side_x, double side_y)
{
    Seen s;
    // The doubled reticle's lines are about a fifth of the magnified square wide, more where a
    // photo's or a recording's colours spread them.
    const int gap = std::max(3, static_cast<int>(std::lround(side_x / 2)));
    const Box *best = nullptr;
    std::vector<Box> boxes = dark_groups(pic, gap);
    for (const Box &b : boxes)
        if (std::abs(b.w() - side_x) <= side_x * 0.3 && std::abs(b.h() - side_y) <= side_y * 0.3)
            best = &b;
    if (!best) {
        s.why = "no dark square of " + std::to_string(side_x) + " x " + std::to_string(side_y) + " px; dark groups:";
        for (const Box &b : boxes)
            if (b.w() > 4 && b.h() > 4)
                s.why += " " + std::to_string(b.w()) + "x" + std::to_string(b.h()) + "@" + std::to_string(b.x0) + "," +
                         std::to_string(b.y0);
        return s;
    }
    s.square = true;
    s.sx = best->cx();
    s.sy = best->cy();
    s.ry = line_through(pic, *best, true);
    s.rx = line_through(pic, *best, false);
    return s;
}

std::string describe(const Seen &s)
{
    if (!s.square)
        return s.why;
    char text[160];
    snprintf(text, sizeof(text), "magnified square at %.1f,%.1f; window's cross at %.1f,%.1f", s.sx, s.sy, s.rx, s.ry);
    return text;
}

bool cross_on_square(const Seen &s)
{
    return s.square && std::abs(s.rx - s.sx) <= 2 && std::abs(s.ry - s.sy) <= 2;
}

// Where the pull thread puts the 200 x 150 magnified picture in the 640 x 480 frame.
void picture_place(int position, int *x, int *y)
{
    const int places[6][2] = {{40, 40}, {220, 0}, {400, 40}, {40, 290}, {220, 290}, {400, 290}};
    *x = places[position][0];
    *y = places[position][1];
}

// The focused carousel button's icon in the settings menu, or "".
std::string focused_icon(const std::string &tree)
{
    auto lines = test_lines(tree);
    for (size_t i = 0; i + 1 < lines.size(); i++)
        if (lines[i].find("imgbtn") != std::string::npos && lines[i].find("set_boxbg_02.png\"") != std::string::npos) {
            auto at = lines[i + 1].rfind('/');
            return at == std::string::npos ? "" : lines[i + 1].substr(at + 1);
        }
    return "";
}

// The analogue output switched on (UP) or off (DOWN) in the settings menu, and the menu closed
// again.
void analogue_output_switch(const Device &d, int key)
{
    const size_t starts = count_of(d.log(), "settings_start"), stops = count_of(d.log(), "settings_stop");
    ASSERT_TRUE(d.hold(KEY_MENU, 505));
    ASSERT_TRUE(d.wait([&] { return count_of(d.log(), "settings_start") > starts; }));
    ASSERT_TRUE(d.wait([&] { return !focused_icon(d.tree()).empty(); })) << d.tree();
    for (int i = 0; i < 25 && focused_icon(d.tree()) != "set_icon_cvbs.png\""; i++) {
        std::string before = focused_icon(d.tree());
        ASSERT_TRUE(d.press(KEY_UP));
        ASSERT_TRUE(d.wait([&] { return focused_icon(d.tree()) != before; }, 30s));
    }
    ASSERT_EQ(focused_icon(d.tree()), "set_icon_cvbs.png\"");
    ASSERT_TRUE(d.press(KEY_MENU));
    ASSERT_TRUE(d.press(key));
    ASSERT_TRUE(d.wait([&] { return fs::exists(d.root() + "/sim/cvbs.png") == (key == KEY_UP); }, 60s)) << d.log();
    ASSERT_TRUE(d.wait([&] { return d.tree().find("spinner ") == std::string::npos; }, 60s)) << d.tree();
    for (int i = 0; i < 2 && count_of(d.log(), "settings_stop") == stops; i++)
        d.hold(KEY_MENU, 505);
    ASSERT_TRUE(d.wait([&] { return count_of(d.log(), "settings_stop") > stops; }, 30s));
}

std::vector<std::string> files_in(const std::string &dir, const std::string &pattern)
{
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(dir, ec))
        if (std::regex_match(e.path().filename().string(), std::regex(pattern)))
            out.push_back(e.path().string());
    return out;
}

struct Case {
    const char *name;
    int position; // the window's place setting, 0..5
    int dx, dy;   // the zeroing: the reticle's offset from the display's centre (display pixels)
};

// Offsets of whole frame pixels (2.25 display pixels each), so that the reticle aims at a pixel's
// corner, as the square's middle is.
const Case kCases[] = {
    {"TopLeftZeroed", 0, 72, -36},      {"TopCentre", 1, 0, 0},           {"TopRightZeroed", 2, -90, 27},
    {"BottomLeftZeroed", 3, 54, 45},    {"BottomCentreZeroed", 4, -63, -45}, {"BottomRight", 5, 0, 0},
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

class PipWindow : public ::testing::TestWithParam<Case> {};

} // namespace

TEST_P(PipWindow, TheDoubledReticleCrossesOnTheMagnifiedAimInEveryOutput)
{
    const Case &c = GetParam();
    // The frame point the reticle aims at: the display scaled down to the 640 x 480 frame.
    const int tx = static_cast<int>((kW / 2 + c.dx) * 640 / kW), ty = static_cast<int>((kH / 2 + c.dy) * 480 / kH);
    setenv("VR_CVBS_ADAPTER", "1", 1);
    Device d(std::string("pip_") + c.name, {"--target", std::to_string(tx) + "," + std::to_string(ty)},
             [&](const std::string &root) {
                 set_config(root, {{"ini_pip", 1}, {"ini_pip_direction", c.position}, {"ini_zoom", 1}});
                 // Reticle configuration A1: a red plain cross (and a red aiming mark) at the zeroing.
                 std::string text = test_read_file(root + "/cfg/ini/config.ini");
                 text += "\n[div_group_A]\nINI_DIV_CFG_NUM = 1\n[div_A1]\nINI_DIV_TYPE = 1\nINI_DIV_COLOR = 3\n"
                         "INI_DIV_X = " + std::to_string(c.dx) + "\nINI_DIV_Y = " + std::to_string(c.dy) +
                         "\nINI_DIV_DYNAMIC_TYPE = 1\nINI_DIV_DYNAMIC_COLOR = 3\n";
                 test_write_file(root + "/cfg/ini/config.ini", text);
             });
    unsetenv("VR_CVBS_ADAPTER");
    ASSERT_TRUE(d.ready()) << d.log();

    // The window's frame lies just around the magnified picture (2 px of frame outside it).
    int px = 0, py = 0;
    picture_place(c.position, &px, &py);
    const int left = static_cast<int>(std::floor(px * 2.25)), top = static_cast<int>(std::floor(py * 2.25));
    const int right = static_cast<int>(std::ceil((px + 200) * 2.25)), bottom = static_cast<int>(std::ceil((py + 150) * 2.25));
    const std::string frame = "obj x=" + std::to_string(left - 2) + " y=" + std::to_string(top - 2) +
                              " w=" + std::to_string(right - left + 4) + " h=" + std::to_string(bottom - top + 4) +
                              " shown";
    EXPECT_TRUE(d.wait_tree(frame, 30s)) << frame << "\n" << d.tree();

    // Looks at one output until its window shows the cross on the square (an output may still
    // show an older picture); scale: the output's pixels per frame pixel; zoom: the digital zoom.
    auto check = [&](const char *what, const std::function<bool(Rgb *)> &read, int zoom) {
        SCOPED_TRACE(what);
        Seen seen;
        bool ok = d.wait(
            [&] {
                Rgb pic;
                if (!read(&pic)) {
                    seen = Seen{};
                    seen.why = "no picture read";
                    return false;
                }
                // The 8 x 8 square, enlarged by the zoom and twice by the window.
                seen = look(pic, 16.0 * zoom * pic.w / 640, 16.0 * zoom * pic.h / 480);
                return cross_on_square(seen);
            },
            90s); // the analogue output's picture follows a change within seconds, on a loaded machine more
        EXPECT_TRUE(ok) << describe(seen);
    };
    auto screen = [&](Rgb *pic) { return rgb_from_png(d.root() + "/sim/screen.png", pic) && pic->w == kW; };
    auto analogue = [&](Rgb *pic) { return rgb_from_png(d.root() + "/sim/cvbs.png", pic); };

    check("screen, zoom 1", screen, 1);

    ASSERT_NO_FATAL_FAILURE(analogue_output_switch(d, KEY_UP));
    check("analogue output, zoom 1", analogue, 1);

    // A photo: the picture with the interface laid over it.
    ASSERT_TRUE(d.press(KEY_LEFT));
    ASSERT_TRUE(d.wait([&] { return !files_in(d.root() + "/mnt/ums/Photo", "IMG_.*\\.jpg").empty(); }, 30s));
    const std::string photo = files_in(d.root() + "/mnt/ums/Photo", "IMG_.*\\.jpg").at(0);
    check("photo", [&](Rgb *pic) { return rgb_from_media(photo, pic); }, 1);

    // A recording, started and stopped by LEFT held; its last picture.
    ASSERT_TRUE(d.wait([&] { return d.tree().find("icon_take_photo") == std::string::npos; }, 30s));
    ASSERT_TRUE(d.hold(KEY_LEFT, 503));
    ASSERT_TRUE(d.wait_tree("index_icon_record", 30s)) << d.tree();
    ASSERT_TRUE(d.wait([&] { return !files_in(d.root() + "/mnt/ums/Video", "VID_.*\\.mp4").empty(); }, 30s));
    ASSERT_TRUE(d.hold(KEY_LEFT, 503));
    // The file as the stop leaves it.
    check("recording", [&](Rgb *pic) {
        auto videos = files_in(d.root() + "/mnt/ums/Video", "VID_.*\\.mp4");
        return videos.size() == 1 && rgb_from_media(videos[0], pic);
    }, 1);

    // Zoom 2 shows the window too: the reticle goes to the display's centre, the picture centres
    // on the aim.
    ASSERT_TRUE(d.press(KEY_UP));
    ASSERT_TRUE(d.wait_tree("text=\"2x\"", 60s)) << d.tree();
    check("screen, zoom 2", screen, 2);
    check("analogue output, zoom 2", analogue, 2);
}

INSTANTIATE_TEST_SUITE_P(MainViewApp, PipWindow, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

// sim/cvbs.png is what an analogue monitor shows while the output runs, and only then: a picture
// an earlier run left is gone once the program starts, the output's pictures come while it runs,
// and its last one goes when it stops.
TEST(AnalogueOutputApp, ItsPictureIsThereOnlyWhileTheOutputRuns)
{
    setenv("VR_CVBS_ADAPTER", "1", 1);
    Device d("cvbs_file", {"--scene", "white"}, [](const std::string &root) {
        fs::copy_file(root + "/oem/qox_res/ui_Q/div/icon_div_line_1_1.png", root + "/sim/cvbs.png");
    });
    unsetenv("VR_CVBS_ADAPTER");
    ASSERT_TRUE(d.ready()) << d.log();
    EXPECT_FALSE(fs::exists(d.root() + "/sim/cvbs.png")) << "an earlier run's picture passes for a live one";

    ASSERT_NO_FATAL_FAILURE(analogue_output_switch(d, KEY_UP));
    TestPicture pic;
    EXPECT_TRUE(d.wait([&] { return test_read_png(d.root() + "/sim/cvbs.png", &pic) && pic.w == 720 && pic.h == 576; }));
    ASSERT_NO_FATAL_FAILURE(analogue_output_switch(d, KEY_DOWN));
    EXPECT_TRUE(d.wait_log("g_cvbs_out_state 0")) << d.log();
    EXPECT_FALSE(fs::exists(d.root() + "/sim/cvbs.png"));
}

// The reticle label names the configuration with its distance in metres, the metre sign in the
// language in force: a language chosen in the menu changes it at once, both ways.
TEST(ReticleLabelApp, FollowsTheLanguageChosenAtOnce)
{
    Device d("label_lang");
    ASSERT_TRUE(d.ready()) << d.log();
    const std::regex latin("text=\"[A-Z]\\d-\\d+m\""), cyrillic("text=\"[A-Z]\\d-\\d+\u043c\"");
    ASSERT_TRUE(d.wait([&] { return std::regex_search(d.tree(), latin); })) << d.tree();
    const struct {
        int key; // the row: UP Russian, DOWN English
        const std::regex *shows, *not_shown;
    } steps[] = {{KEY_UP, &cyrillic, &latin}, {KEY_DOWN, &latin, &cyrillic}};
    for (const auto &st : steps) {
        SCOPED_TRACE(st.key);
        const size_t starts = count_of(d.log(), "settings_start");
        ASSERT_TRUE(d.hold(KEY_MENU, 505));
        ASSERT_TRUE(d.wait([&] { return count_of(d.log(), "settings_start") > starts; }));
        ASSERT_TRUE(d.wait([&] { return !focused_icon(d.tree()).empty(); })) << d.tree();
        for (int i = 0; i < 25 && focused_icon(d.tree()) != "set_icon_lang.png\""; i++) {
            std::string before = focused_icon(d.tree());
            ASSERT_TRUE(d.press(KEY_UP));
            ASSERT_TRUE(d.wait([&] { return focused_icon(d.tree()) != before; }, 30s));
        }
        ASSERT_TRUE(d.press(KEY_MENU, ""));
        ASSERT_TRUE(d.wait_tree("text=\"Select language\"") || d.wait_tree("text=\"\u0412\u044b\u0431\u043e\u0440 \u044f\u0437\u044b\u043a\u0430\""))
            << d.tree();
        const size_t chosen = count_of(d.log(), "language ");
        ASSERT_TRUE(d.press(st.key, ""));
        ASSERT_TRUE(d.press(KEY_MENU, ""));
        ASSERT_TRUE(d.wait([&] { return count_of(d.log(), "language ") > chosen; })) << d.tree();
        EXPECT_TRUE(d.wait([&] { return std::regex_search(d.tree(), *st.shows); })) << d.tree();
        EXPECT_FALSE(std::regex_search(d.tree(), *st.not_shown));
        // Long MENU presses close the dialog's box and then the menu.
        const size_t stops = count_of(d.log(), "settings_stop");
        // Each hold is followed by what it does (the box gone, or the menu), so that none is
        // taken by the main screen after the menu closed.
        auto dialog = [&] {
            const std::string t = d.tree();
            return t.find("text=\"Select language\"") != std::string::npos ||
                   t.find("text=\"\u0412\u044b\u0431\u043e\u0440 \u044f\u0437\u044b\u043a\u0430\"") != std::string::npos;
        };
        for (int i = 0; i < 3 && count_of(d.log(), "settings_stop") == stops; i++) {
            const bool open = dialog();
            d.hold(KEY_MENU, 505);
            d.wait([&] { return count_of(d.log(), "settings_stop") > stops || (open && !dialog()); }, 30s);
        }
        ASSERT_TRUE(d.wait([&] { return count_of(d.log(), "settings_stop") > stops; }, 30s)) << d.key_lines();
    }
}

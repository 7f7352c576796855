// vr_app and ircore_sim on a fresh root, driven as a user drives the sight: keys through the key
// devices, the battery, charger and USB link through their sysfs files; what happens is read
// from sim/ui-tree.txt, sim/screen.png, sim/shell.log, the core simulator's state and the log.
#include <gtest/gtest.h>
#include <linux/input.h>
#include <png.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <regex>
#include <string>
#include <vector>

#include "support/test_process.h"
#include "support/test_keys.h"
#include "support/test_root.h"
#include "support/test_mkroot.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char *kNav = "/dev/input/by-path/platform-adc-keys-event";
constexpr const char *kPower = "/dev/input/by-path/platform-gpio-keys-event";
constexpr auto kBoot = 90s; // generous: a loaded machine under the sanitizers

size_t count_lines(const std::vector<std::string> &lines, const std::string &line)
{
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

class Sight {
public:
    // prepare runs on the fresh root before anything starts; sim_args go to ircore_sim.
    explicit Sight(const std::string &name, const std::function<void(const std::string &)> &prepare = {},
                   const std::vector<std::string> &sim_args = {})
    {
        root_ = fs::temp_directory_path().string() + "/vr_main_view_" + name + "_" + std::to_string(getpid());
        fs::remove_all(root_);
        EXPECT_EQ(test_mkroot(root_), 0);
        if (prepare)
            prepare(root_);
        std::vector<std::string> sim = {test_bin("ircore_sim"), "--root", root_};
        sim.insert(sim.end(), sim_args.begin(), sim_args.end());
        EXPECT_TRUE(sim_.start(sim, {"VR_ROOT=" + root_}, root_ + ".sim.out"));
        EXPECT_TRUE(test_wait_for(
            [this] {
                struct stat st;
                return stat((root_ + "/dev/ttyS1").c_str(), &st) == 0 && S_ISCHR(st.st_mode);
            },
            10s));
        started_ = std::chrono::steady_clock::now();
        EXPECT_TRUE(app_.start({test_bin("vr_app"), "nousb"}, {"VR_ROOT=" + root_, "VR_WINDOW"}, root_ + ".out"));
    }

    ~Sight()
    {
        if (app_.pid > 0) {
            kill(app_.pid, SIGINT);
            app_.wait_for(20s);
        }
        if (sim_.pid > 0) {
            kill(sim_.pid, SIGTERM);
            sim_.wait_for(5s);
        }
        fs::remove_all(root_);
        fs::remove(root_ + ".out");
        fs::remove(root_ + ".sim.out");
    }

    const std::string &root() const { return root_; }
    // The program's end: its wait status, -1 when it still ran at the deadline (then killed).
    int wait_exit(std::chrono::milliseconds timeout) { return app_.wait_for(timeout); }
    std::string console() const { return test_read_file(root_ + ".out"); }
    std::string file(const std::string &device_path) const { return test_read_file(root_ + device_path); }
    std::string tree() const { return file("/sim/ui-tree.txt"); }
    std::string log() const { return file("/var/log/vr_app.log"); }
    std::vector<std::string> shell() const { return test_lines(file("/sim/shell.log")); }
    std::string core(const std::string &key) const
    {
        for (const auto &line : test_lines(file("/sim/ircore.state")))
            if (line.rfind(key + "=", 0) == 0)
                return line.substr(key.size() + 1);
        return "";
    }
    void write(const std::string &device_path, const std::string &text) const
    {
        test_write_file(root_ + device_path, text);
    }
    // As the kernel changes an attribute: one write over the old text, which the monitor may be
    // reading at that moment (the texts of one file have one length).
    void write_in_place(const std::string &device_path, const std::string &text) const
    {
        int fd = open((root_ + device_path).c_str(), O_WRONLY);
        ASSERT_GE(fd, 0) << device_path;
        ASSERT_EQ(pwrite(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
        close(fd);
    }
    std::chrono::milliseconds since_start() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_);
    }

    bool wait(const std::function<bool()> &cond, std::chrono::milliseconds timeout = 20s) const
    {
        return test_wait_for(cond, timeout);
    }
    bool wait_tree(const std::string &what, std::chrono::milliseconds timeout = 20s) const
    {
        return wait([&] { return tree().find(what) != std::string::npos; }, timeout);
    }
    bool wait_log(const std::string &what, std::chrono::milliseconds timeout = 20s) const
    {
        return wait([&] { return log().find(what) != std::string::npos; }, timeout);
    }

    // The main screen is up and takes keys: the key handler is attached, the boot screen gone and
    // the start-up settings worker has given the keys back.
    bool ready() const
    {
        return wait_log("main view start", kBoot) && wait_log("g_close_app_logo_flag", kBoot) &&
               wait_log("keys on", kBoot);
    }

    // Key records as the kernel writes them: each followed by its report end.
    void key_events(const char *device, int code, std::initializer_list<int> values) const
    {
        test_key_events(root_ + device, code, values);
    }
    void key_event(const char *device, int code, int value) const { key_events(device, code, {value}); }
    // A short press, down and up in one write. On the main screen it waits until the key
    // handler has taken it (a dialog's keys are checked by what they do).
    void press(int code, bool main_screen = true) const
    {
        const char *dev = code == KEY_POWER ? kPower : kNav;
        size_t before = test_count_of(log(), ":key ");
        key_events(dev, code, {1, 0});
        if (main_screen) {
            EXPECT_TRUE(wait([&] { return test_count_of(log(), ":key ") > before; }, 30s)) << "key " << code;
        }
    }
    // A held key: down until the screen reports the held code, then up.
    bool hold(int code, int held_key, std::chrono::milliseconds timeout = 30s) const
    {
        const char *dev = code == KEY_POWER ? kPower : kNav;
        const std::string line = ":key " + std::to_string(held_key) + "\n";
        size_t before = test_count_of(log(), line);
        key_event(dev, code, 1);
        bool seen = wait([&] { return test_count_of(log(), line) > before; }, timeout);
        key_event(dev, code, 0);
        return seen;
    }

private:
    std::string root_;
    TestProcess sim_, app_;
    std::chrono::steady_clock::time_point started_;
};

// The tree line of the object with that text or picture, "" when none.
std::string tree_line(const std::string &tree, const std::string &what)
{
    for (const auto &line : test_lines(tree))
        if (line.find(what) != std::string::npos)
            return line;
    return "";
}

bool line_shown(const std::string &line)
{
    return line.find(" shown") != std::string::npos;
}

// The status container: the second object at depth 2 of the main screen, full display size.
std::string status_container(const std::string &tree)
{
    auto lines = test_lines(tree);
    for (size_t i = 0; i + 1 < lines.size(); i++)
        if (lines[i].rfind("  obj x=0 y=0 w=1440 h=1080", 0) == 0 && lines[i + 1].rfind("    obj x=0 y=0 w=1440 h=1080", 0) == 0)
            return lines[i + 1];
    return "";
}

struct Rgb {
    int r, g, b;
};

bool read_png(const std::string &path, std::vector<uint8_t> *rgb, int *w, int *h)
{
    png_image img;
    memset(&img, 0, sizeof(img));
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path.c_str()))
        return false;
    img.format = PNG_FORMAT_RGB;
    rgb->resize(PNG_IMAGE_SIZE(img));
    *w = static_cast<int>(img.width);
    *h = static_cast<int>(img.height);
    bool ok = png_image_finish_read(&img, nullptr, rgb->data(), 0, nullptr) != 0;
    png_image_free(&img);
    return ok;
}

Rgb pixel(const std::vector<uint8_t> &rgb, int w, int x, int y)
{
    const uint8_t *p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
    return {p[0], p[1], p[2]};
}

bool near(Rgb a, Rgb b, int tol = 24)
{
    return std::abs(a.r - b.r) <= tol && std::abs(a.g - b.g) <= tol && std::abs(a.b - b.b) <= tol;
}

} // namespace

TEST(MainViewApp, BootShowsLogoAndBarIgnoresKeysThenBuildsTheMainScreen)
{
    Sight s("boot");
    ASSERT_TRUE(s.wait_tree("src=\"/cfg/logo_app.jpg\"", kBoot));
    EXPECT_TRUE(s.wait_tree("bar x=290 y=870 w=860 h=40", 30s)) << s.tree();
    // Keys on the boot screen reach nothing.
    s.key_event(kNav, KEY_UP, 1);
    s.key_event(kNav, KEY_UP, 0);
    s.key_event(kNav, KEY_MENU, 1);
    s.key_event(kNav, KEY_MENU, 0);
    // The picture shows the logo's cross over the bar's frame while the boot screen is up.
    std::vector<uint8_t> rgb;
    int w = 0, h = 0;
    ASSERT_TRUE(s.wait(
        [&] {
            return read_png(s.root() + "/sim/screen.png", &rgb, &w, &h) && w == 1440 &&
                   near(pixel(rgb, w, 720, 870), {255, 255, 255}) && near(pixel(rgb, w, 720, 420), {0xC6, 0xCE, 0x4E});
        },
        10s));

    ASSERT_TRUE(s.ready());
    EXPECT_GE(s.since_start().count(), 2000) << "the bar runs its 3.6 s of interface time";
    ASSERT_TRUE(s.wait_tree("src=\"/oem/qox_res/ui_Q/battery_4.png\"", 10s));
    std::string tree = s.tree();
    EXPECT_NE(tree.find("obj x=1248 y=0 w=192 h=50 shown"), std::string::npos) << tree;
    EXPECT_NE(tree.find("img x=1370 y=9 w=64 h=32 shown src=\"/oem/qox_res/ui_Q/battery_4.png\""), std::string::npos);
    EXPECT_TRUE(std::regex_search(tree, std::regex("label x=0 y=0 w=\\d+ h=\\d+ shown text=\"\\d{4}/\\d\\d/\\d\\d \\d\\d : \\d\\d\"")))
        << tree;
    EXPECT_EQ(tree.find("logo_app.jpg"), std::string::npos) << "the boot screen is gone";
    EXPECT_EQ(s.log().find("main_view_main_event_handler:key"), std::string::npos) << "boot keys were ignored";
    // Over the live picture: the middle of the screen is the core's scene, not black.
    ASSERT_TRUE(s.wait([&] { return read_png(s.root() + "/sim/screen.png", &rgb, &w, &h) &&
                                    !near(pixel(rgb, w, 720, 700), {0, 0, 0}, 8) &&
                                    !near(pixel(rgb, w, 720, 420), {0xC6, 0xCE, 0x4E}); },
                       10s));
}

TEST(MainViewApp, LaserMarkerFileGoesWhenNoModuleAnswers)
{
    Sight s("laserflag", [](const std::string &root) { test_write_file(root + "/cfg/laser_is_flag", ""); });
    ASSERT_TRUE(s.wait([&] { return !fs::exists(s.root() + "/cfg/laser_is_flag"); }, 30s));
    EXPECT_GE(s.since_start().count(), 5000);
    // The file is gone before the sync that follows its removal is recorded.
    EXPECT_TRUE(s.wait(
        [&] {
            auto shell = s.shell();
            auto rm = std::find(shell.begin(), shell.end(), "rm /cfg/laser_is_flag");
            return rm != shell.end() && std::find(rm, shell.end(), "sync") != shell.end();
        },
        30s));
}

TEST(MainViewApp, UpStepsTheZoomThroughItsCycle)
{
    Sight s("zoom");
    ASSERT_TRUE(s.ready());
    for (const char *label : {"text=\"2x\"", "text=\"4x\"", "text=\"8x\"", "text=\"1x\""}) {
        // A zoom change still running (a worker's) refuses the step and says so: then the
        // step is made again.
        bool shown = false;
        for (int attempt = 0; attempt < 5 && !shown; attempt++) {
            size_t refused = test_count_of(s.log(), "zoom change still running");
            s.press(KEY_UP);
            ASSERT_TRUE(s.wait([&] {
                return s.tree().find(label) != std::string::npos ||
                       test_count_of(s.log(), "zoom change still running") > refused;
            }, 30s)) << label << "\n" << s.tree();
            shown = s.tree().find(label) != std::string::npos;
        }
        ASSERT_TRUE(shown) << label << "\n" << s.tree();
    }
    EXPECT_NE(s.log().find("ini_file_write key:INI_ZOOM[1]"), std::string::npos);
}

TEST(MainViewApp, DownStepsTheDisplayBrightnessAndRightThePalette)
{
    Sight s("downright");
    ASSERT_TRUE(s.ready());
    s.press(KEY_DOWN);
    EXPECT_TRUE(s.wait_log("set_tarquen_lcd_brightness:level 6"));
    EXPECT_TRUE(s.wait_log("ini_file_write key:INI_BRIGHTNESS[6]"));
    std::string palette = s.core("palette");
    s.press(KEY_RIGHT);
    EXPECT_TRUE(s.wait_log("ini_file_write key:INI_PALETTE[2]"));
    EXPECT_TRUE(s.wait([&] { return s.core("palette") != palette; })) << "the palette frame reached the core";
}

TEST(MainViewApp, MenuHidesAndShowsTheStatusAndTheClock)
{
    Sight s("menu");
    ASSERT_TRUE(s.ready());
    ASSERT_TRUE(s.wait([&] { return line_shown(status_container(s.tree())); }));
    s.press(KEY_MENU);
    ASSERT_TRUE(s.wait([&] { return !status_container(s.tree()).empty() && !line_shown(status_container(s.tree())); }, 30s));
    EXPECT_FALSE(line_shown(tree_line(s.tree(), " : ")));
    s.press(KEY_MENU);
    ASSERT_TRUE(s.wait([&] { return line_shown(status_container(s.tree())); }, 30s));
    EXPECT_TRUE(line_shown(tree_line(s.tree(), " : ")));
}

TEST(MainViewApp, HeldKeysReachPictureInPictureSettingsAndReticleGroup)
{
    Sight s("held");
    ASSERT_TRUE(s.ready());
    ASSERT_TRUE(s.hold(KEY_UP, 501));
    EXPECT_TRUE(s.wait_log("ini_file_write key:INI_PIP[1]"));
    ASSERT_TRUE(s.hold(KEY_MENU, 505));
    EXPECT_TRUE(s.wait_log("[settings_start:"));
    // The menu has the keys until a second long press closes it.
    ASSERT_TRUE(s.hold(KEY_MENU, 505));
    EXPECT_TRUE(s.wait_log("[settings_stop:"));
    // DOWN is held 6.1 s on the main screen before it counts.
    auto before = s.since_start();
    ASSERT_TRUE(s.hold(KEY_DOWN, 502));
    EXPECT_GE((s.since_start() - before).count(), 3000);
    EXPECT_TRUE(s.wait_log("[set_div_line_group_sw:"));
}

// The picture-in-picture window's box over the magnified picture that the pull thread composes
// into the video: on the screen the picture shows through it, as it does in the recording,
// where the interface is laid over the picture so that black lets it through. Over the white
// scene nearly all of the box's inside is the picture's white (the doubled reticle and aim mark
// take the rest); an opaque box would leave none of it.
TEST(MainViewApp, PictureInPictureWindowShowsTheMagnifiedPicture)
{
    Sight s("pip", {}, {"--scene", "white"});
    ASSERT_TRUE(s.ready());
    ASSERT_TRUE(s.hold(KEY_UP, 501));
    ASSERT_TRUE(s.wait_log("ini_file_write key:INI_PIP[1]"));
    // The box frames the 200 x 150 picture that the pull thread puts at the top centre of the
    // 640 x 480 frame, shown 2.25 times on the display, with 2 px of frame around it.
    const int bw = 454, bh = 342;
    const std::regex box(R"(^\s*obj x=(-?\d+) y=(-?\d+) w=454 h=342 shown)");
    int bx = -1, by = -1;
    ASSERT_TRUE(s.wait([&] {
        for (const auto &line : test_lines(s.tree())) {
            std::smatch m;
            if (std::regex_search(line, m, box)) {
                bx = std::stoi(m[1]);
                by = std::stoi(m[2]);
                return true;
            }
        }
        return false;
    }, 30s)) << s.tree();
    EXPECT_EQ(bx, 493);
    EXPECT_EQ(by, -2) << "the top centre's picture touches the display's top";
    // The picture's white, inside the box's frame, counted in the first picture of the screen that
    // shows the window (its frame drawn: dark at the middle of each side on the display).
    const int inset = 6;
    long inside = 0, white = 0;
    bool framed = false;
    auto count = [&] {
        std::vector<uint8_t> rgb;
        int w = 0, h = 0;
        if (!read_png(s.root() + "/sim/screen.png", &rgb, &w, &h) || bx + bw > w || by + bh > h)
            return false;
        const Rgb black{0, 0, 0};
        framed = near(pixel(rgb, w, bx, by + bh / 2), black, 60) && near(pixel(rgb, w, bx + bw - 1, by + bh / 2), black, 60) &&
                 near(pixel(rgb, w, bx + bw / 2, by + bh - 1), black, 60);
        if (!framed)
            return false;
        inside = white = 0;
        for (int y = std::max(0, by) + inset; y < by + bh - inset; y++)
            for (int x = bx + inset; x < bx + bw - inset; x++, inside++)
                white += near(pixel(rgb, w, x, y), {255, 255, 255}, 40) ? 1 : 0;
        return true;
    };
    ASSERT_TRUE(s.wait(count, 30s)) << "no picture of the screen shows the window's frame";
    EXPECT_GE(white * 10, inside * 8) << white << " of " << inside << " pixels inside the window show the picture";
}

TEST(MainViewApp, PowerShortBlanksTheDisplaysAndTheNextWakesThem)
{
    Sight s("standby");
    ASSERT_TRUE(s.ready());
    // The set-up of start-up and the display watchdog's one re-write (its register cannot be read
    // here) are both done before the blanking.
    ASSERT_TRUE(s.wait([&] { return count_lines(s.shell(), "i2cset -f -y 1 0x55 0x94 0xda") == 2; }));
    int corrections = atoi(s.core("shutter_corrections").c_str());
    s.press(KEY_POWER);
    ASSERT_TRUE(s.wait([&] { return count_lines(s.shell(), "i2cset -f -y 1 0x55 0x94 0xd8") == 1; }));
    auto shell = s.shell();
    auto blank54 = std::find(shell.begin(), shell.end(), "i2cset -f -y 1 0x54 0x94 0xd8");
    ASSERT_NE(blank54, shell.end());
    EXPECT_EQ(*(blank54 + 1), "i2cset -f -y 1 0x55 0x94 0xd8");
    size_t setups = count_lines(shell, "i2cset -f -y 1 0x55 0x94 0xda");

    // Other keys do nothing while the displays are dark (start-up has stored its own values
    // before: only what follows the presses counts).
    size_t before = s.log().size();
    s.press(KEY_UP);
    s.press(KEY_RIGHT);
    EXPECT_EQ(s.log().find("INI_ZOOM[", before), std::string::npos);
    EXPECT_EQ(s.log().find("INI_PALETTE[", before), std::string::npos);

    s.press(KEY_POWER);
    ASSERT_TRUE(s.wait([&] { return count_lines(s.shell(), "i2cset -f -y 1 0x55 0x94 0xda") == setups + 1; }));
    EXPECT_TRUE(s.wait_log("set_tarquen_lcd_brightness:level 5"));
    EXPECT_TRUE(s.wait_log("jl_set_shutter_state: 1"));
    EXPECT_TRUE(s.wait([&] { return atoi(s.core("shutter_corrections").c_str()) > corrections; }));
}

TEST(MainViewApp, DialogClosesWithCancelAndPowerOffRunsTheStopSequenceOnceAndEnds)
{
    Sight s("poweroff");
    ASSERT_TRUE(s.ready());
    s.press(KEY_UP); // a zoom step the saved configuration must keep
    ASSERT_TRUE(s.wait_tree("text=\"2x\""));

    ASSERT_TRUE(s.hold(KEY_POWER, 500));
    ASSERT_TRUE(s.wait_tree("text=\"Power off the device?\"", 30s)) << s.tree();
    s.press(KEY_LEFT, false);
    s.press(KEY_POWER, false);
    ASSERT_TRUE(s.wait([&] { return s.tree().find("Power off the device?") == std::string::npos; }, 30s));
    EXPECT_EQ(s.log().find("[photo_event:"), std::string::npos) << "LEFT went to the dialog";

    ASSERT_TRUE(s.hold(KEY_POWER, 500)) << s.log();
    ASSERT_TRUE(s.wait_tree("text=\"Power off the device?\"", 30s));
    s.press(KEY_MENU, false); // MENU on the focused confirm button
    ASSERT_TRUE(s.wait_tree("spinner", 30s)) << s.tree();
    auto asked = s.since_start();
    ASSERT_TRUE(s.wait([&] { return count_lines(s.shell(), "poweroff") == 1; }));
    EXPECT_GE((s.since_start() - asked).count(), 900) << "the spinner runs first";
    const char *steps[] = {"rmmod /system/lib/modules/8723ds.ko", "/etc/init.d/S50usbdevice stop", "poweroff"};
    auto shell = s.shell();
    for (const char *step : steps)
        EXPECT_EQ(count_lines(shell, step), 1u) << step;
    EXPECT_TRUE(s.wait([&] { return count_lines(s.shell(), "./oem/stop_power.sh") == 1; }));
    EXPECT_TRUE(std::regex_search(s.file("/cfg/ini/config.ini"), std::regex("ini_zoom\\s*=\\s*2")));
    // The device is off: the program ends through its stop path, which repeats nothing, says so in
    // one line and ends with status 0.
    int status = s.wait_exit(60s);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(test_count_of(s.console(), "vr_app: powered off"), 1u) << s.console();
    EXPECT_NE(s.log().find("all_module_stop: already stopping"), std::string::npos);
    EXPECT_NE(s.log().find("app stop"), std::string::npos);
    shell = s.shell();
    for (const char *step : steps)
        EXPECT_EQ(count_lines(shell, step), 1u) << step;
    // The stop sequence ends with "poweroff"; what the program's end stops after it (the network
    // services' script, as at Ctrl-C) repeats none of its steps.
    auto off = std::find(shell.begin(), shell.end(), "poweroff");
    ASSERT_NE(off, shell.end());
    EXPECT_LT(std::find(shell.begin(), shell.end(), "rmmod /system/lib/modules/8723ds.ko"),
              std::find(shell.begin(), shell.end(), "/etc/init.d/S50usbdevice stop"));
    EXPECT_LT(std::find(shell.begin(), shell.end(), "/etc/init.d/S50usbdevice stop"), off);
}

// The clone's README: the first README.md up from the test program's folder (the tree builds
// inside the clone).
static std::string readme_path()
{
    std::error_code ec;
    for (fs::path dir = fs::read_symlink("/proc/self/exe", ec).parent_path(); !dir.empty() && dir != dir.root_path();
         dir = dir.parent_path())
        if (fs::exists(dir / "README.md") && fs::exists(dir / "scripts" / "test.sh"))
            return (dir / "README.md").string();
    return "";
}

// The README's keys table tells the user what the power-off question does with each key: its
// POWER row's words, held against what the device does with those keys.
TEST(MainViewApp, PowerOffQuestionDoesWhatTheReadmeSays)
{
    std::string row;
    for (const auto &line : test_lines(test_read_file(readme_path())))
        if (line.rfind("| POWER |", 0) == 0)
            row = line;
    ASSERT_NE(row.find("MENU or POWER presses the focused button, yes at first: power off"), std::string::npos) << row;
    ASSERT_NE(row.find("POWER or MENU held: closed, nothing done"), std::string::npos) << row;

    Sight s("question");
    ASSERT_TRUE(s.ready());
    const std::string question = "text=\"Power off the device?\"";
    // POWER or MENU held: closed, nothing done.
    for (int key : {KEY_POWER, KEY_MENU}) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(s.hold(KEY_POWER, 500)) << s.log();
        ASSERT_TRUE(s.wait_tree(question, 30s)) << s.tree();
        const char *dev = key == KEY_POWER ? kPower : kNav;
        s.key_event(dev, key, 1);
        const bool closed = s.wait([&] { return s.tree().find(question) == std::string::npos; }, 30s);
        s.key_event(dev, key, 0);
        ASSERT_TRUE(closed) << s.tree();
        EXPECT_EQ(s.tree().find("spinner"), std::string::npos);
        EXPECT_EQ(count_lines(s.shell(), "poweroff"), 0u);
    }
    // POWER pressed: the focused yes button, so the device powers off (MENU does the same, above).
    ASSERT_TRUE(s.hold(KEY_POWER, 500)) << s.log();
    ASSERT_TRUE(s.wait_tree(question, 30s)) << s.tree();
    s.press(KEY_POWER, false);
    ASSERT_TRUE(s.wait_tree("spinner", 30s)) << s.tree();
    EXPECT_TRUE(s.wait([&] { return count_lines(s.shell(), "poweroff") == 1; }, 30s));
    int status = s.wait_exit(60s);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(MainViewApp, BatteryPicturesFollowTheReadingsAndTheCharger)
{
    Sight s("battery");
    ASSERT_TRUE(s.ready());
    const std::string volt = "/sys/class/power_supply/rk-bat/voltage_now";
    const std::string chg = "/sys/class/gpio/gpio18/value";
    const struct {
        const char *uv;
        const char *picture;
    } grades[] = {{"3500000\n", "battery_2.png"}, {"3300000\n", "battery_1.png"}, {"3700000\n", "battery_3.png"},
                  {"4351000\n", "battery_3.png"}, {"3900000\n", "battery_4.png"}};
    for (const auto &g : grades) {
        s.write_in_place(volt, g.uv);
        EXPECT_TRUE(s.wait_tree(std::string("ui_Q/") + g.picture, 10s)) << g.uv;
    }
    s.write_in_place(chg, "1\n");
    EXPECT_TRUE(s.wait_tree("ui_Q/battery_charge.png", 10s));
    s.write_in_place(chg, "0\n");
    EXPECT_TRUE(s.wait_tree("ui_Q/battery_loading.png", 10s));
    EXPECT_TRUE(s.wait_tree("ui_Q/battery_4.png", 20s)) << "the grade comes back after the settling ticks";
}

TEST(MainViewApp, LowBatteryCountsDownToPowerOff)
{
    Sight s("lowbat");
    ASSERT_TRUE(s.ready());
    s.write_in_place("/sys/class/power_supply/rk-bat/voltage_now", "3100000\n");
    ASSERT_TRUE(s.wait_tree("text=\"Battery low, power off in", 40s));
    EXPECT_TRUE(s.wait([&] { return count_lines(s.shell(), "poweroff") == 1; }, 60s));
    int status = s.wait_exit(60s);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(MainViewApp, ChargerDuringTheCountdownClosesIt)
{
    Sight s("lowbatcharge");
    ASSERT_TRUE(s.ready());
    s.write_in_place("/sys/class/power_supply/rk-bat/voltage_now", "3100000\n");
    ASSERT_TRUE(s.wait_tree("text=\"Battery low, power off in", 40s));
    s.write_in_place("/sys/class/gpio/gpio18/value", "1\n");
    ASSERT_TRUE(s.wait([&] { return s.tree().find("Battery low") == std::string::npos; }, 10s));
    // Nothing happens at the time the countdown would have ended: there is no event to wait
    // for, so the test waits past that time.
    std::this_thread::sleep_for(25s);
    EXPECT_EQ(count_lines(s.shell(), "poweroff"), 0u);
    EXPECT_TRUE(s.wait_tree("ui_Q/battery_charge.png", 30s));
}

TEST(MainViewApp, ComputerOnTheLinkTakesTheStorageAndUnpluggingMountsIt)
{
    Sight s("usb");
    ASSERT_TRUE(s.ready());
    ASSERT_TRUE(s.wait([&] { return s.file("/proc/mounts").find("/mnt/ums") != std::string::npos; }));
    const std::string cable = "/sys/devices/platform/ff4c0000.usb2-phy/extcon/extcon0/cable.0/state";
    const std::string gadget = "/sys/class/android_usb/android0/state";
    s.write(gadget, "DISCONNECTED\n");
    s.write_in_place(gadget, "CONFIGURED  \n");
    s.write_in_place(cable, "1\n");
    ASSERT_TRUE(s.wait([&] { return count_lines(s.shell(), "umount /mnt/ums") == 1; }));
    auto shell = s.shell();
    auto umount = std::find(shell.begin(), shell.end(), "umount /mnt/ums");
    EXPECT_NE(std::find(shell.begin(), umount, "sync"), umount) << "synced before the release";
    EXPECT_TRUE(s.wait_tree("obj x=1148 y=0 w=292 h=50", 10s)) << s.tree();
    EXPECT_TRUE(s.wait_tree("ui_Q/index_icon_usb.png"));
    EXPECT_EQ(s.file("/proc/mounts").find("/mnt/ums"), std::string::npos);

    s.write_in_place(cable, "0\n");
    s.write_in_place(gadget, "DISCONNECTED\n");
    ASSERT_TRUE(s.wait([&] { return s.file("/proc/mounts").find("/mnt/ums") != std::string::npos; }))
        << s.file("/sim/shell.log") << s.log();
    EXPECT_TRUE(s.wait_tree("obj x=1248 y=0 w=192 h=50", 10s));
}

TEST(MainViewApp, DisplayWatchdogRewritesTheSetUpOnceUntilChargeCompleteRises)
{
    Sight s("watchdog");
    ASSERT_TRUE(s.ready());
    // Start-up writes the set-up; the register cannot be read here, so the watchdog writes it once.
    const std::string setup = "i2cset -f -y 1 0x55 0x94 0xda";
    ASSERT_TRUE(s.wait([&] { return count_lines(s.shell(), setup) == 2; }));
    ASSERT_TRUE(s.wait_log("Pixel at", 10s));
    std::this_thread::sleep_for(2s); // several ticks
    EXPECT_EQ(count_lines(s.shell(), setup), 2u);
    s.write_in_place("/sys/class/gpio/gpio52/value", "1\n");
    std::this_thread::sleep_for(1500ms); // the tick sees the input up
    s.write_in_place("/sys/class/gpio/gpio52/value", "0\n");
    EXPECT_TRUE(s.wait([&] { return count_lines(s.shell(), setup) == 3; }));
}

TEST(MainViewApp, UpdateResultIsShownAndAStaleUpdateImageGoes)
{
    Sight s("update", [](const std::string &root) {
        test_write_file(root + "/userdata/update_rst.txt", "Update done");
        test_write_file(root + "/userdata/update.img", "THE IMAGE THE ENGINE TOOK");
    });
    ASSERT_TRUE(s.wait_tree("text=\"Update done\"", kBoot));
    ASSERT_TRUE(s.wait([&] { return !fs::exists(s.root() + "/userdata/update_rst.txt"); }, 30s));
    // Its copy in "/userdata" is spent with it.
    EXPECT_TRUE(s.wait([&] { return !fs::exists(s.root() + "/userdata/update.img"); }, 30s));
    EXPECT_TRUE(s.wait([&] { return s.tree().find("Update done") == std::string::npos; }, 15s));
    s.write("/mnt/ums/update.img", "stale");
    EXPECT_TRUE(s.wait([&] { return !fs::exists(s.root() + "/mnt/ums/update.img"); }, 30s));
    EXPECT_EQ(count_lines(s.shell(), "rm /mnt/ums/update.img"), 1u);
}

namespace {

// The keys the main screen's handler took, in order, from the log.
std::vector<int> handled_keys(const std::string &log)
{
    static const std::regex line("main_view_main_event_handler:key (\\d+)");
    std::vector<int> keys;
    for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it)
        keys.push_back(std::stoi((*it)[1]));
    return keys;
}

std::string key_list(const std::vector<int> &keys)
{
    std::string out;
    for (int k : keys)
        out += std::to_string(k) + " ";
    return out;
}

// A tap as a hand makes it: down, held for hold, up, as two writes to the key device.
void tap(const Sight &s, int code, std::chrono::milliseconds hold)
{
    const char *dev = code == KEY_POWER ? kPower : kNav;
    s.key_event(dev, code, 1);
    std::this_thread::sleep_for(hold);
    s.key_event(dev, code, 0);
}

} // namespace

// Keys written to the key device faster than the main loop reads them: each reaches the main
// screen's handler once, as the key pressed, in the order pressed.
TEST(MainViewApp, KeyBurstsReachTheHandlerOnceEachInOrder)
{
    Sight s("bursts");
    ASSERT_TRUE(s.ready());
    const size_t before = handled_keys(s.log()).size();
    std::vector<int> expected;
    auto arrived = [&] {
        return s.wait([&] { return handled_keys(s.log()).size() >= before + expected.size(); }, 90s);
    };
    auto check = [&](const char *phase) {
        ASSERT_TRUE(arrived()) << phase << ": " << key_list(handled_keys(s.log()));
        auto keys = handled_keys(s.log());
        keys.erase(keys.begin(), keys.begin() + static_cast<long>(before));
        ASSERT_EQ(key_list(keys), key_list(expected)) << phase;
    };
    auto lvgl_key = [](int code) { return code == KEY_UP ? 17 : code == KEY_DOWN ? 18 : code == KEY_RIGHT ? 19 : 139; };

    // 40 taps of mixed keys, 12 a second, each held for 40% of its period.
    const int mixed[] = {KEY_UP, KEY_MENU, KEY_RIGHT, KEY_DOWN, KEY_MENU, KEY_UP, KEY_DOWN, KEY_RIGHT};
    for (int i = 0; i < 40; i++) {
        int code = mixed[(i * 3 + i / 8) % 8];
        tap(s, code, 33ms);
        std::this_thread::sleep_for(50ms);
        expected.push_back(lvgl_key(code));
    }
    check("40 taps at 12 a second");

    // Pairs of taps 2 ms apart, of one key and of two.
    const int pairs[][2] = {{KEY_MENU, KEY_MENU}, {KEY_UP, KEY_DOWN}, {KEY_RIGHT, KEY_MENU}, {KEY_DOWN, KEY_DOWN},
                            {KEY_MENU, KEY_UP}};
    for (const auto &p : pairs) {
        tap(s, p[0], 30ms);
        std::this_thread::sleep_for(2ms);
        tap(s, p[1], 30ms);
        std::this_thread::sleep_for(150ms);
        expected.push_back(lvgl_key(p[0]));
        expected.push_back(lvgl_key(p[1]));
    }
    check("pairs 2 ms apart");

    // MENU for the on-screen display, and 1 ms later RIGHT for the palette: both, in that order.
    for (int i = 0; i < 5; i++) {
        tap(s, KEY_MENU, 30ms);
        std::this_thread::sleep_for(1ms);
        tap(s, KEY_RIGHT, 30ms);
        std::this_thread::sleep_for(150ms);
        expected.push_back(139);
        expected.push_back(19);
    }
    check("MENU then RIGHT 1 ms later");

    // A long press between taps: its long code once, the taps around it as themselves.
    tap(s, KEY_DOWN, 30ms);
    std::this_thread::sleep_for(2ms);
    expected.push_back(18);
    expected.push_back(501);
    ASSERT_TRUE(s.hold(KEY_UP, 501));
    tap(s, KEY_MENU, 30ms);
    expected.push_back(139);
    check("a long press between taps");
}

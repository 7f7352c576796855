// The settings as a user meets them: vr_app and ircore_sim on a root of the test, keys through
// the key devices; what happens is read from the core's frame log, the screen tree, the picture,
// the log and the configuration file.
#include <gtest/gtest.h>
#include <linux/input.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_png.h"
#include "support/test_process.h"
#include "support/test_root.h"
#include "support/test_temp.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char *kNav = "/dev/input/by-path/platform-adc-keys-event";
constexpr auto kBoot = 30s;

size_t count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

class Device {
public:
    Device(const std::string &name, const std::vector<std::string> &sim_args = {},
           const std::function<void(const std::string &)> &prepare = {})
    {
        root_ = test_temp_dir("vr_settings_" + name) + "/root";
        EXPECT_EQ(test_sh(test_bin("vr_mkroot") + " " + root_ + " >/dev/null"), 0);
        if (prepare)
            prepare(root_);
        std::vector<std::string> argv = {test_bin("ircore_sim"), "--root", root_};
        argv.insert(argv.end(), sim_args.begin(), sim_args.end());
        EXPECT_TRUE(sim_.start(argv, {"VR_ROOT=" + root_}, root_ + ".sim.out"));
        EXPECT_TRUE(test_wait_for(
            [this] {
                struct stat st;
                return stat((root_ + "/dev/ttyS1").c_str(), &st) == 0 && S_ISCHR(st.st_mode);
            },
            10s));
        EXPECT_TRUE(app_.start({test_bin("vr_app"), "nousb"}, {"VR_ROOT=" + root_, "VR_WINDOW"}, root_ + ".out"));
    }
    ~Device()
    {
        stop();
        if (sim_.pid > 0) {
            kill(sim_.pid, SIGTERM);
            sim_.wait_for(5s);
        }
        fs::remove_all(root_);
        fs::remove(root_ + ".out");
        fs::remove(root_ + ".sim.out");
    }
    int stop()
    {
        if (app_.pid <= 0)
            return 0;
        kill(app_.pid, SIGINT);
        return app_.wait_for(30s);
    }

    const std::string &root() const { return root_; }
    std::string file(const std::string &p) const { return test_read_file(root_ + p); }
    std::string tree() const { return file("/sim/ui-tree.txt"); }
    std::string log() const { return file("/var/log/vr_app.log"); }
    std::vector<std::string> frames() const { return test_lines(file("/sim/ircore_frames.log")); }
    bool wait(const std::function<bool()> &cond, std::chrono::milliseconds t = 20s) const
    {
        return test_wait_for(cond, t);
    }
    bool wait_log(const std::string &what, std::chrono::milliseconds t = 20s) const
    {
        return wait([&] { return log().find(what) != std::string::npos; }, t);
    }
    bool wait_tree(const std::string &what, std::chrono::milliseconds t = 20s) const
    {
        return wait([&] { return tree().find(what) != std::string::npos; }, t);
    }
    // The main screen takes keys: built, and the start-up settings have given the keys back.
    bool ready() const { return wait_log("g_close_app_logo_flag", kBoot) && wait_log("keys on", kBoot); }

    void key(int code, int value) const
    {
        int fd = open((root_ + kNav).c_str(), O_WRONLY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        input_event ev[2];
        memset(ev, 0, sizeof(ev));
        ev[0].type = EV_KEY;
        ev[0].code = static_cast<uint16_t>(code);
        ev[0].value = value;
        ev[1].type = EV_SYN;
        ASSERT_EQ(::write(fd, ev, sizeof(ev)), static_cast<ssize_t>(sizeof(ev)));
        close(fd);
    }
    void press(int code) const
    {
        size_t before = count_of(log(), ":key ");
        key(code, 1);
        std::this_thread::sleep_for(60ms);
        key(code, 0);
        wait([&] { return count_of(log(), ":key ") > before; }, 10s);
    }
    bool hold(int code, int held) const
    {
        const std::string line = ":key " + std::to_string(held) + "\n";
        size_t before = count_of(log(), line);
        key(code, 1);
        bool seen = wait([&] { return count_of(log(), line) > before; }, 30s);
        key(code, 0);
        return seen;
    }

private:
    std::string root_;
    TestProcess sim_, app_;
};

std::vector<uint8_t> bytes_of(const std::string &hex)
{
    std::vector<uint8_t> b;
    std::istringstream in(hex);
    std::string x;
    while (in >> x)
        b.push_back(static_cast<uint8_t>(std::stoul(x, nullptr, 16)));
    return b;
}

// A frame by its class and the start of its payload.
struct sig {
    const char *what;
    uint8_t cls;
    std::vector<uint8_t> payload;
    bool matches(const std::string &hex) const
    {
        auto b = bytes_of(hex);
        return b.size() >= 8 + payload.size() && b[1] == cls && std::equal(payload.begin(), payload.end(), b.begin() + 8);
    }
};

int find_frame(const std::vector<std::string> &frames, const sig &s, size_t from = 0)
{
    for (size_t i = from; i < frames.size(); i++)
        if (s.matches(frames[i]))
            return static_cast<int>(i);
    return -1;
}

bool config_has(const Device &d, const std::string &key, int value)
{
    return std::regex_search(d.file("/cfg/ini/config.ini"),
                             std::regex(key + "\\s*=\\s*" + std::to_string(value) + "\\s*\n"));
}

// The user configuration: the factory copy with some keys of section "setting" changed.
void set_config(const std::string &root, const std::vector<std::pair<std::string, int>> &values)
{
    std::string path = root + "/cfg/ini/config.ini";
    std::string text = test_read_file(root + "/oem/qox_res/ini/config.ini");
    for (const auto &[key, value] : values) {
        std::regex line("(^|\n)" + key + "\\s*=\\s*-?\\d+");
        ASSERT_TRUE(std::regex_search(text, line)) << key;
        text = std::regex_replace(text, line, "$1" + key + " = " + std::to_string(value));
    }
    test_write_file(path, text);
}

} // namespace

TEST(SettingsApp, MainScreenKeysStepZoomBrightnessPaletteAndPictureInPictureAndAreSaved)
{
    Device d("keys");
    ASSERT_TRUE(d.ready());
    // UP: the zoom label (a zoom still running refuses the next step, so press until taken).
    bool zoomed = false;
    for (int i = 0; i < 5 && !zoomed; i++) {
        d.press(KEY_UP);
        zoomed = d.wait_tree("text=\"2x\"", 3s);
    }
    ASSERT_TRUE(zoomed) << d.tree();
    // DOWN without a laser: display brightness 5 to 6.
    d.press(KEY_DOWN);
    EXPECT_TRUE(d.wait_log("set_tarquen_lcd_brightness:level 6"));
    // RIGHT: palette 1 to 2, the core's palette frame.
    size_t frames_before = d.frames().size();
    d.press(KEY_RIGHT);
    const sig palette2{"palette 2", 0x11, {0x02, 0x01, 0x01}};
    EXPECT_TRUE(d.wait([&] { return find_frame(d.frames(), palette2, frames_before) >= 0; }));
    // The palette popup's strip on the screen: black hot runs from white to black.
    TestPicture pic;
    EXPECT_TRUE(d.wait(
        [&] {
            return test_read_png(d.root() + "/sim/screen.png", &pic) && pic.w == 1440 && pic.grey(500, 99) > 220 &&
                   pic.grey(940, 99) < 40;
        },
        10s));
    EXPECT_TRUE(d.wait_tree("text=\"Black hot\""));
    // UP held: picture-in-picture on, its icon shown.
    ASSERT_TRUE(d.hold(KEY_UP, 501));
    EXPECT_TRUE(d.wait_log("ini_file_write key:INI_PIP[1]"));

    // The palette popup's colours on the screen: the picture shows the palette strip.

    EXPECT_NE(d.stop(), -1);
    EXPECT_TRUE(config_has(d, "ini_zoom", 2));
    EXPECT_TRUE(config_has(d, "ini_brightness", 6));
    EXPECT_TRUE(config_has(d, "ini_palette", 2));
    EXPECT_TRUE(config_has(d, "ini_pip", 1));
}

TEST(SettingsApp, StartUpSendsTheStoredSettingsInThePartsOrder)
{
    Device d("startup", {}, [](const std::string &root) {
        set_config(root, {{"ini_palette", 5},
                          {"ini_scene_mode", 3},
                          {"ini_shutter", 2},
                          {"ini_hostpot", 1},
                          {"ini_image_brightness", 8},
                          {"ini_image_contrast", 4}});
    });
    ASSERT_TRUE(d.ready());
    const sig order[] = {
        {"palette 5", 0x11, {0x02, 0x01, 0x05}},
        {"hot spot on", 0x10, {0x02, 0x01, 0x01}},
        {"jungle detail mode", 0x24, {0x02, 0x04, 0x01}},
        {"jungle detail level 10", 0x24, {0x02, 0x03, 20}},
        {"jungle denoise 2", 0x24, {0x02, 0x05, 0x02}},
        {"cover closed", 0x4A, {0x00}},
        {"shutter state 0", 0x24, {0x03, 0x03, 0x04}},
        {"image brightness 8", 0x24, {0x02, 0x00, 48}},
        {"image contrast 4", 0x24, {0x02, 0x01, 24}},
        {"cover open", 0x4A, {0x01}},
    };
    auto frames = d.frames();
    size_t at = 0;
    for (const auto &s : order) {
        int i = find_frame(frames, s, at);
        ASSERT_GE(i, 0) << s.what << " missing or out of order";
        at = static_cast<size_t>(i) + 1;
    }
    // The keys were off while the worker ended its run: nothing pressed then reached the screen.
    std::string log = d.log();
    size_t off = log.find("keys off"), on = log.find("keys on");
    ASSERT_NE(off, std::string::npos);
    ASSERT_LT(off, on);
    EXPECT_EQ(log.substr(off, on - off).find(":key "), std::string::npos);
}

TEST(SettingsApp, FreshRootEndsWithTheFirstConfigurationOfGroupA)
{
    Device d("fresh");
    ASSERT_TRUE(d.ready());
    EXPECT_TRUE(d.wait_tree("text=\"A1-", 10s)) << d.tree();
    EXPECT_TRUE(d.wait([&] {
        return std::regex_search(d.file("/cfg/ini/config.ini"),
                                 std::regex("\\[div_group_a\\][^\\[]*ini_div_cfg_num\\s*=\\s*1"));
    }));
}

TEST(SettingsApp, CoreOfMakerTwoAt384Is_VR_K11)
{
    Device d("maker", {"--maker", "0x00,0x02", "--size", "384x288"});
    ASSERT_TRUE(d.ready());
    EXPECT_TRUE(d.wait_log("current_info.irModel:VR-K11,w:384,h:288")) << d.log();
}

// The detector parameter screen and the ranging frame-box screen as a user meets them: vr_app
// over ircore_sim (and laser_sim for the ranging frame), keys through the key devices, and what
// the tree, the logs, the core's frames, the shell log and the fixed configuration show.
#include "settings/settings_device.h"

using namespace settings_app;
using namespace std::chrono_literals;

namespace {

constexpr int kAdvanced = 19;
constexpr const char *kFixedFactory = "/oem/qox_res/ini/config_ranging_fixed.ini";
constexpr const char *kFixedCopy = "cp /oem/qox_res/ini/config_ranging_fixed.ini /cfg/ini/";

std::string line_with(const std::string &tree, const std::string &what)
{
    for (const auto &line : test_lines(tree))
        if (line.find(what) != std::string::npos)
            return line;
    return "";
}

bool has_text(const Device &d, const std::string &text)
{
    return d.tree().find("text=\"" + text + "\"") != std::string::npos;
}

bool wait_text(const Device &d, const std::string &text, std::chrono::milliseconds t = 20s)
{
    return d.wait([&] { return has_text(d, text); }, t);
}

// Presses the key until its effect shows; a press the loaded machine lost is made again.
bool step(const Device &d, int key, const std::function<bool()> &seen)
{
    for (int attempt = 0; attempt < 3; attempt++) {
        d.press(key);
        if (d.wait(seen, 5s))
            return true;
    }
    return false;
}

size_t shell_count(const Device &d, const std::string &start)
{
    auto lines = test_lines(d.file("/sim/shell.log"));
    return static_cast<size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string &l) { return l.rfind(start, 0) == 0; }));
}

int fixed_value(const Device &d, const std::string &key)
{
    std::smatch m;
    std::string text = d.file(kFixedFactory);
    if (!std::regex_search(text, m, std::regex(key + "\\s*=\\s*(-?\\d+)")))
        return -9999;
    return std::stoi(m[1]);
}

// The top edge of the main screen's ranging frame (the 136 x 136 box holding the target), or
// -9999 while it is not in the tree.
int main_frame_y(const Device &d)
{
    auto lines = test_lines(d.tree());
    for (size_t i = 0; i + 1 < lines.size(); i++) {
        if (lines[i].find(" w=136 h=136 ") == std::string::npos ||
            lines[i + 1].find("laser_target") == std::string::npos)
            continue;
        std::smatch m;
        if (std::regex_search(lines[i], m, std::regex(" y=(-?\\d+) ")))
            return std::stoi(m[1]);
    }
    return -9999;
}

// Y and X as the frame box shows them: the texts of the labels after "Y" and "X".
std::string frame_value(const Device &d, const char *axis)
{
    auto lines = test_lines(d.tree());
    for (size_t i = 0; i < lines.size(); i++) {
        if (lines[i].find(std::string("text=\"") + axis + "\"") == std::string::npos)
            continue;
        for (size_t j = i + 1; j < lines.size() && j < i + 6; j++) {
            std::smatch m;
            if (lines[j].find("label ") != std::string::npos &&
                std::regex_search(lines[j], m, std::regex("text=\"(-?\\d+)\"")))
                return m[1];
        }
    }
    return "";
}

// The advanced settings with the laser: the ranging row is the fourth row taking keys.
void open_calibration_frame_box(const Device &d)
{
    d.open_entry(kAdvanced);
    ASSERT_TRUE(wait_text(d, "Ranging frame")) << d.tree();
    for (int i = 0; i < 3; i++)
        ASSERT_TRUE(d.press_seen(KEY_DOWN)) << d.key_lines();
    ASSERT_TRUE(step(d, KEY_MENU, [&] { return has_text(d, "测距框调整"); })) << d.tree();
    ASSERT_TRUE(d.wait([&] { return frame_value(d, "Y") == "0"; })) << d.tree();
}

} // namespace

// ---------------------------------------------------------------- frame box, calibration form

TEST(FrameBoxApp, CalibrationFormMovesTheMainFrameAndStoresTheOffsetWhenLeft)
{
    Device d("framebox", {}, {}, SIMS_LASER);
    open_calibration_frame_box(d);
    int frame_y = main_frame_y(d);
    ASSERT_NE(frame_y, -9999) << d.tree();
    EXPECT_EQ(d.tree().find("line "), std::string::npos) << "the outline is the factory form's\n" << d.tree();
    size_t copies = shell_count(d, kFixedCopy);

    for (const char *shown : {"1", "2", "3"})
        ASSERT_TRUE(step(d, KEY_UP, [&] { return frame_value(d, "Y") == shown; })) << d.tree();
    EXPECT_TRUE(d.wait([&] { return main_frame_y(d) == frame_y - 3; })) << frame_y << "\n" << d.tree();
    ASSERT_TRUE(step(d, KEY_RIGHT, [&] { return frame_value(d, "X") == "1"; })) << d.tree();
    ASSERT_TRUE(step(d, KEY_LEFT, [&] { return frame_value(d, "X") == "0"; })) << d.tree();
    // Nothing is stored before the screen is left.
    EXPECT_EQ(shell_count(d, kFixedCopy), copies);
    EXPECT_EQ(fixed_value(d, "ini_ranging_y_fixed"), 0);

    ASSERT_TRUE(step(d, KEY_POWER, [&] { return !has_text(d, "测距框调整"); })) << d.tree();
    EXPECT_TRUE(d.wait([&] { return fixed_value(d, "ini_ranging_y_fixed") == -3; })) << d.key_lines();
    EXPECT_EQ(fixed_value(d, "ini_ranging_x_fixed"), 0);
    EXPECT_TRUE(d.wait([&] { return shell_count(d, kFixedCopy) == copies + 1; })) << d.file("/sim/shell.log");
    EXPECT_TRUE(d.wait([&] {
        return std::regex_search(d.file("/cfg/ini/config_ranging_fixed.ini"),
                                 std::regex("ini_ranging_y_fixed\\s*=\\s*-3"));
    }));
    // The power key closed the screen and went no further: the advanced settings are still open
    // and take the keys (the tilt display switch on the first row).
    ASSERT_TRUE(has_text(d, "Ranging frame")) << d.tree();
    EXPECT_TRUE(d.wait_log("rect box closed: x 0 y -3"));
    for (int i = 0; i < 3; i++)
        ASSERT_TRUE(d.press_seen(KEY_UP)) << d.key_lines();
    ASSERT_TRUE(d.press_seen(KEY_RIGHT)) << d.key_lines();
    EXPECT_TRUE(d.wait([&] { return config_has(d, "ini_imu", 1); })) << d.key_lines();
}

TEST(FrameBoxApp, LeavingWithoutAChangeStillRewritesTheFixedConfiguration)
{
    Device d("framebox_same", {}, {}, SIMS_LASER);
    open_calibration_frame_box(d);
    size_t copies = shell_count(d, kFixedCopy);
    ASSERT_TRUE(step(d, KEY_POWER, [&] { return !has_text(d, "测距框调整"); })) << d.tree();
    EXPECT_TRUE(d.wait([&] { return shell_count(d, kFixedCopy) == copies + 1; })) << d.file("/sim/shell.log");
    EXPECT_EQ(fixed_value(d, "ini_ranging_y_fixed"), 0);
}

TEST(FrameBoxApp, WithoutALaserTheAdvancedSettingsHaveNoRangingRow)
{
    Device d("framebox_nolaser");
    d.open_entry(kAdvanced);
    ASSERT_TRUE(wait_text(d, "Configuration Backup")) << d.tree();
    EXPECT_FALSE(has_text(d, "Ranging frame")) << d.tree();
}

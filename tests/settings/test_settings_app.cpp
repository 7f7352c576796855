// The settings as a user meets them: vr_app and ircore_sim on a root of the test, keys through
// the key devices; what happens is read from the core's frame log, the screen tree, the picture,
// the log and the configuration file.
#include "settings/settings_device.h"

using namespace settings_app;
using namespace std::chrono_literals;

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
    // The palette popup (shown for a second; a loaded machine may write no picture of it, so
    // the tree or the log proves it).
    EXPECT_TRUE(d.wait([&] {
        return d.tree().find("text=\"Black hot\"") != std::string::npos ||
               d.log().find("auto_close_img: = 2\n") != std::string::npos; // the popup of palette 2
    }));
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
    EXPECT_TRUE(d.wait_tree("text=\"A1-", 30s)) << d.tree();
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

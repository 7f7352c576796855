// The general setup popup, the custom-scene editor and the hidden settings pad as a user meets
// them: vr_app over ircore_sim, the settings menu opened with a long MENU press, the keys
// through the key device, and what the tree, the logs and the configuration show.
#include "settings/settings_pad.h"

using namespace settings_app;
using namespace std::chrono_literals;

namespace {

constexpr int kSceneEntry = 2;
constexpr const char *kStringFile = "/oem/qox_res/string/string.txt";


size_t shell_count(const Device &d, const std::string &line)
{
    return count_of(d.file("/sim/shell.log"), line + "\n");
}

} // namespace

TEST(SetupPopupApp, ItemsShowTheStoredValuesAndEachKeyAppliesWrapsAndSaves)
{
    Device d("setup", {}, [](const std::string &root) {
        set_config(root, {{"ini_power_fun", 1}, {"ini_video_ui", 0}, {"ini_auto_poweroff_time", 0},
                          {"ini_video_time", 2}, {"ini_pip_direction", 5}});
        // A translation far longer than the roller's text buffer, before the last row.
        std::string strings = test_read_file(root + kStringFile);
        std::string longer;
        for (int i = 0; i < 150; i++)
            longer += "Ж";
        strings = std::regex_replace(strings, std::regex("\n121\t[^\n]*"),
                                     "\n121\t" + longer + "\t" + longer + "\t" + longer + "\t" + longer);
        test_write_file(root + kStringFile, strings);
    });
    open_setup(d);
    std::string tree = d.tree();
    EXPECT_NE(line_with(tree, "text=\"Freeze\" checked"), "") << tree;
    EXPECT_NE(line_with(tree, "text=\"Power off\" unchecked"), "") << tree;
    EXPECT_NE(line_with(tree, "text=\"Off\" checked"), "") << tree;
    EXPECT_NE(line_with(tree, "text=\"On\" unchecked"), "") << tree;
    EXPECT_NE(line_with(tree, "selected=\"Never\" index=0 options=5"), "") << tree;
    EXPECT_NE(line_with(tree, "selected=\"20\" index=2 options=4"), "") << tree;
    // Every row is there, the long one cut on a character boundary.
    EXPECT_NE(line_with(tree, "selected=\"Bottom right\" index=5 options=6"), "") << tree;
    EXPECT_EQ(line_with(tree, "Range units"), "") << "no laser, no unit item";

    // The focus starts on the power-key item; RIGHT and LEFT walk the items.
    struct key_step {
        int item;
        int key;
        const char *ini;
        int value;
        const char *tree;
    };
    const key_step steps[] = {
        {0, KEY_UP, "ini_power_fun", 0, "text=\"Power off\" checked"},
        {0, KEY_DOWN, "ini_power_fun", 1, "text=\"Freeze\" checked"},
        {1, KEY_DOWN, "ini_video_ui", 1, "text=\"On\" checked"},
        {2, KEY_UP, "ini_auto_poweroff_time", 4, "selected=\"30\" index=4"},
        {2, KEY_DOWN, "ini_auto_poweroff_time", 0, "selected=\"Never\" index=0"},
        {3, KEY_DOWN, "ini_video_time", 3, "selected=\"30\" index=3"},
        {3, KEY_DOWN, "ini_video_time", 0, "selected=\"5\" index=0"},
        {4, KEY_DOWN, "ini_pip_direction", 0, "selected=\"Top left\" index=0"},
        {4, KEY_UP, "ini_pip_direction", 5, "selected=\"Bottom right\" index=5"},
    };
    for (const key_step &s : steps) {
        SCOPED_TRACE(std::string(s.ini) + " " + std::to_string(s.value));
        item_go(d, s.item);
        EXPECT_TRUE(step(d, s.key, [&] { return config_has(d, s.ini, s.value); }))
            << d.file("/cfg/ini/config.ini");
        EXPECT_TRUE(d.wait_tree(s.tree)) << d.tree();
    }

    // A long MENU press closes the popup and its entry; the next one closes the menu.
    ASSERT_TRUE(d.hold(KEY_MENU, 505));
    EXPECT_TRUE(d.wait([&] { return line_with(d.tree(), "PIP position").empty(); })) << d.tree();
    ASSERT_TRUE(d.hold(KEY_MENU, 505));
    EXPECT_TRUE(d.wait_log("settings_stop"));
}

TEST(SetupPopupApp, WithALaserTheRangeUnitItemTogglesAndSaves)
{
    Device d("setup_laser", {}, {}, SIMS_LASER);
    ASSERT_TRUE(d.ready());
    ASSERT_TRUE(d.wait_log("is_laser_rang_module:1", 30s)) << d.log();
    open_setup(d);
    EXPECT_TRUE(d.wait_tree("text=\"Metres\" checked")) << d.tree();
    item_go(d, 5);
    EXPECT_TRUE(step(d, KEY_UP, [&] { return config_has(d, "ini_laser_units_type", 1); }));
    // The unit named is the unit the range readout computes: feet.
    EXPECT_TRUE(d.wait_tree("text=\"Feet\" checked")) << d.tree();
}

TEST(HiddenPadApp, TenMenuPressesInARowOpenThePadWhoseCodesRunAndPowerLeaves)
{
    // The code ends the program in the middle of its run, with its screens and timers alive.
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    Device d("pad");
    open_setup(d);
    item_go(d, 4); // the picture-in-picture item

    // Nine presses, then one on another item: the count starts again.
    menu_presses(d, 1, 9);
    item_go(d, 3);
    menu_count(d, 0);
    item_go(d, 4);
    menu_presses(d, 1, 9);
    EXPECT_FALSE(pad_open(d)) << d.tree();
    menu_count(d, 10);
    ASSERT_TRUE(d.wait([&] { return pad_open(d); })) << d.tree();

    // 1387 copies the log to the storage; the keys come back to the popup.
    const std::string copy = "cp -rf /oem/log /mnt/ums/";
    pad_type(d, "1387", true);
    EXPECT_TRUE(d.wait([&] { return shell_count(d, copy) == 1; })) << d.file("/sim/shell.log");
    EXPECT_TRUE(d.wait_log("password:1387"));
    EXPECT_TRUE(d.wait([&] { return !pad_open(d); })) << d.tree();
    EXPECT_TRUE(d.wait([&] { return line_with(d.tree(), "cp log").empty(); }, 30s)) << "the toast ends";

    // Typed again, then the power key: the pad closes and nothing runs.
    menu_presses(d, 1, 10);
    ASSERT_TRUE(d.wait([&] { return pad_open(d); })) << d.tree();
    pad_type(d, "1387", false);
    EXPECT_TRUE(d.wait_tree("text=\"1387\"")) << d.tree();
    ASSERT_TRUE(d.hold(KEY_MENU, 505));
    EXPECT_TRUE(pad_open(d)) << "a long MENU press leaves the pad open";
    EXPECT_TRUE(step(d, KEY_POWER, [&] { return !pad_open(d); })) << d.tree();
    EXPECT_EQ(shell_count(d, copy), 1u);

    // 2674 switches the core's detail mode on for the next start: saved, and the program ends.
    menu_presses(d, 1, 10);
    ASSERT_TRUE(d.wait([&] { return pad_open(d); })) << d.tree();
    pad_type(d, "2674", true);
    int status = d.wait_exit();
    std::string out = test_read_file(d.root() + ".out");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << out.substr(out.size() > 3000 ? out.size() - 3000 : 0);
    EXPECT_TRUE(config_has(d, "ini_ir_dde_switch", 1)) << d.file("/cfg/ini/config.ini");
    EXPECT_NE(d.log().find("prepare_app_exit"), std::string::npos);
}

TEST(CustomSceneApp, ButtonsSendModeLevelAndDenoiseAndCloseStores)
{
    Device d("scene", {}, [](const std::string &root) {
        set_config(root, {{"ini_scene_mode", 4}, {"ini_image_dde_mode", 1}, {"ini_image_dde_val", 1},
                          {"ini_image_denoising", 1}});
    });
    open_entry(d, kSceneEntry);
    ASSERT_TRUE(step(d, KEY_MENU, [&] { return d.tree().find("text=\"Custom\"") != std::string::npos; })) << d.tree();
    size_t before = d.frames().size();
    ASSERT_TRUE(step(d, KEY_MENU, [&] { return d.log().find("scene_mode_custom_env") != std::string::npos; }));
    ASSERT_TRUE(d.wait_tree("text=\"Detail mode\"")) << d.tree();
    // The first button took the focus while the editor was being built: ignored.
    EXPECT_TRUE(d.wait_log("unint"));

    auto image_item = [](uint8_t item, uint8_t v) { return sig{"image", 0x24, {0x02, item, v, 0x00}}; };
    struct key_step {
        int move; // RIGHT presses before the key
        int key;
        sig frame;
        const char *caption;
    };
    const key_step steps[] = {
        {0, KEY_UP, image_item(0x04, 3), "Detail mode"},          // mode 1 -> 0
        {1, KEY_UP, image_item(0x03, 12), "Detail enhancement"},  // level 1 -> 2: 6
        {0, KEY_UP, image_item(0x03, 20), "Detail enhancement"},  // level 3: 10
        {0, KEY_UP, image_item(0x03, 2), "Detail enhancement"},   // wraps to 0: 1
        {1, KEY_DOWN, image_item(0x05, 1), "Denoise"},            // denoise 1 -> 0: 1
        {0, KEY_DOWN, image_item(0x05, 15), "Denoise"},           // wraps to 5: 15
    };
    size_t from = before;
    for (const key_step &s : steps) {
        SCOPED_TRACE(s.caption);
        std::string caption = std::string("text=\"") + s.caption + "\"";
        if (s.move) {
            ASSERT_TRUE(step(d, KEY_RIGHT, [&] { return d.tree().find(caption) != std::string::npos; })) << d.tree();
        }
        ASSERT_TRUE(step(d, s.key, [&] { return find_frame(d.frames(), s.frame, from) >= 0; }))
            << d.frames().size();
        from = static_cast<size_t>(find_frame(d.frames(), s.frame, from)) + 1;
        EXPECT_TRUE(d.wait_tree(caption)) << d.tree();
    }

    // Closing saves; the keys are back in the sub box, and then in the carousel.
    ASSERT_TRUE(d.hold(KEY_MENU, 505));
    EXPECT_TRUE(d.wait([&] {
        return config_has(d, "ini_image_dde_mode", 0) && config_has(d, "ini_image_dde_val", 0) &&
               config_has(d, "ini_image_denoising", 5);
    })) << d.file("/cfg/ini/config.ini");
    EXPECT_TRUE(d.wait([&] { return line_with(d.tree(), "Detail mode").empty(); })) << d.tree();
    ASSERT_TRUE(d.hold(KEY_MENU, 505));
    ASSERT_TRUE(d.hold(KEY_MENU, 505));
    EXPECT_TRUE(d.wait_log("settings_stop"));
}

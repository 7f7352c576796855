// The settings menu as a user meets it: vr_app over ircore_sim, a long MENU press opens the
// carousel over the live picture, the arrows walk it, ENTER opens an entry's sub box or screen,
// and a long MENU press closes the sub box and then the menu, which saves the configuration.
#include "settings/settings_device.h"

using namespace settings_app;
using namespace std::chrono_literals;

namespace {

// The tree line of the carousel button showing that icon file, or "".
std::string icon_line(const std::string &tree, const std::string &icon)
{
    for (const auto &line : test_lines(tree))
        if (line.find(icon + "\"") != std::string::npos)
            return line;
    return "";
}

bool icon_shown(const Device &d, const std::string &icon)
{
    return icon_line(d.tree(), icon).find(" shown") != std::string::npos;
}

bool icon_hidden(const Device &d, const std::string &icon)
{
    return icon_line(d.tree(), icon).find(" hidden") != std::string::npos;
}

size_t buttons_in(const std::string &tree)
{
    return count_of(tree, "set_boxbg_01.png\"") + count_of(tree, "set_boxbg_02.png\"");
}

// The icon of the focused carousel button (its box shows the pressed picture), or "".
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

void open_menu(const Device &d)
{
    ASSERT_TRUE(d.ready());
    ASSERT_TRUE(d.hold(KEY_MENU, 505));
    ASSERT_TRUE(d.wait_log("settings_start"));
    ASSERT_TRUE(d.wait([&] { return focused_icon(d.tree()) == "Zeroing profile.png\""; })) << d.tree();
}

// Presses the key until cond holds: a key the reader drops on a loaded machine is pressed again.
bool press_until(const Device &d, int key, const std::function<bool()> &cond, int tries)
{
    for (int i = 0; i < tries; i++) {
        std::string before = focused_icon(d.tree());
        d.press(key);
        if (d.wait(cond, 2s))
            return true;
        // Wait for this step to land before the next one.
        d.wait([&] { return focused_icon(d.tree()) != before; }, 2s);
    }
    return cond();
}

// Moves the focus with the key until the button with that icon has it.
bool focus_on(const Device &d, int key, const std::string &icon)
{
    return press_until(d, key, [&] { return focused_icon(d.tree()) == icon + "\""; }, 25);
}

} // namespace

TEST(SettingsMenuApp, LongMenuOpensTwentyEntriesPagedBySevenAndEntriesOpenTheirScreens)
{
    Device d("menu");
    open_menu(d);
    std::string tree = d.tree();
    EXPECT_EQ(buttons_in(tree), 20u) << tree;
    EXPECT_EQ(icon_line(tree, "LRF.png"), "");
    // Page 0 shown, the others hidden.
    EXPECT_TRUE(icon_shown(d, "set_icon_shutter.png"));
    EXPECT_TRUE(icon_hidden(d, "set_icon_set.png"));
    EXPECT_TRUE(icon_hidden(d, "set_icon_hostpot.png"));

    // Button 6 to 7: page 1 shows, page 0 hides; the title follows the focus.
    ASSERT_TRUE(focus_on(d, KEY_DOWN, "set_icon_shutter.png"));
    EXPECT_TRUE(icon_hidden(d, "set_icon_set.png"));
    ASSERT_TRUE(focus_on(d, KEY_DOWN, "set_icon_set.png"));
    EXPECT_TRUE(d.wait([&] { return icon_shown(d, "set_icon_set.png") && icon_hidden(d, "set_icon_shutter.png"); }))
        << d.tree();
    // Entry 7 (general setup) opens its screen.
    ASSERT_TRUE(press_until(d, KEY_MENU, [&] { return d.tree().find("set_icon_next.png\"") != std::string::npos; }, 3))
        << d.tree();
    EXPECT_TRUE(d.wait_log("set_subSetting_next 7"));
    EXPECT_TRUE(d.wait_log("setup_event"));
    ASSERT_TRUE(d.hold(KEY_MENU, 505));
    EXPECT_TRUE(d.wait([&] { return d.tree().find("set_icon_next.png\"") == std::string::npos; })) << d.tree();

    // UP wraps from the first entry to the last (id 19): the literal titles of 19 and 17.
    ASSERT_TRUE(focus_on(d, KEY_UP, "Zeroing profile.png"));
    ASSERT_TRUE(focus_on(d, KEY_UP, "set_icon_smart_path.png"));
    EXPECT_TRUE(d.wait_tree("text=\"Advanced settings\"")) << d.tree();
    ASSERT_TRUE(focus_on(d, KEY_UP, "set_icon_cvbs.png"));
    EXPECT_TRUE(d.wait_tree("text=\"CVBS\"")) << d.tree();

    // Closing the menu: its objects and pictures go, the configuration is saved.
    fs::remove(d.root() + "/cfg/ini/config.ini");
    ASSERT_TRUE(d.hold(KEY_MENU, 505));
    EXPECT_TRUE(d.wait_log("settings_stop"));
    EXPECT_TRUE(d.wait([&] { return buttons_in(d.tree()) == 0; })) << d.tree();
    EXPECT_TRUE(config_has(d, "ini_palette", 1));
}

TEST(SettingsMenuApp, WithTheLaserFlagTheRangeFinderIsTheLastEntryOnThirdPage)
{
    Device d("laser", {}, {}, SIMS_LASER);
    ASSERT_TRUE(d.ready());
    // The module check runs a few seconds after the start and leaves the flag file.
    ASSERT_TRUE(d.wait_log("is_laser_rang_module:1", 30s)) << d.log();
    open_menu(d);
    EXPECT_EQ(buttons_in(d.tree()), 21u) << d.tree();
    EXPECT_TRUE(icon_hidden(d, "LRF.png"));
    ASSERT_TRUE(focus_on(d, KEY_UP, "LRF.png")); // wraps to the last entry, id 20
    EXPECT_TRUE(d.wait([&] { return icon_shown(d, "LRF.png") && icon_hidden(d, "Zeroing profile.png"); }))
        << d.tree();
}

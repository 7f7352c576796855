// The settings menu as a user meets it: vr_app over ircore_sim, a long MENU press opens the
// carousel over the live picture, the arrows walk it, ENTER opens an entry's sub box or screen,
// and a long MENU press closes the sub box and then the menu, which saves the configuration.
#include "div/ini_text.h"
#include "settings/settings_device.h"
#include "support/test_png.h"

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

// Presses the key until cond holds, one press at a time: each waits until a key handler took it
// (taken: as for Device::press) and the place it moved to (where) is drawn.
bool press_until(const Device &d, int key, const std::function<bool()> &cond, int tries,
                 const std::function<std::string()> &where, const std::string &taken = ":key ")
{
    for (int i = 0; i < tries && !cond(); i++) {
        std::string before = where();
        if (!d.press(key, taken) || !d.wait([&] { return cond() || where() != before; }, 30s))
            return false;
    }
    return cond();
}

// Moves the focus with the key until the button with that icon has it.
bool focus_on(const Device &d, int key, const std::string &icon)
{
    return press_until(d, key, [&] { return focused_icon(d.tree()) == icon + "\""; }, 25,
                       [&] { return focused_icon(d.tree()); });
}


// The first tree line holding what, or "".
std::string line_with(const std::string &tree, const std::string &what)
{
    for (const auto &line : test_lines(tree))
        if (line.find(what) != std::string::npos)
            return line;
    return "";
}

// The main screen's reticle picture and the aiming spot: their tree lines without the
// visibility, which the editor changes while it is open.
std::string reticle_line(const std::string &tree)
{
    return line_with(tree, "/div/icon_div_line_");
}

std::string place_of(const std::string &line)
{
    std::smatch m;
    return std::regex_search(line, m, std::regex("x=-?\\d+ y=-?\\d+")) ? m.str() : "<none>";
}

// The reticle type the main screen's reticle picture shows, or -1.
int reticle_type(const std::string &tree)
{
    std::smatch m;
    std::string line = reticle_line(tree);
    return std::regex_search(line, m, std::regex("icon_div_line_(\\d+)_")) ? std::stoi(m[1]) : -1;
}

// The title of the editor's focused row: the label after the row showing its pressed picture.
std::string focused_row(const std::string &tree)
{
    auto lines = test_lines(tree);
    for (size_t i = 0; i + 1 < lines.size(); i++)
        if (lines[i].find("imgbtn") != std::string::npos && lines[i].find("_s.png\"") != std::string::npos) {
            std::smatch m;
            return std::regex_search(lines[i + 1], m, std::regex("text=\"([^\"]*)\"")) ? m[1].str() : "";
        }
    return "";
}

bool clock_hidden(const std::string &tree)
{
    return std::regex_search(tree, std::regex("label [^\n]* hidden text=\"\\d{4}/\\d\\d/\\d\\d"));
}

std::string stored_div(const Device &d, const char *key)
{
    return ini_section(d.file("/cfg/ini/config.ini"), "div_a1")[key];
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
    d.press(KEY_MENU);
    ASSERT_TRUE(d.wait_tree("set_icon_next.png\"")) << d.tree();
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

TEST(SettingsMenuApp, ReticleEntryOpensTheEditorOverThePictureAndLeavingAsksWhetherToSave)
{
    const struct {
        bool yes;
        const char *name;
    } cases[] = {{true, "div_yes"}, {false, "div_no"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Device d(c.name, {}, [](const std::string &root) { set_config(root, {{"ini_div_mode_switch", 1}}); });
        ASSERT_TRUE(d.ready());
        ASSERT_TRUE(d.wait([&] { return reticle_type(d.tree()) == 1; })) << d.tree();
        const std::string main_tree = d.tree();
        const std::string aim = line_with(main_tree, "/div/index_icon_aim_");
        open_menu(d);
        ASSERT_TRUE(focus_on(d, KEY_DOWN, "set_icon_div_line.png"));

        // The editor's rows log each key they take.
        const std::string kEditorKey = "m_key ";
        // ENTER opens the editor over the live picture; the carousel, its title and the clock go.
        d.press(KEY_MENU);
        ASSERT_TRUE(d.wait([&] { return focused_row(d.tree()) == "Profile"; })) << d.tree();
        EXPECT_TRUE(d.wait_log("div_line_set_event_new Clicked"));
        std::string tree = d.tree();
        EXPECT_NE(tree.find("text=\"Reticle\""), std::string::npos) << tree;
        EXPECT_EQ(line_with(tree, "set_boxbg_01.png\" shown"), "") << tree;
        EXPECT_EQ(line_with(tree, "text=\"str_num\""), "");
        EXPECT_EQ(line_with(tree, "set_boxbg_02.png\" shown"), "") << tree;
        EXPECT_TRUE(clock_hidden(tree)) << tree;

        // The type: the main screen's reticle shows it at once.
        auto row = [&] { return focused_row(d.tree()); };
        ASSERT_TRUE(press_until(d, KEY_DOWN, [&] { return row() == "Type"; }, 12, row, kEditorKey)) << d.tree();
        ASSERT_TRUE(d.press(KEY_RIGHT, kEditorKey));
        ASSERT_TRUE(d.wait([&] { return reticle_type(d.tree()) > 1; })) << d.tree();
        const int type = reticle_type(d.tree());
        // The position, in edit mode on the X and Y row.
        ASSERT_TRUE(press_until(d, KEY_DOWN, [&] { return row() == "Y"; }, 12, row, kEditorKey)) << d.tree();
        d.press(KEY_MENU, kEditorKey);
        ASSERT_TRUE(d.wait_log("div_list_check 1"));
        const std::string at = place_of(reticle_line(main_tree));
        ASSERT_TRUE(d.press(KEY_RIGHT, kEditorKey));
        ASSERT_TRUE(d.wait_log("INI_DIV_X:")) << d.tree();

        // Leaving asks, with the configuration's name.
        test_write_file(d.root() + "/cfg/ini/config_ranging_fixed.ini", "");
        const size_t leaves = count_of(d.log(), "m_key 505\n");
        d.key(KEY_MENU, 1);
        EXPECT_TRUE(d.wait([&] { return count_of(d.log(), "m_key 505\n") > leaves; }, 30s));
        d.key(KEY_MENU, 0);
        ASSERT_TRUE(d.wait_tree("text=\"Reticle profile:A1\\nSave the changes?\"")) << d.tree();
        // The question's box logs no keys: what they do is awaited (keys are taken in order).
        if (!c.yes)
            d.press(KEY_RIGHT, "");
        d.press(KEY_MENU, "");
        ASSERT_TRUE(d.wait([&] { return d.tree().find("Save the changes?") == std::string::npos; })) << d.tree();

        // Back in the carousel, which takes the keys again.
        ASSERT_TRUE(d.wait([&] { return focused_icon(d.tree()) == "set_icon_div_line.png\""; })) << d.tree();
        EXPECT_TRUE(icon_shown(d, "set_icon_div_line.png")) << d.tree();
        EXPECT_TRUE(focus_on(d, KEY_DOWN, "set_icon_scene_standard.png")) << d.tree();
        if (c.yes) {
            EXPECT_TRUE(d.wait([&] { return stored_div(d, "ini_div_type") == std::to_string(type); }))
                << d.file("/cfg/ini/config.ini");
            EXPECT_NE(stored_div(d, "ini_div_x"), "0");
            EXPECT_TRUE(d.wait([&] { return d.file("/cfg/ini/config_ranging_fixed.ini").find("ini_bc_dis") !=
                                            std::string::npos; }))
                << "the fixed file is written again";
            EXPECT_EQ(reticle_type(d.tree()), type);
            EXPECT_NE(place_of(reticle_line(d.tree())), at) << "the reticle stays where it was moved";
        } else {
            // The stored configuration is back on the main screen.
            EXPECT_TRUE(d.wait([&] { return reticle_type(d.tree()) == 1; })) << d.tree();
            EXPECT_EQ(place_of(reticle_line(d.tree())), at) << d.tree();
            EXPECT_EQ(place_of(line_with(d.tree(), "/div/index_icon_aim_")), place_of(aim)) << d.tree();
        }

        // Closing the menu saves what the editor left and gives the main screen its clock back.
        ASSERT_TRUE(d.hold(KEY_MENU, 505));
        EXPECT_TRUE(d.wait([&] { return buttons_in(d.tree()) == 0 && !clock_hidden(d.tree()); })) << d.tree();
        EXPECT_TRUE(d.wait([&] { return stored_div(d, "ini_div_type") == (c.yes ? std::to_string(type) : "1"); }))
            << d.file("/cfg/ini/config.ini");
        if (!c.yes) {
            EXPECT_EQ(stored_div(d, "ini_div_x"), "0");
        }
    }
}

// The CVBS entry's switch: MENU opens its box and UP turns the analogue output on, which runs the
// switch's worker (the host has no adapter on its bus, so the output's start stops at the
// adapter) under a spinner that goes again.
TEST(SettingsMenuApp, CvbsSwitchRunsItsWorkerUnderItsSpinner)
{
    Device d("cvbs");
    open_menu(d);
    ASSERT_TRUE(focus_on(d, KEY_UP, "set_icon_cvbs.png"));
    // The switch's box takes the keys that follow MENU, in their order.
    ASSERT_TRUE(d.press_seen(KEY_MENU)) << d.key_lines();
    ASSERT_TRUE(d.press_seen(KEY_UP)) << d.key_lines();
    EXPECT_TRUE(d.wait_log("g_cvbs_out_state 1")) << d.log();
    EXPECT_TRUE(d.wait_log("cvbs_rkmedia_start", 60s)) << d.log();
    EXPECT_TRUE(d.wait_log("ms9123_init ret", 60s)) << d.log();
    EXPECT_TRUE(d.wait([&] { return d.tree().find("spinner ") == std::string::npos; }, 60s)) << d.tree();
}

namespace {

// A place of the screen that the analogue output shows too: its rectangle on the screen.
struct place {
    std::string name;
    int x, y, w, h;
};

// The interface's objects that draw (labels and pictures) and show: shown themselves and under
// shown parents, of some size, on the screen.
std::vector<place> drawn_places(const std::string &tree, int screen_w, int screen_h)
{
    static const std::regex object(R"(^( *)(\w+) x=(-?\d+) y=(-?\d+) w=(\d+) h=(\d+) (shown|hidden)(.*)$)");
    std::vector<place> out;
    std::vector<bool> hidden_at; // by depth: this object or one above it is hidden
    for (const auto &line : test_lines(tree)) {
        std::smatch m;
        if (!std::regex_match(line, m, object))
            continue;
        size_t depth = m[1].length() / 2;
        bool hidden = m[7] == "hidden" || (depth > 0 && depth - 1 < hidden_at.size() && hidden_at[depth - 1]);
        hidden_at.resize(depth + 1);
        hidden_at[depth] = hidden;
        const std::string type = m[2];
        // On the screen only: a picture partly off it is compared where it is on it.
        int x0 = std::max(0, std::stoi(m[3])), y0 = std::max(0, std::stoi(m[4]));
        int x1 = std::min(screen_w, std::stoi(m[3]) + std::stoi(m[5]));
        int y1 = std::min(screen_h, std::stoi(m[4]) + std::stoi(m[6]));
        int x = x0, y = y0, w = x1 - x0, h = y1 - y0;
        if (hidden || (type != "label" && type != "img") || w < 8 || h < 8 ||
            m[8].str().find("text=\"\"") != std::string::npos)
            continue;
        out.push_back({type + m[8].str().substr(0, 60), x, y, w, h});
    }
    return out;
}

// The mean of red, green and blue over a rectangle of the screen, in a picture of the screen
// scaled to pic's size.
double mean_grey(const TestPicture &pic, const place &p, int screen_w, int screen_h)
{
    const double sx = static_cast<double>(pic.w) / screen_w, sy = static_cast<double>(pic.h) / screen_h;
    const int x0 = static_cast<int>(p.x * sx), x1 = std::max(x0 + 1, static_cast<int>((p.x + p.w) * sx));
    const int y0 = static_cast<int>(p.y * sy), y1 = std::max(y0 + 1, static_cast<int>((p.y + p.h) * sy));
    double sum = 0;
    long n = 0;
    for (int y = y0; y < y1 && y < pic.h; y++)
        for (int x = x0; x < x1 && x < pic.w; x++, n++)
            sum += pic.grey(x, y);
    return n ? sum / n : 0;
}

} // namespace

// The screen and the analogue output (the picture the recording and the stream get too, less the
// logo) of one moment, over every place where they show the same thing: over the white scene the
// picture, the magnified window's above all, which the interface lets through; over the black
// scene every label and picture of the interface, the reticle and the frozen picture's marker
// among them. The two pictures are compared place by place (mean grey, the analogue output
// scaled to the screen) until they agree; a place that never agrees is named.
TEST(SettingsMenuApp, ScreenAndAnalogueOutputShowTheSamePlaces)
{
    setenv("VR_CVBS_ADAPTER", "1", 1);
    Device d("outputs", {"--scene", "white"},
             [](const std::string &root) { set_config(root, {{"ini_pip", 1}, {"ini_power_fun", 1}}); });
    unsetenv("VR_CVBS_ADAPTER");
    open_menu(d);
    ASSERT_TRUE(focus_on(d, KEY_UP, "set_icon_cvbs.png"));
    ASSERT_TRUE(d.press_seen(KEY_MENU)) << d.key_lines();
    ASSERT_TRUE(d.press_seen(KEY_UP)) << d.key_lines();
    // The adapter takes frames: the analogue output's picture comes.
    ASSERT_TRUE(d.wait([&] { return std::filesystem::exists(d.root() + "/sim/cvbs.png"); }, 60s)) << d.log();
    ASSERT_TRUE(d.wait([&] { return d.tree().find("spinner ") == std::string::npos; }, 60s)) << d.tree();
    // Long MENU presses close the switch's box and then the menu.
    for (int i = 0; i < 2 && d.log().find("settings_stop") == std::string::npos; i++)
        d.hold(KEY_MENU, 505);
    ASSERT_TRUE(d.wait_log("settings_stop", 30s)) << d.key_lines();

    constexpr int kW = 1440, kH = 1080;
    const std::regex pip(R"(obj x=(-?\d+) y=(-?\d+) w=454 h=342 shown)");
    std::string compared; // the places of the last comparison
    auto compare = [&](const std::function<std::vector<place>(const std::string &)> &places, std::string *differ) {
        return d.wait(
            [&] {
                const auto screen_shot = test_read_png_when_new(d.root() + "/sim/screen.png");
                const auto analogue_shot = test_read_png_when_new(d.root() + "/sim/cvbs.png");
                if (!screen_shot || !analogue_shot || screen_shot->w != kW || screen_shot->h != kH)
                    return false;
                const TestPicture &screen = *screen_shot, &analogue = *analogue_shot;
                differ->clear();
                compared.clear();
                for (const place &p : places(d.tree())) {
                    compared += p.name + "\n";
                    double a = mean_grey(screen, p, kW, kH), b = mean_grey(analogue, p, kW, kH);
                    if (std::abs(a - b) > 24)
                        *differ += p.name + " at " + std::to_string(p.x) + "," + std::to_string(p.y) + ": screen " +
                                   std::to_string(static_cast<int>(a)) + ", analogue output " +
                                   std::to_string(static_cast<int>(b)) + "\n";
                }
                return differ->empty();
            },
            30s);
    };

    // The white scene: the magnified window's picture.
    ASSERT_TRUE(d.wait([&] { return std::regex_search(d.tree(), pip); }, 30s)) << d.tree();
    std::string differ;
    EXPECT_TRUE(compare(
        [&](const std::string &tree) {
            std::smatch m;
            std::vector<place> out;
            if (std::regex_search(tree, m, pip))
                out.push_back({"picture-in-picture window", std::stoi(m[1]) + 6, std::max(0, std::stoi(m[2])) + 6, 442, 328});
            return out;
        },
        &differ))
        << differ;

    // The black scene, the picture frozen: every label and picture of the interface.
    d.core_signal(SIGUSR1);
    const place free_spot{"the picture", 100, 500, 40, 40};
    ASSERT_TRUE(d.wait(
        [&] {
            const auto screen = test_read_png_when_new(d.root() + "/sim/screen.png");
            const auto analogue = test_read_png_when_new(d.root() + "/sim/cvbs.png");
            return screen && analogue && screen->w == kW && mean_grey(*screen, free_spot, kW, kH) < 20 &&
                   mean_grey(*analogue, free_spot, kW, kH) < 20;
        },
        30s))
        << "the black scene shown on both";
    test_key_events(d.root() + "/dev/input/by-path/platform-gpio-keys-event", KEY_POWER, {1, 0});
    ASSERT_TRUE(d.wait_tree("icon_p_freeze.png\"")) << d.tree();
    EXPECT_TRUE(compare([&](const std::string &tree) { return drawn_places(tree, kW, kH); }, &differ)) << differ;
    // Among them the reticle, its copy in the window, the frozen picture's marker and texts.
    EXPECT_EQ(count_of(compared, "/div/icon_div_line_"), 2u) << compared;
    EXPECT_EQ(count_of(compared, "icon_p_freeze.png"), 1u) << compared;
    EXPECT_GE(count_of(compared, "label"), 3u) << compared;
}

// A new device taken out of its box: vr_app over ircore_sim on a fresh root (the factory
// configuration), every row a user can change reached by keys, stepped through every value it
// offers in both directions with its wrap-around, each value checked in the row's label and in
// one effect on the main screen or in the program's output, and the value the row is left at
// checked in config.ini. The rows are walked one after the other in one run: each starts from
// what the rows before it left, the first from the factory settings.
#include "div/ini_text.h"
#include "settings/settings_pad.h"
#include "support/test_png.h"
#include "support/test_private_ns.h"

#include <ctime>

using namespace settings_app;
using namespace std::chrono_literals;

namespace {

using probe = std::function<bool(const Device &)>;

// One value of a row: what its label shows, what config.ini holds for it, and one effect.
struct value {
    std::string label;
    std::string stored;
    probe effect;
};

// One row: its name, where its stored value lies, the keys that step it to the next and the
// previous value, its values in their order and the index of the one it starts from.
struct row {
    std::string name;
    std::string section;
    std::string key;
    int next;
    int prev;
    std::vector<value> values;
    size_t start = 0;
};

// ---------------------------------------------------------------- what the tree shows

std::string text_of(const std::string &line)
{
    std::smatch m;
    return std::regex_search(line, m, std::regex("text=\"([^\"]*)\"")) ? m[1].str() : "";
}

// An attribute of a tree line, quoted or not.
std::string attr(const std::string &line, const std::string &name)
{
    std::smatch m;
    if (!std::regex_search(line, m, std::regex(" " + name + "=(\"([^\"]*)\"|([^ ]*))")))
        return "";
    return m[2].matched ? m[2].str() : m[3].str();
}

int indent(const std::string &line)
{
    return static_cast<int>(line.find_first_not_of(' '));
}

// The lines under the first shown line holding what (its children, deeper indented).
std::vector<std::string> under(const std::string &tree, const std::string &what)
{
    auto lines = test_lines(tree);
    for (size_t i = 0; i < lines.size(); i++) {
        if (lines[i].find(what) == std::string::npos || lines[i].find(" shown") == std::string::npos)
            continue;
        std::vector<std::string> out;
        for (size_t j = i + 1; j < lines.size() && indent(lines[j]) > indent(lines[i]); j++)
            out.push_back(lines[j]);
        return out;
    }
    return {};
}

bool has_shown(const std::string &tree, const std::string &what)
{
    for (const auto &line : test_lines(tree))
        if (line.find(what) != std::string::npos && line.find(" shown") != std::string::npos)
            return true;
    return false;
}

std::string state_of(const Device &d, const std::string &key)
{
    for (const auto &line : test_lines(d.file("/sim/ircore.state")))
        if (line.rfind(key + "=", 0) == 0)
            return line.substr(key.size() + 1);
    return "";
}

probe core_is(const std::string &key, const std::string &v)
{
    return [=](const Device &d) { return state_of(d, key) == v; };
}

probe tree_has(const std::string &what)
{
    return [=](const Device &d) { return has_shown(d.tree(), what); };
}

// The last value the log gave after the text (up to a space, comma or line end), "" when none.
std::string last_logged(const Device &d, const std::string &before)
{
    std::string log = d.log();
    size_t at = log.rfind(before);
    if (at == std::string::npos)
        return "";
    at += before.size();
    return log.substr(at, log.find_first_of(" ,\n", at) - at);
}

probe logged(const std::string &before, const std::string &v)
{
    return [=](const Device &d) { return last_logged(d, before) == v; };
}

probe both(probe a, probe b)
{
    return [=](const Device &d) { return a(d) && b(d); };
}

// ---------------------------------------------------------------- the walk

using reader = std::function<std::string(const Device &)>;
// Presses one key of a row (a row may have to answer a question on its way).
using stepper = std::function<void(const Device &, int key)>;

void press_key(const Device &d, int key)
{
    d.press(key, "");
}

// Waits until the row shows the value: its label and its effect.
void expect_value(const Device &d, const row &r, const reader &shown, size_t i, const std::string &how)
{
    const value &v = r.values[i];
    bool ok = d.wait([&] { return shown(d) == v.label && (!v.effect || v.effect(d)); }, 30s);
    ASSERT_TRUE(ok) << r.name << " " << how << ": expected \"" << v.label << "\", shows \"" << shown(d)
                    << "\", effect " << (v.effect && v.effect(d) ? "seen" : "missing") << "\n"
                    << d.tree();
}

// Steps the row through all its values forward, back, and one forward again; returns the index
// it was left at.
size_t walk_row(const Device &d, const row &r, const reader &shown, const stepper &step = press_key)
{
    const size_t n = r.values.size();
    size_t at = r.start;
    expect_value(d, r, shown, at, "at the start");
    if (::testing::Test::HasFatalFailure())
        return at;
    auto go = [&](bool forward, size_t times) {
        for (size_t i = 0; i < times && !::testing::Test::HasFatalFailure(); i++) {
            step(d, forward ? r.next : r.prev);
            at = forward ? (at + 1) % n : (at + n - 1) % n;
            expect_value(d, r, shown, at, std::string(forward ? "next" : "previous") + " to " + std::to_string(at));
        }
    };
    go(true, n);
    go(false, n);
    go(true, 1);
    return at;
}

void expect_stored(const Device &d, const row &r, size_t at)
{
    const std::string want = r.values[at].stored;
    EXPECT_TRUE(d.wait([&] { return ini_section(d.file("/cfg/ini/config.ini"), r.section)[r.key] == want; }))
        << r.name << ": " << r.section << "." << r.key << " should be " << want << "\n"
        << d.file("/cfg/ini/config.ini");
}

// ---------------------------------------------------------------- settings menu

// The carousel's title line (kMenuTitle), "" while the menu is closed.
std::string menu_title(const Device &d)
{
    return text_of(line_with(d.tree(), kMenuTitle));
}

std::string pair_value(const std::vector<std::string> &lines);

// The open sub box: its value label, or "ON"/"OFF" for the half of the pair that is marked.
std::string sub_value(const Device &d)
{
    auto lines = under(d.tree(), "obj x=117 ");
    for (const auto &line : lines)
        if (line.find("label ") != std::string::npos && text_of(line) != "ON" && text_of(line) != "OFF")
            return text_of(line);
    return pair_value(lines);
}

// An ON/OFF pair among these lines: the marked half is the box of colour 47647A; ON is the
// upper half.
std::string pair_value(const std::vector<std::string> &lines)
{
    int marked_y = -1, on_y = -1;
    for (const auto &line : lines) {
        if (line.find("h=34") != std::string::npos && line.find("bg=47647A") != std::string::npos)
            marked_y = std::stoi(attr(line, "y"));
        if (text_of(line) == "ON")
            on_y = std::stoi(attr(line, "y"));
    }
    if (marked_y < 0 || on_y < 0)
        return "";
    return on_y >= marked_y && on_y < marked_y + 34 ? "ON" : "OFF";
}

// The focused button of the custom-scene editor: its number, or its ON/OFF pair.
std::string editor_value(const Device &d)
{
    auto lines = under(d.tree(), "obj x=223 ");
    for (size_t i = 0; i < lines.size(); i++) {
        if (lines[i].find("set_boxbg_02.png") == std::string::npos)
            continue;
        std::vector<std::string> button;
        for (size_t j = i + 1; j < lines.size() && indent(lines[j]) > indent(lines[i]); j++)
            button.push_back(lines[j]);
        for (const auto &l : button)
            if (l.find("label ") != std::string::npos && text_of(l) != "ON" && text_of(l) != "OFF")
                return text_of(l);
        return pair_value(button);
    }
    return "";
}

void open_menu(const Device &d)
{
    ASSERT_TRUE(d.hold(KEY_MENU, 505));
    ASSERT_TRUE(d.wait([&] { return menu_title(d) == "Zeroing profile"; })) << d.tree();
}

// Walks the carousel to the entry with that title.
void menu_to(const Device &d, const std::string &title)
{
    for (int i = 0; i < 25 && menu_title(d) != title; i++) {
        std::string before = menu_title(d);
        d.press(KEY_DOWN, "");
        ASSERT_TRUE(d.wait([&] { return menu_title(d) != before; })) << d.tree();
    }
    ASSERT_EQ(menu_title(d), title);
}

// The shutter row's spinner holds the keys while it turns.
void no_spinner(const Device &d)
{
    ASSERT_TRUE(d.wait([&] { return d.tree().find("spinner") == std::string::npos; }, 30s)) << d.tree();
}

void menu_step(const Device &d, int key)
{
    no_spinner(d);
    d.press(key, "");
}

std::vector<value> numbered(int from, int to, const std::function<probe(int)> &effect)
{
    std::vector<value> out;
    for (int v = from; v <= to; v++)
        out.push_back({std::to_string(v), std::to_string(v), effect(v)});
    return out;
}

std::vector<row> menu_rows()
{
    std::vector<row> rows;
    {
        row r{"Zeroing profile", "setting", "ini_div_group_cfg_num", KEY_DOWN, KEY_UP, {}};
        for (char c = 'A'; c <= 'F'; c++)
            r.values.push_back({std::string(1, c), std::to_string(int(c)),
                                [c](const Device &d) {
                                    return std::regex_search(d.tree(), std::regex(std::string("shown text=\"") + c +
                                                                                  "\\d-\\d+m\""));
                                }});
        rows.push_back(r);
    }
    {
        const char *scenes[] = {"standard", "city", "jungle", "custom"};
        rows.push_back({"Scene mode", "setting", "ini_scene_mode", KEY_UP, KEY_DOWN,
                        numbered(1, 4, [&](int v) { return tree_has(std::string("/icon_scene_") + scenes[v - 1] + ".png\""); })});
    }
    rows.push_back({"Display brightness", "setting", "ini_brightness", KEY_UP, KEY_DOWN,
                    numbered(1, 10, [](int v) { return logged("set_tarquen_lcd_brightness:level ", std::to_string(v)); }),
                    4});
    rows.push_back({"Image brightness", "setting", "ini_image_brightness", KEY_UP, KEY_DOWN,
                    numbered(1, 10, [](int v) { return core_is("brightness", std::to_string(6 * v)); }), 4});
    rows.push_back({"Image contrast", "setting", "ini_image_contrast", KEY_UP, KEY_DOWN,
                    numbered(1, 10, [](int v) { return core_is("contrast", std::to_string(6 * v)); }), 4});
    {
        const char *marks[] = {"M", "A", "S"};
        rows.push_back({"Shutter", "setting", "ini_shutter", KEY_UP, KEY_DOWN, numbered(1, 3, [&](int v) {
                            std::string mark = marks[v - 1];
                            return probe([mark](const Device &d) {
                                auto lines = under(d.tree(), "obj x=1001 ");
                                return lines.size() == 2 && text_of(lines[1]) == mark;
                            });
                        })});
    }
    rows.push_back({"Hot spot", "setting", "ini_hostpot", KEY_UP, KEY_DOWN,
                    {{"OFF", "0", core_is("hotspot", "0")}, {"ON", "1", core_is("hotspot", "1")}}});
    rows.push_back({"Picture in picture", "setting", "ini_pip", KEY_UP, KEY_DOWN,
                    {{"OFF", "0", [](const Device &d) { return !has_shown(d.tree(), "w=454 h=342"); }},
                     {"ON", "1", tree_has("w=454 h=342")}}});
    {
        const char *names[] = {"White hot", "Black hot", "Red hot", "Rainbow", "Iron", "Cool", "Infrared"};
        const char *core[] = {"0", "1", "2", "4", "5", "6", "7"};
        rows.push_back({"Palette", "setting", "ini_palette", KEY_UP, KEY_DOWN, numbered(1, 7, [&](int v) {
                            return both(core_is("palette", core[v - 1]),
                                        tree_has(std::string("text=\"") + names[v - 1] + "\""));
                        })});
    }
    return rows;
}

// ---------------------------------------------------------------- date and time

// The date as the main screen's clock shows it in each date format, for today.
std::string clock_date(int format)
{
    time_t now = time(nullptr);
    tm t;
    gmtime_r(&now, &t);
    char s[32];
    if (format == 0)
        snprintf(s, sizeof(s), "%04d/%02d/%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    else if (format == 1)
        snprintf(s, sizeof(s), "%02d/%02d/%04d", t.tm_mday, t.tm_mon + 1, t.tm_year + 1900);
    else
        snprintf(s, sizeof(s), "%02d/%02d/%04d", t.tm_mon + 1, t.tm_mday, t.tm_year + 1900);
    return s;
}

// The main screen's clock shows the date in that format (a day change while waiting is taken).
probe clock_shows(int format)
{
    return [format](const Device &d) {
        for (const auto &line : test_lines(d.tree()))
            if (line.find("label x=0 y=0 ") != std::string::npos && line.find(" shown") != std::string::npos &&
                text_of(line).rfind(clock_date(format), 0) == 0)
                return true;
        return false;
    };
}

std::string roller_selected(const Device &d)
{
    return attr(line_with(d.tree(), "roller "), "selected");
}

// ---------------------------------------------------------------- reticle screen

// The value a row of the reticle screen shows: its label, its swatch's colour, its switch; the
// first shown one under a shown title line of that text.
// With hidden set, the rows of the list not shown count too.
std::string reticle_value(const std::string &tree, const std::string &title, bool hidden = false)
{
    auto lines = test_lines(tree);
    const std::string shown = hidden ? "" : " shown";
    for (size_t i = 0; i < lines.size(); i++) {
        if (lines[i].find(shown + " text=\"" + title + "\"") == std::string::npos)
            continue;
        const int at = indent(lines[i]);
        for (size_t j = i + 1; j < lines.size() && indent(lines[j]) >= at; j++) {
            const std::string &l = lines[j];
            if (l.find(shown) == std::string::npos || (indent(l) == at && l.find("label ") != std::string::npos))
                continue;
            if (l.find("label ") != std::string::npos || l.find("spinbox ") != std::string::npos)
                return text_of(l);
            if (l.find("switch ") != std::string::npos)
                return l.find(" checked") != std::string::npos ? "on" : "off";
            if (l.find("w=45 h=45") != std::string::npos)
                return attr(l, "bg").substr(0, 6);
        }
    }
    return "";
}

// The ballistic list's value box (its row's title "Y" is the reticle list's position row's too).
constexpr const char *kValueBox = "w=150 h=55";

// The line after the first line holding what, or "".
std::string line_after(const std::string &tree, const std::string &what)
{
    auto lines = test_lines(tree);
    for (size_t i = 0; i + 1 < lines.size(); i++)
        if (lines[i].find(what) != std::string::npos)
            return lines[i + 1];
    return "";
}

// The title of the focused row of the reticle screen.
std::string reticle_focus(const Device &d)
{
    auto lines = test_lines(d.tree());
    for (size_t i = 0; i + 1 < lines.size(); i++)
        if (lines[i].find("imgbtn") != std::string::npos && lines[i].find("_s.png\"") != std::string::npos &&
            lines[i].find(" shown") != std::string::npos)
            return text_of(lines[i + 1]);
    return "";
}

void reticle_to(const Device &d, const std::string &title)
{
    for (int i = 0; i < 12 && reticle_focus(d) != title; i++) {
        std::string before = reticle_focus(d);
        d.press(KEY_DOWN, "m_key ");
        ASSERT_TRUE(d.wait([&] { return reticle_focus(d) != before; })) << d.tree();
    }
    ASSERT_EQ(reticle_focus(d), title) << d.tree();
}


// Pixels of exactly that colour in the screen's area of the first shown picture whose source
// holds what.
int pixels_of(const Device &d, const std::string &picture, uint32_t rgb)
{
    std::string line;
    for (const auto &l : test_lines(d.tree()))
        if (l.find(picture) != std::string::npos && l.find(" shown") != std::string::npos) {
            line = l;
            break;
        }
    const auto shot = line.empty() ? nullptr : test_read_png_when_new(d.root() + "/sim/screen.png");
    if (!shot)
        return 0;
    const TestPicture &pic = *shot;
    const int x0 = std::stoi(attr(line, "x")), y0 = std::stoi(attr(line, "y"));
    const int w = std::stoi(attr(line, "w")), h = std::stoi(attr(line, "h"));
    int n = 0;
    for (int y = std::max(0, y0); y < std::min(pic.h, y0 + h); y++)
        for (int x = std::max(0, x0); x < std::min(pic.w, x0 + w); x++)
            n += pic.rgb(x, y) == rgb;
    return n;
}

// The picture is drawn in that colour (a few of its pixels are of exactly it).
probe drawn_in(const std::string &picture, uint32_t rgb)
{
    return [=](const Device &d) { return pixels_of(d, picture, rgb) >= 8; };
}

constexpr uint32_t kColours[] = {0x00E3E3, 0xFFFFFF, 0x000000, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFA500};

std::string hex6(uint32_t rgb)
{
    char s[8];
    snprintf(s, sizeof(s), "%06X", rgb);
    return s;
}

std::vector<value> colours(const std::string &picture)
{
    std::vector<value> out;
    for (int v = 0; v <= 6; v++)
        out.push_back({hex6(kColours[v]), std::to_string(v), drawn_in(picture, kColours[v])});
    return out;
}

// Holds MENU until the screen takes it as the long press.
void leave(const Device &d)
{
    ASSERT_TRUE(d.hold(KEY_MENU, 505));
}

// Answers the open question: yes (the first button, focused) or no.
void answer(const Device &d, const std::string &question, bool yes)
{
    ASSERT_TRUE(d.wait([&] { return d.tree().find(question) != std::string::npos; })) << d.tree();
    if (!yes)
        d.press(KEY_RIGHT, "");
    d.press(KEY_MENU, "");
    ASSERT_TRUE(d.wait([&] { return d.tree().find(question) == std::string::npos; })) << d.tree();
}

// ---------------------------------------------------------------- general setup

// The focused item of the setup popup: its checked box's text or its roller's selection.
std::string setup_value(const Device &d)
{
    for (const auto &l : under(d.tree(), "set_boxbg_540_280_s.png")) {
        if (l.find("checkbox ") != std::string::npos && l.find(" checked") != std::string::npos)
            return text_of(l);
        if (l.find("roller ") != std::string::npos)
            return attr(l, "selected");
    }
    return "";
}

// The title of the focused item of the setup popup.
std::string setup_focus(const Device &d)
{
    auto lines = under(d.tree(), "set_boxbg_540_280_s.png");
    for (const auto &l : lines)
        if (l.find("label ") != std::string::npos)
            return text_of(l);
    return "";
}

probe stored_now(const std::string &key, int v)
{
    return [=](const Device &d) { return ini_section(d.file("/cfg/ini/config.ini"), "setting")[key] == std::to_string(v); };
}

std::vector<row> setup_rows()
{
    std::vector<row> rows;
    // The power key's mode and the interface in recordings act on later presses and recordings:
    // the file, saved on every key, is what they read.
    rows.push_back({"Power key", "setting", "ini_power_fun", KEY_UP, KEY_DOWN,
                    {{"Power off", "0", stored_now("ini_power_fun", 0)}, {"Freeze", "1", stored_now("ini_power_fun", 1)}}});
    rows.push_back({"Interface in video", "setting", "ini_video_ui", KEY_UP, KEY_DOWN,
                    {{"Off", "0", stored_now("ini_video_ui", 0)}, {"On", "1", stored_now("ini_video_ui", 1)}}, 1});
    {
        row r{"Auto power off", "setting", "ini_auto_poweroff_time", KEY_DOWN, KEY_UP, {}};
        r.values.push_back({"Never", "0", [](const Device &d) { return !has_shown(d.tree(), "icon_image_auto_poweroff"); }});
        for (const char *m : {"5", "10", "20", "30"})
            r.values.push_back({m, std::to_string(r.values.size()), [m](const Device &d) {
                                    auto lines = under(d.tree(), "obj x=1109 ");
                                    return lines.size() == 2 && text_of(lines[1]) == m;
                                }});
        rows.push_back(r);
    }
    {
        row r{"Video split", "setting", "ini_video_time", KEY_DOWN, KEY_UP, {}};
        for (const char *m : {"5", "10", "20", "30"}) {
            const std::string n = std::to_string(r.values.size());
            r.values.push_back({m, n, logged("m_recorder_set_video_time: num ", n)});
        }
        rows.push_back(r);
    }
    {
        const char *names[] = {"Top left", "Top centre", "Top right", "Bottom left", "Bottom centre", "Bottom right"};
        // The box frames the magnified picture, 2 px outside it.
        const char *at[] = {"x=88 y=88 ", "x=493 y=-2 ", "x=898 y=88 ", "x=88 y=650 ", "x=493 y=650 ", "x=898 y=650 "};
        row r{"PIP position", "setting", "ini_pip_direction", KEY_DOWN, KEY_UP, {}, 1};
        for (int i = 0; i < 6; i++) {
            const std::string where = std::string("obj ") + at[i] + "w=454 h=342";
            r.values.push_back({names[i], std::to_string(i),
                                [where](const Device &d) { return d.tree().find(where) != std::string::npos; }});
        }
        rows.push_back(r);
    }
    return rows;
}

} // namespace

TEST(FactoryWalkApp, EveryRowFromTheFactorySettingsShowsStoresAndDoesEachValue)
{
    // The access point's stream and servers bind fixed ports: a network of the walk's own.
    ASSERT_EQ(test_private_net(), "");
    Device d("walk");
    ASSERT_TRUE(d.ready());

    // ------------------------------------------------ the settings menu's sub boxes
    open_menu(d);
    std::vector<std::pair<row, size_t>> left;
    for (const row &r : menu_rows()) {
        SCOPED_TRACE(r.name);
        ASSERT_NO_FATAL_FAILURE(menu_to(d, r.name));
        d.press(KEY_MENU, "");
        ASSERT_TRUE(d.wait([&] { return !sub_value(d).empty(); })) << d.tree();
        size_t at = walk_row(d, r, sub_value, menu_step);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        left.emplace_back(r, at);
        ASSERT_NO_FATAL_FAILURE(no_spinner(d));
        leave(d);
        ASSERT_TRUE(d.wait([&] { return sub_value(d).empty(); })) << d.tree();
    }
    // The custom scene's editor, beside the scene entry once the scene is custom: the detail
    // mode (the core's mode byte 3 off, 1 on), the detail level and the denoise level, each sent
    // to the core at once.
    {
        ASSERT_NO_FATAL_FAILURE(menu_to(d, "Scene mode"));
        d.press(KEY_MENU, "");
        ASSERT_TRUE(d.wait([&] { return sub_value(d) == "2"; })) << d.tree();
        d.press(KEY_UP, "");
        d.press(KEY_UP, "");
        ASSERT_TRUE(d.wait([&] { return sub_value(d) == "4"; })) << d.tree();
        d.press(KEY_MENU, "");
        ASSERT_TRUE(d.wait([&] { return !editor_value(d).empty(); })) << d.tree();
        auto level = [](int v) { return v == 0 ? 1 : v == 3 ? 10 : 3 * v; };
        std::vector<row> rows;
        rows.push_back({"detail mode", "setting", "ini_image_dde_mode", KEY_UP, KEY_DOWN,
                        {{"OFF", "0", core_is("dde_mode", "3")}, {"ON", "1", core_is("dde_mode", "1")}}, 1});
        rows.push_back({"detail level", "setting", "ini_image_dde_val", KEY_UP, KEY_DOWN,
                        numbered(0, 3, [&](int v) { return core_is("dde", std::to_string(2 * level(v))); }), 1});
        rows.push_back({"denoise level", "setting", "ini_image_denoising", KEY_UP, KEY_DOWN,
                        numbered(0, 5, [](int v) { return core_is("denoise", std::to_string(v == 0 ? 1 : 3 * v)); }), 1});
        std::vector<std::pair<row, size_t>> editor_left;
        for (size_t b = 0; b < rows.size(); b++) {
            SCOPED_TRACE(rows[b].name);
            if (b > 0) {
                auto focus = [&] {
                    for (const auto &l : under(d.tree(), "obj x=223 "))
                        if (l.find("set_boxbg_02.png") != std::string::npos)
                            return attr(l, "x");
                    return std::string();
                };
                const std::string before = focus();
                d.press(KEY_RIGHT, "");
                ASSERT_TRUE(d.wait([&] { return focus() != before; })) << d.tree();
            }
            editor_left.emplace_back(rows[b], walk_row(d, rows[b], editor_value));
            ASSERT_FALSE(::testing::Test::HasFatalFailure());
        }
        leave(d);
        ASSERT_TRUE(d.wait([&] { return editor_value(d).empty() && sub_value(d) == "4"; })) << d.tree();
        leave(d);
        ASSERT_TRUE(d.wait([&] { return sub_value(d).empty(); })) << d.tree();
        for (const auto &[r, at] : editor_left)
            expect_stored(d, r, at);
        for (auto &[r, at] : left)
            if (r.name == "Scene mode")
                at = 3; // custom
    }
    // Closing the menu stores them.
    leave(d);
    ASSERT_TRUE(d.wait([&] { return menu_title(d).empty(); })) << d.tree();
    for (const auto &[r, at] : left)
        expect_stored(d, r, at);

    // ------------------------------------------------ the analogue output
    // Not stored: UP and DOWN both switch it, its worker starts or stops the output under a
    // spinner, and the main screen's "CVBS" label follows. Switched on, the menu closes once the
    // spinner is done; the box opened again shows the state in force. Left off.
    {
        auto cvbs_label = [](const Device &dev) {
            for (const auto &line : test_lines(dev.tree()))
                if (text_of(line) == "CVBS" && line.find(" shown") != std::string::npos &&
                    line.find(kMenuTitle) == std::string::npos)
                    return true;
            return false;
        };
        row r{"CVBS", "", "", KEY_UP, KEY_DOWN,
              {{"OFF", "", [cvbs_label](const Device &dev) {
                    return last_logged(dev, "g_cvbs_out_state ") != "1" && !cvbs_label(dev);
                }},
               {"ON", "", both(logged("g_cvbs_out_state ", "1"), cvbs_label)}}};
        auto open_box = [](const Device &dev) {
            if (!sub_value(dev).empty())
                return;
            if (menu_title(dev).empty())
                open_menu(dev);
            menu_to(dev, "CVBS");
            dev.press(KEY_MENU, "");
            ASSERT_TRUE(dev.wait([&] { return !sub_value(dev).empty(); })) << dev.tree();
        };
        // The switch logs its state, then shows its label and spinner at once: once the label
        // follows the state logged, the spinner is in the tree, and its end (with the menu closed
        // when on) can be waited for.
        auto cvbs_step = [&](const Device &dev, int key) {
            ASSERT_NO_FATAL_FAILURE(open_box(dev));
            const size_t switched = count_of(dev.log(), "g_cvbs_out_state ");
            dev.press(key, "");
            ASSERT_TRUE(dev.wait([&] { return count_of(dev.log(), "g_cvbs_out_state ") > switched; }, 30s)) << dev.log();
            ASSERT_TRUE(dev.wait([&] { return cvbs_label(dev) == (last_logged(dev, "g_cvbs_out_state ") == "1"); }, 30s))
                << dev.tree();
            ASSERT_NO_FATAL_FAILURE(no_spinner(dev));
            ASSERT_NO_FATAL_FAILURE(open_box(dev));
        };
        SCOPED_TRACE(r.name);
        open_menu(d);
        ASSERT_NO_FATAL_FAILURE(open_box(d));
        walk_row(d, r, sub_value, cvbs_step);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        cvbs_step(d, KEY_UP);
        expect_value(d, r, sub_value, 0, "off again");
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        leave(d);
        ASSERT_TRUE(d.wait([&] { return sub_value(d).empty(); })) << d.tree();
        leave(d);
        ASSERT_TRUE(d.wait([&] { return menu_title(d).empty(); })) << d.tree();
    }

    // ------------------------------------------------ the Wi-Fi access point
    // MENU on its screen's switch turns it on and off again under a spinner: the mode stored at
    // once, the scripts run (sim/shell.log) and the main screen's access-point icon. Left off.
    {
        auto wifi_script = [](const Device &dev) {
            std::string last;
            for (const auto &line : test_lines(dev.file("/sim/shell.log")))
                if (line.rfind("/oem/wifi/", 0) == 0)
                    last = line.substr(0, line.find(' '));
            return last;
        };
        auto ap_icon = [](const Device &dev) { return has_shown(dev.tree(), "/icon_wifi_ap.png\""); };
        row r{"Wi-Fi access point", "setting", "ini_wifi", KEY_MENU, KEY_MENU,
              {{"OFF", "0", [=](const Device &dev) {
                    const std::string script = wifi_script(dev);
                    return stored_now("ini_wifi", 0)(dev) && !ap_icon(dev) &&
                           (script.empty() || script == "/oem/wifi/wifi_stop.sh");
                }},
               {"ON", "2", [=](const Device &dev) {
                    return stored_now("ini_wifi", 2)(dev) && ap_icon(dev) && wifi_script(dev) == "/oem/wifi/wifi_ap.sh";
                }}}};
        // The lit half of the switch.
        auto lit = [](const Device &dev) { return text_of(line_after(dev.tree(), "bg=2C3F4C")); };
        SCOPED_TRACE(r.name);
        open_menu(d);
        ASSERT_NO_FATAL_FAILURE(menu_to(d, "Wi-Fi"));
        d.press(KEY_MENU, "");
        ASSERT_TRUE(d.wait([&] { return !lit(d).empty(); })) << d.tree();
        walk_row(d, r, lit, menu_step);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        menu_step(d, KEY_MENU);
        expect_value(d, r, lit, 0, "off again");
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        ASSERT_NO_FATAL_FAILURE(no_spinner(d));
        leave(d);
        ASSERT_TRUE(d.wait([&] { return lit(d).empty(); })) << d.tree();
        leave(d);
        ASSERT_TRUE(d.wait([&] { return menu_title(d).empty(); })) << d.tree();
        expect_stored(d, r, 0);
    }

    // ------------------------------------------------ date format and clock
    // What the screen sets is in force once it is left: each value is left and seen on the main
    // screen's clock. UP and DOWN both step the roller forward and both toggle the clock.
    {
        const char *formats[] = {"Year-Month-Day", "Day-Month-Year", "Month-Day-Year"};
        row date{"Date format", "setting", "ini_date_format", KEY_UP, KEY_DOWN, {}};
        for (int f = 0; f < 3; f++)
            date.values.push_back({formats[f], std::to_string(f), clock_shows(f)});
        auto twelve = [](bool on) {
            return probe([on](const Device &dev) {
                const std::string clock = text_of(line_with(dev.tree(), "label x=0 y=0 "));
                return !clock.empty() && (clock.find("AM") != std::string::npos || clock.find("PM") != std::string::npos) == on;
            });
        };
        row clock{"Clock", "setting", "ini_time_format", KEY_UP, KEY_DOWN,
                  {{"set_icon_hour24.png", "0", twelve(false)}, {"set_icon_hour12.png", "1", twelve(true)}}};
        const struct {
            const row &r;
            int field; // RIGHT presses from the year
            reader shown;
        } rows[] = {
            {date, 6, roller_selected},
            {clock, 5, [](const Device &dev) {
                 std::smatch m;
                 const std::string tree = dev.tree();
                 return std::regex_search(tree, m, std::regex("set_icon_hour(12|24)\\.png")) ? m.str() : std::string();
             }},
        };
        for (const auto &t : rows) {
            const size_t n = t.r.values.size();
            size_t at = 0;
            for (const auto &[key, times] : {std::pair{t.r.next, n}, std::pair{t.r.prev, n}, std::pair{t.r.next, size_t{1}}}) {
                for (size_t i = 0; i < times; i++) {
                    SCOPED_TRACE(t.r.name + " " + t.r.values[at].label + (key == KEY_UP ? " UP" : " DOWN"));
                    open_menu(d);
                    ASSERT_NO_FATAL_FAILURE(menu_to(d, "Date and time"));
                    d.press(KEY_MENU, "");
                    ASSERT_TRUE(d.wait([&] { return !roller_selected(d).empty(); })) << d.tree();
                    for (int f = 0; f < t.field; f++)
                        d.press(KEY_RIGHT, "");
                    ASSERT_TRUE(d.wait([&] { return t.shown(d) == t.r.values[at].label; })) << d.tree();
                    d.press(key, "");
                    at = (at + 1) % n;
                    ASSERT_TRUE(d.wait([&] { return t.shown(d) == t.r.values[at].label; })) << d.tree();
                    leave(d);
                    ASSERT_TRUE(d.wait([&] { return roller_selected(d).empty(); })) << d.tree();
                    leave(d);
                    EXPECT_TRUE(d.wait([&] { return t.r.values[at].effect(d); }))
                        << t.r.values[at].label << ": the clock shows "
                        << text_of(line_with(d.tree(), "label x=0 y=0 ")) << ", today " << clock_date(static_cast<int>(at));
                    expect_stored(d, t.r, at);
                }
            }
        }
    }

    // ------------------------------------------------ the reticle screen's two lists
    // The profile row of the menu left group B; its configuration 1 comes from the factory
    // defaults. First the rows of each list, left with saving; then the profile row loads the
    // other configurations, and every label of both lists follows.
    const std::string group = "div_b1";
    auto open_reticle = [&] {
        open_menu(d);
        menu_to(d, "Reticle");
        d.press(KEY_MENU, "");
        ASSERT_TRUE(d.wait([&] { return reticle_focus(d) == "Profile"; })) << d.tree();
    };
    auto reticle_reader = [](const std::string &title) {
        return reader([title](const Device &dev) { return reticle_value(dev.tree(), title); });
    };
    auto reticle_step = [](const Device &dev, int key) { dev.press(key, "m_key "); };
    ASSERT_NO_FATAL_FAILURE(open_reticle());
    std::vector<std::pair<row, size_t>> reticle_left;
    auto walk_reticle = [&](const row &r) {
        SCOPED_TRACE(r.name);
        reticle_to(d, r.name);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        reticle_left.emplace_back(r, walk_row(d, r, reticle_reader(r.name), reticle_step));
    };
    // The colour first, while the reticle is drawn without transparency: its pixels are of
    // exactly that colour.
    ASSERT_NO_FATAL_FAILURE(walk_reticle({"Colour", group, "ini_div_color", KEY_RIGHT, KEY_LEFT,
                                          colours("/div/icon_div_line_"), 1}));
    {
        // The level reaches the picture through the reticle's pixels, which the screen's tree
        // does not show: the label and the stored value are checked here, the drawing by the
        // screen suite.
        row r{"Transparency", group, "ini_transparency", KEY_RIGHT, KEY_LEFT, {}};
        for (int t = 0; t <= 9; t++)
            r.values.push_back({std::to_string(t), std::to_string(t), nullptr});
        ASSERT_NO_FATAL_FAILURE(walk_reticle(r));
    }
    ASSERT_NO_FATAL_FAILURE(walk_reticle({"Type", group, "ini_div_type", KEY_RIGHT, KEY_LEFT,
                                          numbered(1, 10, [](int t) {
                                              return tree_has("/div/icon_div_line_" + std::to_string(t) + "_");
                                          })}));
    // The move mode and the view zoom are the screen's own, not stored: the move mode freezes the
    // picture (and is left off), the zoom shows the reticle picture of that zoom (and is left
    // at 1x). The ballistic list has both rows too.
    auto walk_move_mode = [&] {
        row r{"Move mode", "", "", KEY_RIGHT, KEY_LEFT,
              {{"off", "", logged("div_line_p_freeze_state ", "0")}, {"on", "", logged("div_line_p_freeze_state ", "1")}}};
        SCOPED_TRACE(r.name);
        reticle_to(d, r.name);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        walk_row(d, r, reticle_reader(r.name), reticle_step);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        reticle_step(d, KEY_RIGHT);
        expect_value(d, r, reticle_reader(r.name), 0, "off again");
    };
    auto walk_zoom = [&] {
        row r{"Zoom", "", "", KEY_RIGHT, KEY_LEFT, {}};
        for (int z : {1, 2, 4, 8})
            r.values.push_back({std::to_string(z) + "x", "", tree_has("_" + std::to_string(z) + ".png\"")});
        SCOPED_TRACE(r.name);
        reticle_to(d, r.name);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        walk_row(d, r, reticle_reader(r.name), reticle_step);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        for (int i = 0; i < 3; i++)
            reticle_step(d, KEY_RIGHT);
        expect_value(d, r, reticle_reader(r.name), 0, "back to 1x");
    };
    ASSERT_NO_FATAL_FAILURE(walk_move_mode());
    ASSERT_NO_FATAL_FAILURE(walk_zoom());

    {
        // The distance field edits in edit mode (MENU): UP and DOWN, no roll-over below 0.
        SCOPED_TRACE("Distance field");
        reticle_to(d, "Distance");
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        reticle_step(d, KEY_MENU);
        for (const auto &[key, shows] : {std::pair{KEY_UP, "001"}, std::pair{KEY_UP, "002"}, std::pair{KEY_DOWN, "001"},
                                         std::pair{KEY_DOWN, "000"}, std::pair{KEY_DOWN, "000"}, std::pair{KEY_UP, "001"}}) {
            reticle_step(d, key);
            ASSERT_TRUE(d.wait([&, shows = shows] { return reticle_value(d.tree(), "Distance") == shows; })) << d.tree();
        }
        reticle_step(d, KEY_MENU);
        reticle_left.emplace_back(row{"Distance field", group, "ini_distance", 0, 0, {{"001", "1", nullptr}}}, 0);
    }
    {
        // The position in edit mode: the arrows move the reticle one display pixel (the program
        // logs the position it sends to the picture), back to 0; 0.
        SCOPED_TRACE("Position");
        reticle_to(d, "Y");
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        reticle_step(d, KEY_MENU);
        const struct {
            int key;
            const char *x, *y; // the labels: X, and Y upwards
            const char *sent;  // INI_DIV_X or INI_DIV_Y (downwards) as logged
        } steps[] = {{KEY_RIGHT, "1", "0", "1"}, {KEY_LEFT, "0", "0", "0"}, {KEY_LEFT, "-1", "0", "-1"},
                     {KEY_RIGHT, "0", "0", "0"}, {KEY_UP, "0", "1", "-1"},  {KEY_DOWN, "0", "0", "0"},
                     {KEY_DOWN, "0", "-1", "1"}, {KEY_UP, "0", "0", "0"}};
        for (const auto &st : steps) {
            reticle_step(d, st.key);
            const char *axis = st.key == KEY_RIGHT || st.key == KEY_LEFT ? "INI_DIV_X:" : "INI_DIV_Y:";
            ASSERT_TRUE(d.wait([&] {
                return reticle_value(d.tree(), "X") == st.x && reticle_value(d.tree(), "Y") == st.y &&
                       last_logged(d, axis) == st.sent;
            })) << st.x << "," << st.y << " " << axis << last_logged(d, axis) << "\n" << d.tree();
        }
        reticle_step(d, KEY_MENU);
    }

    // The ballistic list.
    reticle_to(d, "Ballistic settings");
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    reticle_step(d, KEY_MENU);
    ASSERT_TRUE(d.wait([&] { return reticle_focus(d) == "Back"; })) << d.tree();
    ASSERT_NO_FATAL_FAILURE(walk_reticle({"BC Reticle", group, "ini_div_dynamic_type", KEY_RIGHT, KEY_LEFT,
                                          numbered(1, 5, [](int t) {
                                              return tree_has("/div/index_icon_aim_" + std::to_string(t) + ".png");
                                          })}));
    {
        row r{"BC Color", group, "ini_div_dynamic_color", KEY_RIGHT, KEY_LEFT, colours("/div/index_icon_aim_"), 1};
        ASSERT_NO_FATAL_FAILURE(walk_reticle(r));
    }
    ASSERT_NO_FATAL_FAILURE(walk_move_mode());
    ASSERT_NO_FATAL_FAILURE(walk_zoom());
    {
        // The mark of 30 m is off from the factory: the unit row shows N/A, and its keys bring
        // the mark back (N/A wraps to pixels); the step into N/A asks first.
        row r{"Unit", group, "ini_bc_y_unit", KEY_RIGHT, KEY_LEFT,
              {{"N/A", "3", tree_has("text=\"n/a\"")}, {"pix", "0", tree_has("text=\"0.000\"")},
               {"cm", "1", tree_has("text=\"0.000\"")}, {"mrad", "2", tree_has("text=\"0.000\"")}}};
        SCOPED_TRACE(r.name);
        reticle_to(d, r.name);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        auto unit_step = [&](const Device &dev, int key) {
            const std::string before = reticle_value(dev.tree(), "Unit");
            dev.press(key, "m_key ");
            const bool asks = (key == KEY_RIGHT && before == "mrad") || (key == KEY_LEFT && before == "pix");
            if (asks)
                answer(dev, "Choice: N/A?", true);
        };
        reticle_left.emplace_back(r, walk_row(d, r, reticle_reader("Unit"), unit_step));
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
    }
    {
        // The value of the mark, now in pixels, edits; the aiming spot rises with it.
        reticle_to(d, "Y");
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        auto aim_y = [&] {
            for (const auto &l : test_lines(d.tree()))
                if (l.find("/div/index_icon_aim_") != std::string::npos && l.find(" shown") != std::string::npos)
                    return attr(l, "y");
            return std::string();
        };
        const std::string y0 = aim_y();
        reticle_step(d, KEY_MENU);
        reticle_step(d, KEY_UP);
        reticle_step(d, KEY_UP);
        reticle_step(d, KEY_MENU);
        EXPECT_TRUE(d.wait([&] { return reticle_value(d.tree(), "Y") == "2.000"; })) << d.tree();
        ASSERT_FALSE(y0.empty()) << d.tree();
        EXPECT_TRUE(d.wait([&] { return !aim_y().empty() && std::stoi(aim_y()) < std::stoi(y0); }))
            << y0 << " -> " << aim_y();
    }
    {
        // The distances: the mark of 30 m is the one in use.
        const int metres[] = {30, 60, 80, 100, 150, 200, 250, 300, 400, 500, 600};
        row r{"Distance", "", "", KEY_RIGHT, KEY_LEFT, {}};
        for (int k = 0; k < 11; k++) {
            const bool first = k == 0;
            r.values.push_back({std::to_string(metres[k]) + "m", std::to_string(k + 1), [first](const Device &dev) {
                                    return reticle_value(dev.tree(), "Unit") == (first ? "pix" : "N/A") &&
                                           reticle_value(dev.tree(), "Y") == (first ? "2.000" : "n/a");
                                }});
        }
        SCOPED_TRACE(r.name);
        reticle_to(d, "Distance");
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        walk_row(d, r, reticle_reader("Distance"), reticle_step);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        // Back to 30 m: the mark's unit comes back with it.
        reticle_step(d, KEY_LEFT);
        expect_value(d, r, reticle_reader("Distance"), 0, "back to 30 m");
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
    }
    // Leaving asks; yes stores both lists.
    const size_t leaves = count_of(d.log(), "m_key 505\n");
    d.key(KEY_MENU, 1);
    EXPECT_TRUE(d.wait([&] { return count_of(d.log(), "m_key 505\n") > leaves; }, 30s));
    d.key(KEY_MENU, 0);
    ASSERT_NO_FATAL_FAILURE(answer(d, "Save the changes?", true));
    for (const auto &[r, at] : reticle_left)
        expect_stored(d, r, at);
    EXPECT_EQ(ini_section(d.file("/cfg/ini/config.ini"), group)["ini_pitch_val"], "1");
    EXPECT_EQ(ini_section(d.file("/cfg/ini/config.ini"), group)["ini_bc_y1"], "2000");
    leave(d);
    ASSERT_TRUE(d.wait([&] { return menu_title(d).empty(); })) << d.tree();

    // ------------------------------------------------ advanced settings: the two switches
    // RIGHT switches on and LEFT off; neither wraps. The ballistic calculation then works from
    // the mark the reticle walk enabled: the custom distance screen shows its drop.
    {
        open_menu(d);
        ASSERT_NO_FATAL_FAILURE(menu_to(d, "Advanced settings"));
        d.press(KEY_MENU, "");
        ASSERT_TRUE(d.wait([&] { return !reticle_value(d.tree(), "IMU display").empty(); })) << d.tree();
        const struct {
            const char *title;
            const char *file;
            const char *section;
            const char *key;
            probe on, off;
        } switches[] = {
            {"IMU display", "/cfg/ini/config.ini", "setting", "ini_imu", stored_now("ini_imu", 1), stored_now("ini_imu", 0)},
            {"Ballistic calculation", "/cfg/ini/config_ranging_fixed.ini", "settings", "ini_bc_sw",
             tree_has("/div/index_icon_aim_"), [](const Device &dev) { return !has_shown(dev.tree(), "/div/index_icon_aim_"); }},
        };
        for (const auto &sw : switches) {
            SCOPED_TRACE(sw.title);
            if (&sw != &switches[0])
                d.press(KEY_DOWN, ""); // the focus starts on the first switch
            ASSERT_TRUE(d.wait([&] { return reticle_value(d.tree(), sw.title) == "off" && sw.off(d); })) << d.tree();
            for (const auto &[key, on] : {std::pair{KEY_RIGHT, true}, std::pair{KEY_RIGHT, true}, std::pair{KEY_LEFT, false},
                                          std::pair{KEY_LEFT, false}, std::pair{KEY_RIGHT, true}}) {
                d.press(key, "");
                EXPECT_TRUE(d.wait([&, on = on] {
                    return reticle_value(d.tree(), sw.title) == (on ? "on" : "off") && (on ? sw.on : sw.off)(d);
                })) << d.tree();
            }
            EXPECT_TRUE(d.wait([&] { return ini_section(d.file(sw.file), sw.section)[sw.key] == "1"; })) << d.file(sw.file);
        }
        leave(d);
        ASSERT_TRUE(d.wait([&] { return reticle_value(d.tree(), "IMU display").empty(); })) << d.tree();
        leave(d);
        ASSERT_TRUE(d.wait([&] { return menu_title(d).empty(); })) << d.tree();
        // RIGHT on the main screen opens the custom distance, 600 m from the factory.
        d.press(KEY_RIGHT, "");
        ASSERT_TRUE(wait_text(d, "Bullet Drop")) << d.tree();
        EXPECT_TRUE(wait_text(d, "600m")) << d.tree();
        EXPECT_FALSE(has_text(d, "0.00 cm")) << "the enabled mark gives the drop\n" << d.tree();
        EXPECT_FALSE(has_text(d, "0.00 mrad")) << d.tree();
        leave(d);
        ASSERT_TRUE(d.wait([&] { return !has_text(d, "Bullet Drop"); })) << d.tree();
    }

    // ------------------------------------------------ the profile row loads the configurations
    // Configuration 1 holds what the walk stored; 2 to 5 are new and show the defaults; 0 is no
    // reticle. Every label of both lists follows the configuration loaded.
    {
        ASSERT_NO_FATAL_FAILURE(open_reticle());
        using labels = std::vector<std::pair<std::string, std::string>>;
        const labels stored = {{"Type", "2"},       {"Colour", "000000"},  {"Transparency", "1"}, {"Distance", "001"},
                               {"Zoom", "1x"},      {"BC Reticle", "2"},   {"BC Color", "000000"}, {"Unit", "pix"},
                               {kValueBox, "2.000"}};
        const labels defaults = {{"Type", "1"},      {"Colour", "FFFFFF"}, {"Transparency", "0"}, {"Distance", "000"},
                                 {"Zoom", "1x"},     {"BC Reticle", "1"},  {"BC Color", "FFFFFF"}, {"Unit", "N/A"},
                                 {kValueBox, "n/a"}};
        auto shows = [](int n, const labels &want, int metres) {
            return probe([n, want, metres](const Device &dev) {
                const std::string tree = dev.tree();
                for (const auto &[title, v] : want) {
                    const std::string shown =
                        title == kValueBox ? text_of(line_after(tree, kValueBox)) : reticle_value(tree, title, true);
                    if (shown != v)
                        return false;
                }
                return has_shown(tree, "text=\"B" + std::to_string(n) + "-" + std::to_string(metres) + "m\"");
            });
        };
        row r{"Profile", "div_group_b", "ini_div_cfg_num", KEY_RIGHT, KEY_LEFT, {}, 1};
        r.values.push_back({"OFF", "0", [](const Device &dev) {
                                return !has_shown(dev.tree(), "-0m\"") && !has_shown(dev.tree(), "/div/icon_div_line_");
                            }});
        r.values.push_back({"1", "1", shows(1, stored, 1)});
        for (int n = 2; n <= 5; n++)
            r.values.push_back({std::to_string(n), std::to_string(n), shows(n, defaults, 0)});
        auto profile = [](const Device &dev) {
            return has_shown(dev.tree(), "text=\"OFF\"") ? std::string("OFF") : reticle_value(dev.tree(), "Profile");
        };
        SCOPED_TRACE(r.name);
        const size_t at = walk_row(d, r, profile, reticle_step);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        // Leaving after a switch asks; yes makes the configuration current.
        d.key(KEY_MENU, 1);
        ASSERT_TRUE(d.wait_tree("Save the changes?", 30s)) << d.tree();
        d.key(KEY_MENU, 0);
        ASSERT_NO_FATAL_FAILURE(answer(d, "Save the changes?", true));
        expect_stored(d, r, at);
        leave(d);
        ASSERT_TRUE(d.wait([&] { return menu_title(d).empty(); })) << d.tree();
    }

    // ------------------------------------------------ the general setup popup
    {
        open_menu(d);
        ASSERT_NO_FATAL_FAILURE(menu_to(d, "General setup"));
        d.press(KEY_MENU, "");
        ASSERT_TRUE(d.wait([&] { return setup_focus(d) == "Power key"; })) << d.tree();
        for (const row &r : setup_rows()) {
            SCOPED_TRACE(r.name);
            for (int i = 0; i < 6 && setup_focus(d) != r.name; i++) {
                const std::string before = setup_focus(d);
                d.press(KEY_RIGHT, "");
                ASSERT_TRUE(d.wait([&] { return setup_focus(d) != before; })) << d.tree();
            }
            ASSERT_EQ(setup_focus(d), r.name);
            const size_t at = walk_row(d, r, setup_value);
            ASSERT_FALSE(::testing::Test::HasFatalFailure());
            expect_stored(d, r, at);
        }
        leave(d);
        ASSERT_TRUE(d.wait([&] { return setup_focus(d).empty(); })) << d.tree();
        leave(d);
        ASSERT_TRUE(d.wait([&] { return menu_title(d).empty(); })) << d.tree();
    }

    // ------------------------------------------------ language, last: every text changes
    // The dialog's two rows, Russian above English; MENU takes the focused one.
    {
        const struct {
            int key;
            const char *stored;
            const char *title; // the menu's title on the language entry afterwards
        } steps[] = {{KEY_UP, "3", "Язык"}, {KEY_DOWN, "2", "Language"}, {KEY_DOWN, "3", "Язык"}, {KEY_UP, "2", "Language"}};
        for (const auto &st : steps) {
            SCOPED_TRACE(st.title);
            ASSERT_TRUE(d.hold(KEY_MENU, 505));
            ASSERT_TRUE(d.wait([&] { return !menu_title(d).empty(); })) << d.tree();
            // The carousel's titles are in the language in force.
            for (int i = 0; i < 25 && menu_title(d) != "Language" && menu_title(d) != "Язык"; i++) {
                const std::string before = menu_title(d);
                d.press(KEY_DOWN, "");
                ASSERT_TRUE(d.wait([&] { return menu_title(d) != before; })) << d.tree();
            }
            d.press(KEY_MENU, "");
            ASSERT_TRUE(d.wait([&] { return has_text(d, "Select language") || has_text(d, "Выбор языка"); })) << d.tree();
            const size_t chosen = count_of(d.log(), "language ");
            d.press(st.key, "");
            d.press(KEY_MENU, "");
            ASSERT_TRUE(d.wait([&] { return count_of(d.log(), "language ") > chosen; })) << d.tree();
            EXPECT_TRUE(d.wait([&] {
                return ini_section(d.file("/cfg/ini/config.ini"), "setting")["ini_lang"] == st.stored;
            })) << d.file("/cfg/ini/config.ini");
            EXPECT_TRUE(d.wait([&] { return menu_title(d) == st.title; })) << d.tree();
            leave(d);
            ASSERT_TRUE(d.wait([&] { return menu_title(d).empty(); })) << d.tree();
        }
    }
}

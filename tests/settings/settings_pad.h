// The settings menu's general setup popup and the hidden settings pad reached through it, as
// the app tests walk them: every step is one press that waits for its effect.
#pragma once

#include "settings/settings_device.h"

namespace settings_app {

constexpr int kSetupEntry = 7;

// The tree line holding that text, or "".
inline std::string line_with(const std::string &tree, const std::string &what)
{
    for (const auto &line : test_lines(tree))
        if (line.find(what) != std::string::npos)
            return line;
    return "";
}

// The tree holds a label with exactly that text.
inline bool has_text(const Device &d, const std::string &text)
{
    return d.tree().find("text=\"" + text + "\"") != std::string::npos;
}

inline bool wait_text(const Device &d, const std::string &text, std::chrono::milliseconds t = 30s)
{
    return d.wait([&] { return has_text(d, text); }, t);
}

// The message box's focused confirm button: 1 yes ("确定"), 0 no ("取消"), -1 no box.
inline int confirm_focus(const Device &d)
{
    auto lines = test_lines(d.tree());
    for (size_t i = 1; i < lines.size(); i++) {
        bool yes = lines[i].find("text=\"确定\"") != std::string::npos;
        bool no = lines[i].find("text=\"取消\"") != std::string::npos;
        if ((yes || no) && lines[i - 1].find("set_btn_s_02.png") != std::string::npos)
            return yes ? 1 : 0;
    }
    return -1;
}

// Presses the key once and waits for its effect.
inline bool step(const Device &d, int key, const std::function<bool()> &seen)
{
    d.press(key, "");
    return d.wait(seen, 30s);
}

// Presses the key until the tree line holding `what` changes.
inline bool step_line(const Device &d, int key, const std::string &what)
{
    std::string before = line_with(d.tree(), what);
    return step(d, key, [&] { return line_with(d.tree(), what) != before; });
}

constexpr const char *kMenuTitle = "label x=24 y=20 ";
constexpr const char *kItemPicture = "set_boxbg_540_280_";

// The carousel entries from the first to the setup entry, by their titles.
inline const std::vector<std::string> kEntryTitles = {"Zeroing profile", "Reticle", "Scene mode", "Display brightness",
                                               "Image brightness", "Image contrast", "Shutter", "General setup"};

inline int entry_shown(const Device &d)
{
    std::string line = line_with(d.tree(), kMenuTitle);
    for (size_t i = 0; i < kEntryTitles.size(); i++)
        if (line.find("text=\"" + kEntryTitles[i] + "\"") != std::string::npos)
            return static_cast<int>(i);
    return -1;
}

// Index of the focused popup item (its picture is the pressed one), -1 when none.
inline int item_focused(const Device &d)
{
    int n = 0;
    for (const auto &line : test_lines(d.tree())) {
        if (line.find(kItemPicture) == std::string::npos)
            continue;
        if (line.find(std::string(kItemPicture) + "s.png") != std::string::npos)
            return n;
        n++;
    }
    return -1;
}

// Walks to the target with the two keys, one press at a time, each waiting until the position
// it moved to is drawn.
inline bool walk_to(const Device &d, int target, int forward, int back, const std::function<int()> &where)
{
    // A position not shown yet is one the screen has not drawn: a key pressed now would count
    // from a place the tree does not show, and the walk would end one step past its target.
    for (int steps = 0; steps < 64; steps++) {
        if (!d.wait([&] { return where() >= 0; }, 30s))
            return false;
        int at = where();
        if (at == target)
            return true;
        d.press(at > target ? back : forward, "");
        if (!d.wait([&] { return where() != at; }, 30s))
            return false;
    }
    return false;
}

// Opens the carousel and walks to the entry (the focus starts on entry 0).
inline void open_entry(const Device &d, int entry)
{
    ASSERT_TRUE(d.ready());
    ASSERT_TRUE(d.hold(KEY_MENU, 505));
    ASSERT_TRUE(d.wait_log("settings_start"));
    ASSERT_TRUE(d.wait_tree("text=\"Zeroing profile\"")) << d.tree();
    ASSERT_TRUE(walk_to(d, entry, KEY_DOWN, KEY_UP, [&] { return entry_shown(d); })) << d.tree();
}

// The advanced settings (carousel entry 19) and MENU on their Configuration Backup row.
inline void backup_press(const Device &d)
{
    d.open_entry(19);
    ASSERT_TRUE(wait_text(d, "Configuration Backup")) << d.tree();
    d.press_seen(KEY_DOWN);
    d.press_seen(KEY_DOWN);
    d.press_seen(KEY_MENU);
}

inline void open_setup(const Device &d)
{
    open_entry(d, kSetupEntry);
    if (::testing::Test::HasFatalFailure())
        return;
    ASSERT_TRUE(step(d, KEY_MENU, [&] { return d.tree().find("text=\"PIP position\"") != std::string::npos; }))
        << d.tree();
}

inline void item_go(const Device &d, int item)
{
    ASSERT_TRUE(walk_to(d, item, KEY_RIGHT, KEY_LEFT, [&] { return item_focused(d); })) << d.tree();
}

inline size_t count_lines(const Device &d, const std::string &what)
{
    return count_of(d.log(), what + "\n");
}

// MENU on the focused item, seen in the pad's press count.
inline void menu_count(const Device &d, int expect)
{
    std::string line = "setup_enter_count " + std::to_string(expect);
    size_t before = count_lines(d, line);
    ASSERT_TRUE(step(d, KEY_MENU, [&] { return count_lines(d, line) > before; })) << line;
}

inline void menu_presses(const Device &d, int from, int to)
{
    for (int n = from; n <= to && !::testing::Test::HasFatalFailure(); n++)
        menu_count(d, n);
}

inline bool pad_open(const Device &d)
{
    return d.tree().find("textarea") != std::string::npos;
}

// The number keyboard row by row: 1 2 3 KB / 4 5 6 OK / 7 8 9 BS / +/- 0 . < >; the selection
// starts on "1" and RIGHT and LEFT step through all 17 keys with wrap.
inline const std::vector<std::string> kPadKeys = {"1", "2", "3", "\xef\x84\x9c", "4", "5", "6", "\xef\x80\x8c", "7",
                                           "8", "9", "\xef\x95\x9a", "+/-", "0", ".", "\xef\x81\x93",
                                           "\xef\x81\x94"};
constexpr int kPadOk = 7;

inline int pad_selected(const Device &d)
{
    std::string line = line_with(d.tree(), "keyboard");
    for (size_t i = 0; i < kPadKeys.size(); i++)
        if (line.find("selected=\"" + kPadKeys[i] + "\"") != std::string::npos)
            return static_cast<int>(i);
    return -1;
}

// Types the digits and then OK when `ok`.
inline void pad_type(const Device &d, const std::string &digits, bool ok)
{
    for (char c : digits) {
        int to = static_cast<int>(std::find(kPadKeys.begin(), kPadKeys.end(), std::string(1, c)) - kPadKeys.begin());
        ASSERT_TRUE(walk_to(d, to, KEY_RIGHT, KEY_LEFT, [&] { return pad_selected(d); })) << d.tree();
        ASSERT_TRUE(step_line(d, KEY_MENU, "textarea"));
    }
    if (!ok)
        return;
    ASSERT_TRUE(walk_to(d, kPadOk, KEY_RIGHT, KEY_LEFT, [&] { return pad_selected(d); })) << d.tree();
    d.press(KEY_MENU);
}

// Opens the pad from the setup popup's picture-in-picture item (ten MENU presses in a row).
inline void pad_open_from_setup(const Device &d)
{
    open_setup(d);
    if (::testing::Test::HasFatalFailure())
        return;
    item_go(d, 4);
    if (::testing::Test::HasFatalFailure())
        return;
    menu_presses(d, 1, 10);
    if (::testing::Test::HasFatalFailure())
        return;
    ASSERT_TRUE(d.wait([&] { return pad_open(d); })) << d.tree();
}

// Opens the pad and submits the code.
inline void pad_code(const Device &d, const std::string &code)
{
    pad_open_from_setup(d);
    if (::testing::Test::HasFatalFailure())
        return;
    pad_type(d, code, true);
    ASSERT_TRUE(d.wait_log("password:" + code, 60s)) << d.tree();
}

} // namespace settings_app

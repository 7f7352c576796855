// The reticle settings screen on the real main screen, driven through the keypad: its rows and
// values, the value controls, the distance spin box, the position steps at 1x and 8x, the save
// question when leaving, the ballistic list in its three units with the N/A answer, and the
// focus jumps at the ends of the two lists.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "div/div_fixture.h"
#include "div/div_screen_env.h"
#include "sensor/jl_module.h"
#include "support/test_process.h"
#include "ui/main_view.h"

// Key presses go into the queue of the test keypad, are taken by the real screen and change the
// reticle globals, the labels and, after a yes, the configuration file; the tests compare these. A
// typical test stores a configuration, opens the screen, moves the focus to a row, presses MENU to
// start editing and leaves with the held key, using the helpers of the Editor class. The focused
// row, the edit mode and the idle count decide what the next key does, so the exact sequence of
// presses matters.
extern std::vector<lv_group_t *> live_groups;

namespace {

// The first four are the LVGL codes of the arrow keys. MENU starts and ends editing, opens and
// closes the ballistic list and answers the question; LEAVE stands for MENU held down.
constexpr uint32_t UP = 17, DOWN = 18, RIGHT = 19, LEFT = 20, MENU = 139, LEAVE = 505;
// The order gives the numbers that div_line_set_focused_row returns, and they match the codes that
// div_line_type_ctrl takes, for example 6 for the zoom, 16 for the mark distance and 17 for the
// unit. R_CFG to R_BALLISTIC make up the first list and R_BACK to R_BC_VALUE the second. A name
// inserted in the middle would shift all later ones.
enum { R_CFG, R_TYPE, R_COLOR, R_TRANSP, R_DIST, R_FREEZE, R_ZOOM, R_XY, R_MOVE, R_RESET, R_BALLISTIC,
       R_BACK, R_BC_TYPE, R_BC_COLOR, R_BC_FREEZE, R_BC_ZOOM, R_BC_DIST, R_BC_UNIT, R_BC_VALUE };

std::string text(lv_obj_t *label)
{
    return label ? lv_label_get_text(label) : "<none>";
}

int mark_slot(int k, int offset)
{
    return bc_mark_slot(k, offset);
}

// Puts the shared tables into a known state, feeds the keys and closes whatever a test leaves
// open. An ASSERT inside a helper ends only that helper and not the calling test, which is why
// tests often assert the focused row again after moving.
class Editor : public ::testing::Test {
protected:
    // Mark 1 is current at the start. The helper store does not touch INI_BC_DIS, so a test that
    // wants another mark sets it on its own. The group count is taken here, while no screen is
    // open yet.
    void SetUp() override
    {
        ini_int[INI_LANG] = 0;
        ini_int[INI_ZOOM] = 1;
        ini_int[INI_DIV_GROUP_CFG_NUM] = 'A';
        ini_fixed_int[INI_BC_SW] = 0;
        ini_fixed_int[INI_BC_DIS] = 1;
        groups = live_groups.size();
    }
    // A failed ASSERT returns from the test with the screen still open. The focused row is -1 once
    // the screen is closed, so the held key is sent only when it is needed.
    void TearDown() override
    {
        if (div_line_set_focused_row() >= 0)
            leave(false);
        yes_no_dialog_close();
    }

    // Configuration n of group A, current, in the dictionary and the file: every value 0 but the
    // given ones and the four kinds that start at 1.
    static void store(int n, std::initializer_list<std::pair<int, int>> values)
    {
        for (int &v : ini_int_div)
            v = 0;
        for (int id : {INI_DIV_TYPE, INI_DIV_COLOR, INI_DIV_DYNAMIC_TYPE, INI_DIV_DYNAMIC_COLOR})
            ini_int_div[id] = 1;
        // The given values go in last, so a test can override the 1 of the four kinds, as the
        // first test does with a dynamic type of 0.
        for (const auto &[id, v] : values)
            ini_int_div[id] = v;
        // The table must be complete here, because this copies it into the section of
        // configuration n. The group section and the file follow, so after two calls both
        // configurations are stored and the later one is current.
        write_ini_div('A', n);
        ini_int_div_group[INI_DIV_CFG_NUM] = n;
        write_ini_div_group('A');
        ASSERT_EQ(ini_file_save(kDivConfig), 0);
    }
    static void key(uint32_t k, int times = 1)
    {
        for (int i = 0; i < times; i++) {
            // The hot-spot switch runs in a worker with the keys off: a key waits until it is taken.
            g_keys->queue.push_back(k);
            // The next key is not queued before this one has been taken and released. The
            // condition itself calls run_ms, so the waiting is also what gives the screen time to
            // work.
            ASSERT_TRUE(test_wait_for(
                [] {
                    run_ms(5);
                    return g_keys->queue.empty() && !g_keys->pressed;
                },
                std::chrono::seconds(20), std::chrono::milliseconds(1)))
                << k;
        }
    }
    // Down the list from the focused row to the row.
    static void to_row(int row)
    {
        // The first list has 11 rows and wraps, so 20 presses are enough to reach any of its rows
        // from any other. This works only outside edit mode, where DOWN would change a value, and
        // does not cross from one list to the other.
        for (int i = 0; i < 20 && div_line_set_focused_row() != row; i++)
            key(DOWN);
        ASSERT_EQ(div_line_set_focused_row(), row);
    }
    static void open()
    {
        div_line_set_event_new();
        ASSERT_EQ(div_line_set_focused_row(), R_CFG);
        div_idle_count_reset(); // the opening key's release
    }
    // Held MENU; when the save question comes, the answer (the keypad: RIGHT to "no", MENU).
    void leave(bool yes)
    {
        // The screen closes before the question is answered, so the focused row is -1 whether or
        // not a dialog follows. The dialog opens with the focus on "yes", which is why only "no"
        // needs RIGHT first.
        key(LEAVE);
        EXPECT_EQ(div_line_set_focused_row(), -1);
        if (!yes_no_dialog_obj())
            return;
        if (!yes)
            key(RIGHT);
        key(MENU);
        EXPECT_FALSE(yes_no_dialog_obj());
    }
    static std::string saved(const char *section, const char *k)
    {
        // Reads the file on disk and not the tables in memory, so it shows what was really
        // written.
        return ini_section(test_read_file(root_file(kDivConfig)), section)[k];
    }
    static std::string log()
    {
        return test_read_file(test_root() + "/var/log/vr_app.log");
    }
    // The key lines of the log, for the messages of failed checks.
    static std::string key_log()
    {
        std::string out;
        for (const auto &line : test_lines(log()))
            if (line.find("m_key") != std::string::npos || line.find("Clicked") != std::string::npos)
                out += line + "\n";
        return out;
    }

    size_t groups = 0;
};

} // namespace

TEST_F(Editor, ShowsTheRowsAndValuesOfTheCurrentConfiguration)
{
    store(2, {{INI_DIV_TYPE, 3},
              {INI_DIV_COLOR, 4},
              {INI_TRANSPARENCY, 5},
              {INI_DISTANCE, 250},
              {INI_DIV_X, 10},
              {INI_DIV_Y, -20},
              {INI_DIV_DYNAMIC_TYPE, 0},
              {INI_PITCH_VAL, 0x7FF},
              {INI_BC_Y_UNIT, BC_UNIT_CM},
              {mark_slot(1, BC_MARK_CM), 2500}});
    // The zoom is 4 before opening, so that both the forced 1x while editing and the return to 4x
    // after leaving can be seen.
    ini_int[INI_ZOOM] = 4;
    setVideoscale(4);
    lv_obj_t *scr = lv_scr_act();
    const int objects = tree_size(scr);
    open();
    EXPECT_EQ(live_groups.size(), groups + 3) << "screen, rows and dialogs";

    // Several labels differ from the stored number: y -20 appears as 20, a dynamic type of 0 as 1,
    // and the mark's 2500 as 2.500, since ballistic values are kept in thousandths.
    const struct {
        lv_obj_t *label;
        const char *shown;
    } values[] = {
        {div_screen.cfg_number_label, "2"}, {div_screen.type_label, "3"},      {div_screen.transparency_label, "5"},
        {div_screen.zoom_label, "1x"},      {div_screen.x_label, "10"},        {div_screen.y_label, "20"},
        {div_screen.dynamic_type_label, "1"}, {div_screen.bc_distance_label, "30m"}, {div_screen.bc_unit_label, "cm"},
        {div_screen.bc_value_label, "2.500"},
    };
    for (const auto &v : values)
        EXPECT_EQ(text(v.label), v.shown);
    EXPECT_EQ(lv_spinbox_get_value(div_screen.distance_field), 250);
    // The alpha byte is masked off before comparing; colour 4 is green, the same as in
    // div_color_of_kind.
    EXPECT_EQ(lv_color_to32(lv_obj_get_style_bg_color(div_screen.color_swatch, 0)) & 0xFFFFFF, 0x00FF00u);
    for (const char *title :
         {string_res[83], "Transparency", "Move the reticle", "Reset to 0; 0", "Ballistic settings"})
        EXPECT_TRUE(find_shown(scr, title)) << title;
    EXPECT_FALSE(find_shown(scr, "BC Reticle")) << "the ballistic list is hidden";
    EXPECT_FALSE(find_shown(scr, "OFF"));
    EXPECT_EQ(get_video_scale(), 1) << "the live picture at 1x while editing";
    EXPECT_EQ(get_pip_sw(), 0);
    g_disp->render();
    save_shot(*g_disp, "div_editor");

    // Nothing changed: no question, the menu's zoom back, no object and no group left.
    leave(false);
    EXPECT_FALSE(yes_no_dialog_obj());
    EXPECT_EQ(ini_int[INI_ZOOM], 4);
    EXPECT_EQ(get_video_scale(), 4);
    EXPECT_EQ(tree_size(scr), objects);
    EXPECT_EQ(live_groups.size(), groups);
    EXPECT_FALSE(div_screen.screen_open);
}

TEST_F(Editor, FixedTextsInRussianAndTheBallisticListBehindItsRow)
{
    ini_int[INI_LANG] = 3;
    store(1, {{INI_PITCH_VAL, 0x7FF}});
    open();
    lv_obj_t *scr = lv_scr_act();
    for (const char *title : {"Прозрачность", "Применить XY", "Сброс на 0; 0", "Калибровка БК"})
        EXPECT_TRUE(find_shown(scr, title)) << title;
    EXPECT_FALSE(find_shown(scr, "Transparency"));
    // Both lists belong to one screen and take turns. MENU on the ballistic row hides the reticle
    // list and puts the focus on the back row, and MENU on the back row returns to the row it was
    // opened from.
    to_row(R_BALLISTIC);
    key(MENU);
    EXPECT_EQ(div_line_set_focused_row(), R_BACK);
    for (const char *title : {"Назад", "Тип сетки БК", "Цвет сетки БК", "Дистанция", "Единица", "30м", "пикс"})
        EXPECT_TRUE(find_shown(scr, title)) << title;
    EXPECT_FALSE(find_shown(scr, "Прозрачность")) << "the reticle list is hidden";
    g_disp->render();
    save_shot(*g_disp, "div_editor_ballistic");
    key(MENU);
    EXPECT_EQ(div_line_set_focused_row(), R_BALLISTIC);
    EXPECT_TRUE(find_shown(scr, "Прозрачность"));
}

TEST_F(Editor, ValueRowsCycleWithWrap)
{
    store(1, {{INI_PITCH_VAL, 0x7FF}});
    // Configuration 5 gets the same values as 1, because the number row later reaches it by
    // stepping down from 0.
    write_ini_div('A', 5);
    ASSERT_EQ(ini_file_save(kDivConfig), 0);
    open();
    const struct {
        int row;
        int slot;
        int from;
        uint32_t k;
        int to;
    } cases[] = {
        {R_TYPE, INI_DIV_TYPE, 10, RIGHT, 1},          {R_TYPE, INI_DIV_TYPE, 1, LEFT, 10},
        {R_COLOR, INI_DIV_COLOR, 6, RIGHT, 0},         {R_COLOR, INI_DIV_COLOR, 0, LEFT, 6},
        {R_TRANSP, INI_TRANSPARENCY, 9, RIGHT, 0},     {R_TRANSP, INI_TRANSPARENCY, 0, LEFT, 9},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("row " + std::to_string(c.row) + " from " + std::to_string(c.from));
        to_row(c.row);
        // The start value is written straight into the table, so one key press is enough to test
        // an end of the range.
        ini_int_div[c.slot] = c.from;
        key(c.k);
        EXPECT_EQ(ini_int_div[c.slot], c.to);
    }
    // The last press on each of these rows was LEFT at the lower end, so the labels hold the
    // wrapped values 10 and 9.
    EXPECT_EQ(text(div_screen.type_label), "10");
    EXPECT_EQ(text(div_screen.transparency_label), "9");

    // The configuration number: 1 down to 0 (reticle off, "OFF", list hidden), down to 5, up to 0.
    key(UP, 3);
    ASSERT_EQ(div_line_set_focused_row(), R_CFG);
    // The presses above left unsaved changes, and with these the number row would ask about saving
    // instead of stepping.
    div_edit.unsaved = 0;
    key(LEFT);
    EXPECT_EQ(ini_int_div_group[INI_DIV_CFG_NUM], 0);
    EXPECT_TRUE(find_shown(lv_scr_act(), "OFF"));
    EXPECT_FALSE(find_shown(lv_scr_act(), "Transparency"));
    key(DOWN); // ignored while no configuration is current
    EXPECT_EQ(div_line_set_focused_row(), R_CFG);
    key(LEFT);
    EXPECT_EQ(ini_int_div_group[INI_DIV_CFG_NUM], 5);
    EXPECT_EQ(text(div_screen.cfg_number_label), "5");
    EXPECT_FALSE(find_shown(lv_scr_act(), "OFF"));
    EXPECT_TRUE(find_shown(lv_scr_act(), "Transparency"));
    key(RIGHT);
    EXPECT_EQ(ini_int_div_group[INI_DIV_CFG_NUM], 0);
}

TEST_F(Editor, DistanceSpinBoxStopsAtItsEnds)
{
    store(1, {{INI_DISTANCE, 998}});
    open();
    to_row(R_DIST);
    key(RIGHT); // browsing: nothing
    EXPECT_EQ(ini_int_div[INI_DISTANCE], 998);
    key(MENU);
    ASSERT_EQ(div_edit.edit_mode, 1);
    // The first press takes 998 to 999 and the other two must leave it there.
    key(UP, 3);
    EXPECT_EQ(ini_int_div[INI_DISTANCE], 999) << "no roll-over at the top";
    EXPECT_EQ(lv_spinbox_get_value(div_screen.distance_field), 999);
    key(DOWN);
    EXPECT_EQ(ini_int_div[INI_DISTANCE], 998);

    // RIGHT moves the cursor only; LEFT marks the configuration changed.
    div_edit.unsaved = 0;
    key(RIGHT);
    EXPECT_EQ(div_edit.unsaved, 0);
    // Two presses move the cursor from the units to the hundreds, which makes the next steps 100
    // each.
    key(LEFT, 2);
    EXPECT_EQ(div_edit.unsaved, 1);
    // Nine presses bring 998 down to 98, the tenth would pass 0 and stops there, and the last two
    // change nothing.
    key(DOWN, 12); // hundreds: 998, 898 ... 98, then 0
    EXPECT_EQ(ini_int_div[INI_DISTANCE], 0) << "no roll-over at the bottom";
    key(MENU);
    EXPECT_EQ(div_edit.edit_mode, 0);
    key(UP);
    EXPECT_EQ(div_line_set_focused_row(), R_TRANSP) << "browsing again";
}

TEST_F(Editor, PositionStepsAtOneXSpeedUpAndStayWithinTheLimits)
{
    store(1, {{INI_DIV_X, 0}, {INI_DIV_Y, 0}});
    open();
    to_row(R_XY);
    key(RIGHT, 2);
    EXPECT_EQ(ini_int_div[INI_DIV_X], 0) << "no edit mode, no move";
    key(MENU);
    ASSERT_EQ(div_edit.edit_mode, 1);
    key(RIGHT);
    EXPECT_EQ(ini_int_div[INI_DIV_X], 1);
    EXPECT_EQ(get_div_line_x(), 1);
    EXPECT_EQ(text(div_screen.x_label), "1");
    key(RIGHT, 8); // nine steps without a release
    EXPECT_EQ(ini_int_div[INI_DIV_X], 9);
    // The tenth and eleventh steps of the run add 10 each: 9 + 20 = 29.
    key(RIGHT, 2);
    EXPECT_EQ(ini_int_div[INI_DIV_X], 29) << "ten per step from the tenth";
    // This clears the count of steps made without a release, so the next press moves by one again
    // and gives 30.
    div_idle_count_reset(); // the key was released
    key(RIGHT);
    EXPECT_EQ(ini_int_div[INI_DIV_X], 30);
    // DOWN raises the stored y, while the label shows the opposite sign: 3 is shown as -3.
    key(DOWN, 3);
    EXPECT_EQ(ini_int_div[INI_DIV_Y], 3);
    EXPECT_EQ(text(div_screen.y_label), "-3");

    // Far right and far down: the limits hold.
    key(RIGHT, 40);
    EXPECT_EQ(ini_int_div[INI_DIV_X], 256);
    EXPECT_EQ(get_div_line_x(), 256);
    key(DOWN, 40);
    EXPECT_EQ(ini_int_div[INI_DIV_Y], 192);
    // The way from 256 to -256 is 512, more than 40 presses of ten would cover, so 80 are sent.
    // The surplus presses at the limit must have no effect.
    key(LEFT, 80);
    key(UP, 80);
    EXPECT_EQ(ini_int_div[INI_DIV_X], -256);
    EXPECT_EQ(ini_int_div[INI_DIV_Y], -192);
    EXPECT_EQ(text(div_screen.x_label), "-256");
    EXPECT_EQ(text(div_screen.y_label), "192");
}

TEST_F(Editor, AtEightXAStepIsAnEighthAndTheViewZoomFollowsTheRow)
{
    store(1, {{INI_DIV_X, 5}, {INI_DIV_Y, -3}});
    open();
    to_row(R_ZOOM);
    const int zooms[] = {2, 4, 8};
    for (int z : zooms) {
        key(RIGHT);
        EXPECT_EQ(div_edit.edit_zoom, z);
        EXPECT_EQ(get_video_scale(), z) << "the live picture follows";
        EXPECT_EQ(text(div_screen.zoom_label), std::to_string(z) + "x");
    }
    to_row(R_XY);
    key(MENU);
    ASSERT_EQ(div_edit.edit_mode, 1);
    for (int i = 1; i <= 9; i++) {
        // The reset stands for releasing the key, so every press is a single step and the run
        // never reaches steps of ten.
        div_idle_count_reset();
        key(RIGHT);
        // At 8x the steps collect in their own offset and only whole eights reach the position: x
        // is still 5 after 7 presses, 6 after 8 and also 6 after 9. The marker counts the zoomed
        // pixels from 0, without the stored 5.
        EXPECT_EQ(ini_int_div[INI_DIV_X], 5 + i / 8) << i << " eighths";
        EXPECT_EQ(get_div_line_x(), i) << "the marker moves a pixel of the zoomed view";
    }
    for (int i = 1; i <= 8; i++) {
        div_idle_count_reset();
        key(UP);
    }
    // Eight steps up make -8/8 = -1, so y goes from -3 to -4.
    EXPECT_EQ(ini_int_div[INI_DIV_Y], -4);
    key(MENU);
    EXPECT_EQ(div_edit.edit_mode, 0);
    // Back at 1x the composite is the position.
    to_row(R_ZOOM);
    // RIGHT wraps 8x round to 1x and folds the offset into the 1x position: 5 + 9/8 = 6, with the
    // odd ninth step dropped.
    key(RIGHT);
    EXPECT_EQ(div_edit.edit_zoom, 1);
    EXPECT_EQ(get_video_scale(), 1);
    EXPECT_EQ(ini_int_div[INI_DIV_X], 6);
    EXPECT_EQ(div_edit.mem_x[0], 6);
}

TEST_F(Editor, LeavingWithChangesAsksYesWritesNoPutsTheStoredReticleBack)
{
    // The stored reticle has type 2 and x -6, and the keys make that 2 + 5 = 7 and -6 + 9 = 3.
    // After "yes" the new pair is in the file and in memory; after "no" both hold the stored pair.
    const struct {
        bool yes;
        const char *type_in_file;
        const char *x_in_file;
        int type_after;
        int x_after;
    } cases[] = {{true, "7", "3", 7, 3}, {false, "2", "-6", 2, -6}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.yes ? "yes" : "no");
        store(3, {{INI_DIV_TYPE, 2}, {INI_DIV_X, -6}, {INI_PITCH_VAL, 0x7FF}});
        // The file is emptied first, so finding ini_bc_a in it later proves that the answer wrote
        // it.
        test_write_file(root_file(kDivFixedUser), "");
        open();
        to_row(R_TYPE);
        key(RIGHT, 5);
        to_row(R_XY);
        key(MENU);
        // Nine is the longest run that still moves by single steps; a tenth press would add 10.
        key(RIGHT, 9);
        key(MENU);
        EXPECT_EQ(ini_int_div[INI_DIV_X], 3);
        leave(c.yes);
        EXPECT_EQ(saved("div_a3", "ini_div_type"), c.type_in_file);
        EXPECT_EQ(saved("div_a3", "ini_div_x"), c.x_in_file);
        EXPECT_EQ(saved("div_group_a", "ini_div_cfg_num"), "3");
        EXPECT_EQ(ini_int_div[INI_DIV_TYPE], c.type_after);
        EXPECT_EQ(ini_int_div[INI_DIV_X], c.x_after);
        EXPECT_EQ(get_div_line_x(), c.x_after) << "the main screen's reticle";
        if (c.yes) {
            EXPECT_NE(test_read_file(root_file(kDivFixedUser)).find("ini_bc_a"), std::string::npos)
                << "the fixed file is written too";
        }
        EXPECT_EQ(live_groups.size(), groups) << "the screen's and the question's groups are gone";
    }
}

TEST_F(Editor, FocusJumpsAtTheEndsOfBothListsAreLogged)
{
    store(1, {{INI_PITCH_VAL, 0x7FF}});
    open();
    // Each step starts on the row where the one before it ended, so the table is a single walk. In
    // both lists UP on the top row goes to the bottom one and DOWN on the bottom row goes to the
    // top one.
    const struct {
        uint32_t k;
        int from;
        int to;
    } steps[] = {
        {UP, R_CFG, R_BALLISTIC}, {DOWN, R_BALLISTIC, R_CFG}, {UP, R_CFG, R_BALLISTIC}, {MENU, R_BALLISTIC, R_BACK},
        {UP, R_BACK, R_BC_VALUE}, {DOWN, R_BC_VALUE, R_BACK},  {DOWN, R_BACK, R_BC_TYPE}, {UP, R_BC_TYPE, R_BACK},
        {MENU, R_BACK, R_BALLISTIC},
    };
    for (const auto &s : steps) {
        ASSERT_EQ(div_line_set_focused_row(), s.from);
        key(s.k);
        EXPECT_EQ(div_line_set_focused_row(), s.to) << "key " << s.k << " on row " << s.from;
        // The log names the row on which the key arrived, not the one it leads to: UP on the first
        // row is logged as "m_key 17  val 0", with two blanks after the key.
        const std::string line = "m_key " + std::to_string(s.k) + "  val " + std::to_string(s.from);
        EXPECT_NE(log().find(line), std::string::npos) << line;
    }
}

TEST_F(Editor, BallisticValueStepsPerUnitAndDerivedSlotsKeepTheirMultiples)
{
    // Mark 4 (100 m): one row is 1.28 cm, a milliradian 10 cm.
    ini_fixed_int[INI_BC_DIS] = 4;
    // At 1x a press adds one row, 0.1 cm or 0.1 mrad, which is 1000 or 100 in the slots. The slot
    // of the edited unit is exact and the others are derived from it and cut toward zero: 3 rows
    // are 3.84 cm, stored as 3800, and one row down is -1.28 cm, stored as -1200.
    const struct {
        int unit;
        uint32_t k;
        int presses;
        int px, cm, mrad; // the three slots afterwards
        const char *shown;
    } cases[] = {
        {BC_UNIT_PX, UP, 3, 3000, 3800, 300, "3.000"},    // 3 rows: 3.84 cm, 0.384 mrad
        {BC_UNIT_PX, DOWN, 1, -1000, -1200, -100, "-1.000"},
        {BC_UNIT_CM, UP, 7, 500, 700, 0, "0.700"},        // 0.7 cm: 0.546 rows, 0.07 mrad
        {BC_UNIT_MRAD, UP, 2, 1500, 2000, 200, "0.200"}, // 2 cm: 1.5625 rows
        {BC_UNIT_MRAD, DOWN, 1, -750, -1000, -100, "-0.100"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("unit " + std::to_string(c.unit));
        store(1, {{INI_PITCH_VAL, 0x7FF}, {INI_BC_Y_UNIT, c.unit}});
        open();
        // UP wraps from the first row to the ballistic row, MENU opens that list on its back row,
        // and the second UP wraps to the last row, the value.
        key(UP);
        key(MENU);
        key(UP); // to the value row
        ASSERT_EQ(div_line_set_focused_row(), R_BC_VALUE) << key_log();
        key(MENU);
        ASSERT_EQ(div_edit.edit_mode, 1);
        div_edit.unsaved = 0;
        key(c.k, c.presses);
        // A derived pixel slot can hold a part of a row: one press down in milliradians is -1 cm
        // or -0.78125 rows, which is kept as -750.
        EXPECT_EQ(ini_int_div[mark_slot(4, BC_MARK_PX)], c.px);
        EXPECT_EQ(ini_int_div[mark_slot(4, BC_MARK_CM)], c.cm);
        EXPECT_EQ(ini_int_div[mark_slot(4, BC_MARK_MRAD)], c.mrad);
        EXPECT_EQ(text(div_screen.bc_value_label), c.shown);
        EXPECT_EQ(div_edit.unsaved, 1);
        key(MENU);
        leave(true);
        EXPECT_EQ(saved("div_a1", "ini_bc_cm_y4"), std::to_string(c.cm)) << "in config.ini after saving";
    }
}

TEST_F(Editor, PixelStepsAtEightXAreEighths)
{
    store(1, {{INI_PITCH_VAL, 0x7FF}, {INI_BC_Y_UNIT, BC_UNIT_PX}});
    open();
    key(UP);
    key(MENU);
    key(DOWN, 4);
    ASSERT_EQ(div_line_set_focused_row(), R_BC_ZOOM);
    key(LEFT); // 1x down to 8x
    ASSERT_EQ(div_edit.edit_zoom, 8);
    EXPECT_EQ(get_video_scale(), 8);
    // Three rows down from the zoom, past the distance and the unit, is the value row.
    key(DOWN, 3);
    key(MENU);
    for (int i = 1; i <= 8; i++) {
        key(UP);
        // At 8x a press is an eighth of a row, 1000 / 8 = 125, so eight presses make exactly 1000.
        // The derived centimetre slot still has to stay a multiple of 100.
        EXPECT_EQ(ini_int_div[mark_slot(1, BC_MARK_PX)], 125 * i);
        EXPECT_EQ(ini_int_div[mark_slot(1, BC_MARK_CM)] % 100, 0);
    }
    EXPECT_EQ(text(div_screen.bc_value_label), "1.000");
}

TEST_F(Editor, TheValueStopsAtTheEquivalentOf192RowsInEveryUnit)
{
    ini_fixed_int[INI_BC_DIS] = 4; // 1.28 cm a row: the bound is 245.76 cm, 24.576 mrad
    // The starts lie a few steps short of the bounds. Pixels meet 192000 exactly on the second
    // press, but steps of 100 from 245500 or 24300 never hit 245760 or 24576, so there the value
    // has to be set to the bound itself.
    const struct {
        int unit;
        int offset;
        int start;
        int bound;
    } cases[] = {
        {BC_UNIT_PX, BC_MARK_PX, 190000, 192000},
        {BC_UNIT_CM, BC_MARK_CM, 245500, 245760},
        {BC_UNIT_MRAD, BC_MARK_MRAD, 24300, 24576},
    };
    for (const auto &c : cases) {
        for (int sign : {1, -1}) {
            SCOPED_TRACE("unit " + std::to_string(c.unit) + (sign > 0 ? " up" : " down"));
            store(1, {{INI_PITCH_VAL, 0x7FF}, {INI_BC_Y_UNIT, c.unit}, {mark_slot(4, c.offset), sign * c.start}});
            open();
            key(UP);
            key(MENU);
            key(UP);
            key(MENU);
            ASSERT_EQ(div_edit.edit_mode, 1);
            const int step = c.unit == BC_UNIT_PX ? 1000 : 100;
            bool landed = false;
            for (int i = 0; i < 8; i++) {
                key(sign > 0 ? UP : DOWN);
                // The sign turns the lower bound into an upper one, so the same comparison serves
                // both directions.
                const int v = sign * ini_fixed_int[INI_BC_Y_NOW];
                EXPECT_LE(v, c.bound + step) << "at most one step past the bound";
                EXPECT_LE(sign * ini_int_div[mark_slot(4, c.offset)], c.bound + step);
                landed = landed || v == c.bound;
            }
            EXPECT_TRUE(landed) << "a press at the bound lands on it";
            // The edits are thrown away, and the next round stores its own unit and start value.
            leave(false);
        }
    }
}

TEST_F(Editor, NAAnswerYesClearsTheMarkNoKeepsTheUnit)
{
    for (bool yes : {true, false}) {
        SCOPED_TRACE(yes ? "yes" : "no");
        ini_fixed_int[INI_BC_DIS] = 3;
        store(1, {{INI_PITCH_VAL, 0x7FF}, {INI_BC_Y_UNIT, BC_UNIT_PX}, {mark_slot(3, BC_MARK_PX), 4000}});
        open();
        key(UP);
        key(MENU);
        key(UP, 2);
        ASSERT_EQ(div_line_set_focused_row(), R_BC_UNIT);
        const size_t open_groups = live_groups.size();
        key(LEFT); // below pixels: the question
        ASSERT_TRUE(yes_no_dialog_obj());
        EXPECT_EQ(ini_int_div[INI_BC_Y_UNIT], BC_UNIT_PX);
        if (!yes)
            key(RIGHT);
        key(MENU);
        EXPECT_FALSE(yes_no_dialog_obj());
        EXPECT_EQ(live_groups.size(), open_groups) << "the question's groups went with it";
        EXPECT_EQ(div_edit.na_answer, yes ? 1 : 0);
        EXPECT_EQ(ini_int_div[INI_BC_Y_UNIT], yes ? BC_UNIT_NA : BC_UNIT_PX);
        EXPECT_EQ(text(div_screen.bc_unit_label), yes ? "N/A" : "pix");
        EXPECT_EQ(text(div_screen.bc_value_label), yes ? "n/a" : "4.000");
        // Mark 3 uses bit 2. With it cleared 0x7FF becomes 2047 - 4 = 2043, the number expected in
        // the file at the end.
        EXPECT_EQ((ini_int_div[INI_PITCH_VAL] >> 2) & 1, yes ? 0 : 1);
        // The keys are back on the screen: the value row does not move in N/A.
        key(DOWN);
        EXPECT_EQ(div_line_set_focused_row(), R_BC_VALUE);
        key(MENU);
        key(UP, 3);
        // In N/A the three presses leave the stored 4000 alone, so the mark keeps its old value
        // while it is off. With the unit kept they add three rows of 1000, which gives 7000.
        EXPECT_EQ(ini_int_div[mark_slot(3, BC_MARK_PX)], yes ? 4000 : 7000);
        key(MENU);
        leave(true);
        EXPECT_EQ(saved("div_a1", "ini_pitch_val"), yes ? "2043" : "2047");
    }
}

TEST_F(Editor, MoveModeSwitchesOfBothListsFollowTheirRows)
{
    store(1, {{INI_PITCH_VAL, 0x7FF}});
    open();
    to_row(R_FREEZE);
    // One press sets the checked state of the x and the y row together, and LEFT clears it on
    // both; they must never differ.
    key(RIGHT);
    EXPECT_TRUE(lv_obj_has_state(div_screen.x_row, LV_STATE_CHECKED));
    EXPECT_TRUE(lv_obj_has_state(div_screen.y_row, LV_STATE_CHECKED));
    key(LEFT);
    EXPECT_FALSE(lv_obj_has_state(div_screen.x_row, LV_STATE_CHECKED));
    EXPECT_FALSE(lv_obj_has_state(div_screen.y_row, LV_STATE_CHECKED));
}

TEST_F(Editor, CompactFormHasTheFirstEightRowsOnly)
{
    store(1, {{INI_DIV_X, 7}});
    lv_obj_t *scr = lv_scr_act();
    const int objects = tree_size(scr);
    // The helper open() builds the long form, so this entry point is called directly.
    div_line_set_event();
    ASSERT_EQ(div_line_set_focused_row(), R_CFG);
    EXPECT_EQ(text(div_screen.x_label), "7");
    for (const char *absent : {"Move the reticle", "Ballistic settings", "Back"})
        EXPECT_FALSE(find_shown(scr, absent)) << absent;
    // The compact list ends at R_XY, so UP on the first row lands there and not on the ballistic
    // row as in the long form.
    key(UP);
    EXPECT_EQ(div_line_set_focused_row(), R_XY) << "the list wraps at its ends";
    key(DOWN);
    EXPECT_EQ(div_line_set_focused_row(), R_CFG);
    leave(false);
    EXPECT_EQ(tree_size(scr), objects);
    EXPECT_EQ(live_groups.size(), groups);
}

// A configuration as it comes from the factory has every mark off: the unit row shows N/A, and
// a key on it must bring the mark back (RIGHT wraps N/A to pixels, LEFT steps it to
// milliradians), so that the value row edits and the mark is saved enabled.
TEST_F(Editor, AMarkOffLeavesNAByTheUnitKeysAndItsValueThenEdits)
{
    // With no values given INI_PITCH_VAL is 0, so mark 1 is off. Its unit slot holds 0, which
    // means pixels, and still the row has to show N/A.
    store(1, {});
    open();
    key(UP);
    key(MENU);
    key(UP, 2);
    ASSERT_EQ(div_line_set_focused_row(), R_BC_UNIT);
    EXPECT_EQ(text(div_screen.bc_unit_label), "N/A");
    EXPECT_EQ(text(div_screen.bc_value_label), "n/a");
    // The unit each key leaves the row at; the mark is enabled in each.
    const struct {
        uint32_t k;
        const char *unit;
    } steps[] = {
        {RIGHT, "pix"}, {RIGHT, "cm"}, {LEFT, "pix"},
        {LEFT, "pix"},   // the question, answered yes below
        {RIGHT, "pix"},  // a mark once set to N/A comes back
        {LEFT, "pix"},   // the question again, yes
        {LEFT, "mrad"},  // LEFT from N/A
        {RIGHT, "mrad"}, // the question, answered no
        {LEFT, "cm"},    {LEFT, "pix"},
    };
    int asked = 0;
    for (const auto &s : steps) {
        SCOPED_TRACE(std::string(s.k == RIGHT ? "RIGHT" : "LEFT") + " to " + s.unit);
        key(s.k);
        if (yes_no_dialog_obj()) {
            // The question comes three times in this walk: the first two are answered "yes" and
            // the third "no".
            const bool yes = asked++ < 2;
            if (!yes)
                key(RIGHT);
            key(MENU);
            ASSERT_FALSE(yes_no_dialog_obj());
            if (yes) {
                EXPECT_EQ(text(div_screen.bc_unit_label), "N/A");
                EXPECT_EQ(text(div_screen.bc_value_label), "n/a");
                EXPECT_EQ(ini_int_div[INI_PITCH_VAL] & 1, 0);
                // After "yes" the row stands at N/A, so the unit named in the table does not apply
                // and the checks for an enabled mark are skipped.
                continue;
            }
        }
        EXPECT_EQ(text(div_screen.bc_unit_label), s.unit);
        EXPECT_EQ(text(div_screen.bc_value_label), "0.000");
        // Leaving N/A must set the bit of mark 1 again; with the bit clear the unit would be read
        // as N/A once more.
        EXPECT_EQ(ini_int_div[INI_PITCH_VAL] & 1, 1);
    }
    EXPECT_EQ(asked, 3);
    // The value row edits in pixels and the mark is saved enabled.
    key(DOWN);
    ASSERT_EQ(div_line_set_focused_row(), R_BC_VALUE);
    key(MENU);
    key(UP, 2);
    key(MENU);
    EXPECT_EQ(text(div_screen.bc_value_label), "2.000");
    leave(true);
    // Only the bit of mark 1 was ever set, so the saved mask is 1 and the other ten marks stay
    // off. Two presses at 1x give the 2000 below.
    EXPECT_EQ(saved("div_a1", "ini_pitch_val"), "1");
    EXPECT_EQ(saved("div_a1", "ini_bc_y_unit"), "0");
    EXPECT_EQ(saved("div_a1", "ini_bc_y1"), "2000");
}

// Every label of both lists follows the configuration the number row loads, and the one the
// save question's "no" puts back.
TEST_F(Editor, EveryLabelFollowsTheConfigurationLoadedByTheNumberRowAndByNo)
{
    // Holds what the screen should show for one configuration: label texts as displayed, so y has
    // its sign turned, and the swatch colours without alpha.
    struct shown {
        const char *type, *transparency, *x, *y, *dynamic_type, *unit, *value;
        int distance;
        uint32_t color, dynamic_color;
    };
    // Configuration 2 is stored first, so that 1 is current when the screen opens. The two differ
    // in every value compared below except the mark's distance, so a label that is not refreshed
    // is noticed.
    store(2, {{INI_DIV_TYPE, 6},
              {INI_DIV_COLOR, 2},
              {INI_TRANSPARENCY, 0},
              {INI_DISTANCE, 120},
              {INI_DIV_X, -4},
              {INI_DIV_Y, 7},
              {INI_DIV_DYNAMIC_TYPE, 2},
              {INI_DIV_DYNAMIC_COLOR, 3},
              {INI_PITCH_VAL, 0x7FF},
              {INI_BC_Y_UNIT, BC_UNIT_MRAD},
              {mark_slot(1, BC_MARK_MRAD), 1500}});
    store(1, {{INI_DIV_TYPE, 3},
              {INI_DIV_COLOR, 4},
              {INI_TRANSPARENCY, 3},
              {INI_DISTANCE, 250},
              {INI_DIV_X, 10},
              {INI_DIV_Y, -20},
              {INI_DIV_DYNAMIC_TYPE, 4},
              {INI_DIV_DYNAMIC_COLOR, 5},
              {INI_PITCH_VAL, 0x7FF},
              {INI_BC_Y_UNIT, BC_UNIT_CM},
              {mark_slot(1, BC_MARK_CM), 2500}});
    const shown one = {"3", "3", "10", "20", "4", "cm", "2.500", 250, 0x00FF00, 0x0000FF};
    const shown two = {"6", "0", "-4", "-7", "2", "mrad", "1.500", 120, 0x000000, 0xFF0000};
    auto expect = [](const shown &s) {
        EXPECT_EQ(text(div_screen.type_label), s.type);
        EXPECT_EQ(text(div_screen.transparency_label), s.transparency);
        EXPECT_EQ(text(div_screen.x_label), s.x);
        EXPECT_EQ(text(div_screen.y_label), s.y);
        EXPECT_EQ(text(div_screen.dynamic_type_label), s.dynamic_type);
        EXPECT_EQ(text(div_screen.bc_unit_label), s.unit);
        EXPECT_EQ(text(div_screen.bc_value_label), s.value);
        // The mark index lives in ini_fixed_int, outside the configurations, so this label reads
        // the same for both.
        EXPECT_EQ(text(div_screen.bc_distance_label), "30m");
        EXPECT_EQ(lv_spinbox_get_value(div_screen.distance_field), s.distance);
        EXPECT_EQ(lv_color_to32(lv_obj_get_style_bg_color(div_screen.color_swatch, 0)) & 0xFFFFFF, s.color);
        EXPECT_EQ(lv_color_to32(lv_obj_get_style_bg_color(div_screen.dynamic_color_swatch, 0)) & 0xFFFFFF,
                  s.dynamic_color);
    };
    open();
    {
        SCOPED_TRACE("opened on 1");
        expect(one);
    }
    // Nothing has been changed yet, so the number row loads configuration 2 without asking.
    key(RIGHT);
    EXPECT_EQ(text(div_screen.cfg_number_label), "2");
    {
        SCOPED_TRACE("number row to 2");
        expect(two);
    }
    key(LEFT);
    {
        SCOPED_TRACE("number row back to 1");
        expect(one);
    }
    // A change, then the number row: the question; "no" puts the stored configuration back.
    to_row(R_TRANSP);
    // Two presses raise the transparency from 3 to 5 and leave the configuration unsaved.
    key(RIGHT, 2);
    EXPECT_EQ(text(div_screen.transparency_label), "5");
    key(UP, 3);
    ASSERT_EQ(div_line_set_focused_row(), R_CFG);
    // With a change pending this press opens the question and does not load configuration 2. The
    // next RIGHT goes to the dialog and moves its focus to "no".
    key(RIGHT);
    ASSERT_TRUE(yes_no_dialog_obj());
    key(RIGHT);
    key(MENU);
    ASSERT_FALSE(yes_no_dialog_obj());
    // After "no" the number does not move on to 2: configuration 1 stays current and its stored
    // transparency of 3 is shown again.
    EXPECT_EQ(text(div_screen.cfg_number_label), "1");
    {
        SCOPED_TRACE("no to the question");
        expect(one);
    }
}

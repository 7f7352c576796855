// Drawing control with the reticle screen closed: the control codes, positions, colours, scales,
// the ballistic rows and the label forms; the save dialog and its groups.
#include "div/div_fixture.h"

#include <algorithm>
#include <climits>
#include <vector>

#include "sensor/jl_module.h"
#include "ui/main_view.h"

// The tests seed the global value tables and div_edit, call a control function directly and read
// the same globals back, so the order of statements inside a test matters. Row changes go through
// div_line_type_ctrl with a numeric code and a direction flag, while the ballistic helpers turn
// the mark index, the unit and the mark bits into the current aiming value. Where a label is
// tested, the test makes it by hand and stores it in div_screen. The size of live_groups around a
// dialog shows whether the dialog's groups went away.
extern std::vector<lv_group_t *> live_groups;

// Both ends of each cyclic range are stepped over: kinds 1 to 10, colours 0 to 6, transparency 0
// to 9, dynamic kinds 1 to 5 and marks 1 to 11. The INT_MAX and INT_MIN rows need a step that
// compares before it adds, since a plain increment or decrement would overflow.
TEST_F(DivTest, ControlCodesCycleAndWrap)
{
    const struct {
        int code;
        int slot; // -1: INI_BC_DIS of the fixed values
        int from;
        int up;
        int to;
    } cases[] = {
        {1, INI_DIV_TYPE, 10, 1, 1},
        {1, INI_DIV_TYPE, 1, 0, 10},
        {1, INI_DIV_TYPE, 4, 1, 5},
        {2, INI_DIV_COLOR, 6, 1, 0},
        {2, INI_DIV_COLOR, 0, 0, 6},
        {3, INI_TRANSPARENCY, 9, 1, 0},
        {3, INI_TRANSPARENCY, 0, 0, 9},
        {12, INI_DIV_DYNAMIC_TYPE, 5, 1, 1},
        {12, INI_DIV_DYNAMIC_TYPE, 1, 0, 5},
        {13, INI_DIV_DYNAMIC_COLOR, 6, 1, 0},
        {13, INI_DIV_DYNAMIC_COLOR, 0, 0, 6},
        {16, -1, 11, 1, 1},
        {16, -1, 1, 0, 11},
        {16, -1, 40, 1, 2}, // a stored index past the marks counts as mark 1
        {1, INI_DIV_TYPE, INT_MAX, 1, 1}, // out of range from the file: back in at the end
        {2, INI_DIV_COLOR, -50, 0, 6},
        {13, INI_DIV_DYNAMIC_COLOR, INT_MIN, 0, 6},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("code " + std::to_string(c.code) + " from " + std::to_string(c.from));
        int &v = c.slot < 0 ? ini_fixed_int[INI_BC_DIS] : ini_int_div[c.slot];
        v = c.from;
        // Both flags start at the opposite of what the call must leave, so a code that does not
        // mark the change or does not end edit mode fails here.
        div_edit.unsaved = 0;
        div_edit.edit_mode = 1;
        div_line_type_ctrl(c.code, c.up);
        EXPECT_EQ(v, c.to);
        EXPECT_EQ(div_edit.unsaved, 1);
        EXPECT_EQ(div_edit.edit_mode, 0);
    }
    EXPECT_EQ(ini_section(test_read_file(root_file(kDivFixed)), "settings").count("ini_bc_dis"), 1u);
    ini_file_save_FIX(kDivFixed);
    // The last case on this index started at 40, counted as mark 1 and stepped up to 2. The later
    // cases touch ini_int_div only, so 2 is what the save writes.
    EXPECT_EQ(ini_section(test_read_file(root_file(kDivFixed)), "settings")["ini_bc_dis"], "2");
}

// Up goes from pixels to centimetres to milliradians. A step past either end would land on N/A, so
// the unit stays where it is and the question opens instead.
TEST_F(DivTest, UnitCodeStepsAndAsksBeforeNA)
{
    const struct {
        int from;
        int up;
        int to;
        bool asks;
    } cases[] = {
        {BC_UNIT_PX, 1, BC_UNIT_CM, false},
        {BC_UNIT_CM, 1, BC_UNIT_MRAD, false},
        {BC_UNIT_MRAD, 0, BC_UNIT_CM, false},
        {BC_UNIT_CM, 0, BC_UNIT_PX, false},
        {BC_UNIT_MRAD, 1, BC_UNIT_MRAD, true},
        {BC_UNIT_PX, 0, BC_UNIT_PX, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("unit " + std::to_string(c.from) + (c.up ? " up" : " down"));
        // 0x7FF has bits 0 to 10 set, one for each of the eleven marks, so the current mark is
        // enabled in every case.
        ini_int_div[INI_PITCH_VAL] = 0x7FF;
        ini_int_div[INI_BC_Y_UNIT] = c.from;
        div_edit.unsaved = 0;
        size_t groups = live_groups.size();
        div_line_type_ctrl(17, c.up);
        EXPECT_EQ(ini_int_div[INI_BC_Y_UNIT], c.to);
        // The change flag is raised even when only the question opened and the unit has not moved.
        EXPECT_EQ(div_edit.unsaved, 1);
        EXPECT_EQ(yes_no_dialog_obj() != nullptr, c.asks);
        if (c.asks) {
            EXPECT_EQ(live_groups.size(), groups + 2);
            yes_no_dialog_close();
            EXPECT_EQ(live_groups.size(), groups) << "the dialog's two groups go with it";
        }
    }
}

TEST_F(DivTest, OtherCodesChangeNoValue)
{
    // The slots are filled with 3 rather than 0, so a code that resets a slot to 0 shows in the
    // comparison.
    for (int v = 0; v < INI_DIV_NUM; v++)
        ini_int_div[v] = 3;
    std::vector<int> before(ini_int_div, ini_int_div + INI_DIV_NUM);
    for (int code : {7, 10, 11, 18, 19, 21, 23, 99, -1}) {
        div_edit.unsaved = 0;
        div_line_type_ctrl(code, 1);
        EXPECT_EQ(div_edit.unsaved, 0) << code;
    }
    EXPECT_EQ(std::vector<int>(ini_int_div, ini_int_div + INI_DIV_NUM), before);
}

TEST_F(DivTest, EditZoomDoublesHalvesAndComposes)
{
    // The steps form a ring of 1, 2, 4 and 8: doubling 8 gives 1 and halving 1 gives 8.
    const struct {
        int from;
        int up;
        int to;
    } steps[] = {{1, 1, 2}, {2, 1, 4}, {4, 1, 8}, {8, 1, 1}, {1, 0, 8}, {8, 0, 4}, {2, 0, 1}};
    for (const auto &s : steps) {
        div_edit.edit_zoom = s.from;
        div_line_type_ctrl(6, s.up);
        EXPECT_EQ(div_edit.edit_zoom, s.to) << s.from << (s.up ? " up" : " down");
    }
    setVideoscale(1);

    div_edit = {};
    div_edit.mem_x[0] = 10;
    div_edit.mem_y[0] = -6;
    div_edit.mem_x[2] = 8; // made at zoom 4
    div_edit.mem_y[2] = 4;
    // Entry i of mem_x and mem_y holds the offset made at zoom 2 to the power i, and each is
    // divided by its zoom before it is added: x is 10 + 8/4 = 12 and y is -6 + 4/4 = -5.
    div_edit_compose();
    EXPECT_EQ(ini_int_div[INI_DIV_X], 12);
    EXPECT_EQ(ini_int_div[INI_DIV_Y], -5);
    div_edit.mem_x[1] = -3; // at zoom 2: truncated toward zero
    div_edit.mem_y[3] = 15; // at zoom 8
    // Each share is truncated before the sum: x is 10 + 2 - 1 = 11 and y is -6 + 1 + 1 = -4.
    // Truncating only the total would give 10 and -3.
    div_edit_compose();
    EXPECT_EQ(ini_int_div[INI_DIV_X], 11);
    EXPECT_EQ(ini_int_div[INI_DIV_Y], -4);

    // Aiming values from the file as large as they come move the spot without overflow.
    ini_fixed_int[INI_BC_Y_NOW] = INT_MAX;
    div_edit.edit_zoom = 4;
    // The two steps take the zoom from 4 to 8 and then round to 1, so the largest aiming value is
    // met on both changes.
    div_line_type_ctrl(6, 1);
    div_line_type_ctrl(6, 1);
    ini_fixed_int[INI_BC_Y_NOW] = 0;
    div_edit = {};
    div_edit.mem_x[0] = 10;
    div_edit.mem_y[0] = -6;
    div_edit.mem_x[2] = 8;
    div_edit.mem_y[2] = 4;

    // Zoom 4 up to 8 folds the zoom-4 adjustment into the zoom-1 position.
    div_edit.mem_x[1] = div_edit.mem_y[3] = 0;
    div_edit.edit_zoom = 4;
    div_line_type_ctrl(15, 1);
    EXPECT_EQ(div_edit.mem_x[0], 12);
    EXPECT_EQ(div_edit.mem_y[0], -5);
    // The folded entry must be emptied, otherwise the next compose would add its 8/4 a second
    // time.
    EXPECT_EQ(div_edit.mem_x[2], 0);
    setVideoscale(1);
}

// Out of range input is clamped, not refused: x stays within -256 to 256 and y within -192 to 192.
// The setters return the value they kept, which can differ from the argument.
TEST_F(DivTest, PositionsClampToTheReticleLimits)
{
    const struct {
        int (*set)(int);
        int in;
        int out;
    } cases[] = {
        {set_div_pos_x, 300, 256},       {set_div_pos_x, -300, -256},      {set_div_pos_x, 17, 17},
        {set_div_pos_y, -200, -192},     {set_div_pos_y, 193, 192},        {set_div_pos_y, -5, -5},
        {set_div_placement_x, 257, 256}, {set_div_placement_y, -999, -192}, {set_div_placement_y, 0, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.set(c.in), c.out) << c.in;
    EXPECT_EQ(div_pos_x_max(), 256);
    EXPECT_EQ(div_pos_y_max(), 192);
}

TEST_F(DivTest, ScreenLabelsShowClampedPositions)
{
    div_screen.screen_open = 1;
    div_screen.x_label = lv_label_create(lv_scr_act());
    div_screen.y_label = lv_label_create(lv_scr_act());
    set_div_pos_x(300);
    // The label shows y with its sign turned: -200 is clamped to -192 and appears as 192, while x
    // keeps its sign.
    set_div_pos_y(-200);
    EXPECT_STREQ(lv_label_get_text(div_screen.x_label), "256");
    EXPECT_STREQ(lv_label_get_text(div_screen.y_label), "192");
    lv_obj_del(div_screen.x_label);
    lv_obj_del(div_screen.y_label);
    // The labels have just been deleted, so div_screen is emptied to leave no pointers to them.
    div_screen = {};
}

TEST_F(DivTest, ColourKindsAndColourHelpers)
{
    // Kinds 1 to 6 have their own colour; 0 and values outside the table, such as 7 and -4, fall
    // back to 0xFF00E3E3.
    const struct {
        int kind;
        uint32_t argb;
    } cases[] = {{1, 0xFFFFFFFF}, {2, 0xFF000000}, {3, 0xFFFF0000}, {4, 0xFF00FF00}, {5, 0xFF0000FF},
                 {6, 0xFFFFA500}, {0, 0xFF00E3E3}, {7, 0xFF00E3E3}, {-4, 0xFF00E3E3}};
    for (const auto &c : cases) {
        EXPECT_EQ(div_color_of_kind(c.kind), c.argb) << c.kind;
        EXPECT_EQ(set_div_color(c.kind), 0);
    }
    EXPECT_EQ(argb_from_rgb(0x1FF, 0x12, 0x34), 0xFFFF1234u);
    // The top byte 0xAB is replaced by an opaque alpha of 0xFF; only the lower three bytes are
    // kept.
    EXPECT_EQ(color_from_hex(0xAB123456), 0xFF123456u);
    EXPECT_EQ(active_screen(), lv_scr_act());
}

TEST_F(DivTest, RowScalesAndConversions)
{
    // The display has 1080 rows.
    const struct {
        double (*scale)(double);
        double d;
        double value;
    } cases[] = {
        {row_scale_cm, 100, 1.28},
        {row_scale_cm, 30, 0.384},
        {row_scale_yard, 100, 230.4 * 10 / 1080 * 0.0109},
        {row_scale_ft, 600, 230.4 * 60 / 1080 * 0.0328},
        {row_scale_cm, 0, 0},
    };
    // The scale grows in proportion to the distance: 1.28 at 100 becomes 0.384 at 30, and 0 gives
    // 0. Each call also leaves its result in div_edit.row_scale.
    for (const auto &c : cases) {
        EXPECT_NEAR(c.scale(c.d), c.value, 1e-12) << c.d;
        EXPECT_DOUBLE_EQ(div_edit.row_scale, c.scale(c.d));
    }
    EXPECT_EQ(div_calc_pixel_by_Sy(0, 0.5), 0);
    EXPECT_EQ(div_calc_pixel_by_Sy(-3, 0.5), 0);
    EXPECT_EQ(div_calc_pixel_by_Sy(100, 0.1), 8); // 0.05 mm on the sensor: 4.17 rows of 12 um
    // The reverse conversion reads the stored y position, so it is set first; the expected result
    // is about 0.878.
    ini_int_div[INI_DIV_Y] = 54;
    EXPECT_NEAR(div_calc_Sy_by_pixel(100), 25.6 * 12 * 100 / 35000, 1e-12);
}

TEST_F(DivTest, BallisticDistanceOfEachIndex)
{
    const struct {
        int index;
        int metres;
    } cases[] = {{0, 30},   {1, 30},   {2, 60},   {3, 80},   {4, 100}, {5, 150}, {6, 200},
                 {7, 250},  {8, 300},  {9, 400},  {10, 500}, {11, 600}, {12, 30}, {-7, 30}};
    for (const auto &c : cases) {
        ini_fixed_int[INI_BC_DIS] = c.index;
        EXPECT_EQ(bc_distance_m(), c.metres) << c.index;
        // An index of 0 or -7 is brought up to at least 1 in the table itself, so slot arithmetic
        // with index - 1 cannot fall below the first mark.
        EXPECT_GE(ini_fixed_int[INI_BC_DIS], 1);
    }
}

TEST_F(DivTest, ValueRowKeepsTheStoredSlotExactly)
{
    ini_int_div[INI_PITCH_VAL] = 0x7FF;
    for (int unit : {BC_UNIT_PX, BC_UNIT_CM, BC_UNIT_MRAD}) {
        // These values are not round, and 123456789 would become 123456792 in a float, so a lossy
        // detour on the way to the aiming value would show.
        for (int v : {1001, 2003, 4097, -1001, 123456789, 0}) {
            ini_fixed_int[INI_BC_DIS] = 3;
            ini_int_div[INI_BC_Y_UNIT] = unit;
            // A mark owns six consecutive slots, with pixels at offset 0, centimetres at 1 and
            // milliradians at 5. Mark 3 therefore starts at 6 * 2.
            const int offset = unit == BC_UNIT_PX ? 0 : unit == BC_UNIT_CM ? 1 : 5;
            ini_int_div[INI_BC_MARK_FIRST + 6 * 2 + offset] = v;
            bc_show_value();
            EXPECT_EQ(ini_fixed_int[INI_BC_Y_NOW], v) << "unit " << unit;
        }
    }
    // A mark past the eleven from the file reads mark 1.
    ini_fixed_int[INI_BC_DIS] = 77;
    ini_int_div[INI_BC_Y_UNIT] = BC_UNIT_PX;
    ini_int_div[INI_BC_MARK_FIRST] = 555;
    bc_show_value();
    bc_load_y_now();
    EXPECT_EQ(ini_fixed_int[INI_BC_Y_NOW], 555);
}

TEST_F(DivTest, UnitFollowsTheMarkBitAndNAIsRemembered)
{
    ini_fixed_int[INI_BC_DIS] = 4;
    // Mark k uses bit k - 1 of INI_PITCH_VAL, so mark 4 uses bit 3 and the mask here is 0x7F7.
    ini_int_div[INI_PITCH_VAL] = 0x7FF & ~(1 << 3);
    ini_int_div[INI_BC_Y_UNIT] = BC_UNIT_MRAD;
    bc_unit_by_mark();
    EXPECT_EQ(ini_int_div[INI_BC_Y_UNIT], BC_UNIT_NA);
    ini_int_div[INI_PITCH_VAL] |= 1 << 3;
    bc_unit_by_mark();
    EXPECT_EQ(ini_int_div[INI_BC_Y_UNIT], BC_UNIT_MRAD);

    // N/A clears the mark's bit and shows n/a; a unit again sets it.
    ini_int_div[INI_BC_Y_UNIT] = BC_UNIT_NA;
    bc_show_unit();
    EXPECT_FALSE(ini_int_div[INI_PITCH_VAL] & (1 << 3));
    EXPECT_EQ(div_edit.na_flag, 1);
    // The 7 is planted so that the 0 read afterwards proves that showing n/a clears the aiming
    // value.
    ini_fixed_int[INI_BC_Y_NOW] = 7;
    bc_show_value();
    EXPECT_EQ(ini_fixed_int[INI_BC_Y_NOW], 0);

    // Back to centimetres: the aiming value comes from the nearest enabled lower mark.
    ini_int_div[INI_PITCH_VAL] = 0x2; // only mark 2 below
    // Mark 2 has the second group of six slots, so this is its centimetre slot; its 3300 becomes
    // the aiming value while mark 4 is selected.
    ini_int_div[INI_BC_MARK_FIRST + 6 + 1] = 3300;
    ini_int_div[INI_BC_Y_UNIT] = BC_UNIT_CM;
    bc_apply_pending();
    EXPECT_EQ(ini_fixed_int[INI_BC_Y_NOW], 3300);
    EXPECT_EQ(div_edit.na_flag, 0);
    EXPECT_EQ(prev_enabled_mark_value(2), 0) << "no enabled mark below mark 2";
    // A returned 0 could also be a stored value, and this flag tells the two apart.
    EXPECT_EQ(div_edit.no_lower_mark, 1);
}

TEST_F(DivTest, LabelFormsInEnglishAndRussian)
{
    div_screen.screen_open = 1;
    div_screen.bc_distance_label = lv_label_create(lv_scr_act());
    div_screen.bc_unit_label = lv_label_create(lv_scr_act());
    // The group text takes INI_DISTANCE, the ballistic label the distance of the mark, so the
    // first case shows 100 and 150. Configuration 0 gives an empty group text, and mrad stays the
    // same in Russian.
    const struct {
        int lang;
        int cfg;
        int distance;
        int mark;
        int unit;
        const char *group_text;
        const char *distance_text;
        const char *unit_text;
    } cases[] = {
        {0, 2, 100, 5, BC_UNIT_PX, "A2-100m", "150m", "pix"},
        {3, 2, 100, 5, BC_UNIT_PX, "A2-100м", "150м", "пикс"},
        {0, 5, 0, 11, BC_UNIT_CM, "A5-0m", "600m", "cm"},
        {3, 5, 0, 11, BC_UNIT_CM, "A5-0м", "600м", "см"},
        {3, 1, 7, 1, BC_UNIT_MRAD, "A1-7м", "30м", "mrad"},
        {0, 1, 7, 1, BC_UNIT_NA, "A1-7m", "30m", "N/A"},
        {0, 0, 100, 1, BC_UNIT_PX, "", "30m", "pix"},
    };
    for (const auto &c : cases) {
        ini_int[INI_LANG] = c.lang;
        ini_int_div_group[INI_DIV_CFG_NUM] = c.cfg;
        ini_int_div[INI_DISTANCE] = c.distance;
        ini_fixed_int[INI_BC_DIS] = c.mark;
        ini_int_div[INI_BC_Y_UNIT] = c.unit;
        char text[48];
        div_group_text_format(text, sizeof(text));
        EXPECT_STREQ(text, c.group_text);
        bc_show_distance();
        bc_show_unit();
        EXPECT_STREQ(lv_label_get_text(div_screen.bc_distance_label), c.distance_text);
        EXPECT_STREQ(lv_label_get_text(div_screen.bc_unit_label), c.unit_text);
    }
    lv_obj_del(div_screen.bc_distance_label);
    lv_obj_del(div_screen.bc_unit_label);
    div_screen = {};
}

TEST_F(DivTest, ScreenOperationsLeaveClosedScreenAlone)
{
    // Labels that belong to a closed screen are not touched.
    lv_obj_t *label = lv_label_create(lv_scr_act());
    lv_label_set_text(label, "keep");
    // One label stands in three fields, so a write to any of them would replace "keep".
    div_screen.type_label = div_screen.x_label = div_screen.bc_value_label = label;
    set_type_label(4);
    set_div_pos_x(12);
    bc_show_value();
    refresh_cfg_number_label();
    EXPECT_STREQ(lv_label_get_text(label), "keep");
    div_edit.idle_count = 9;
    div_idle_count_reset();
    EXPECT_EQ(div_edit.idle_count, 9);
    div_screen.screen_open = 1;
    div_idle_count_reset();
    EXPECT_EQ(div_edit.idle_count, 0);
    lv_obj_del(label);
    div_screen = {};
}

TEST_F(DivTest, SaveDialogNoRestoresAndYesWritesTheConfiguration)
{
    load_config(std::string("[setting]\nini_div_group_cfg_num = 65\n[div_group_A]\nINI_DIV_CFG_NUM = 2\n") +
                div_section_text(2, 20));
    load_div_group('A');
    ASSERT_EQ(ini_file_save(kDivConfig), 0);
    // The "no" case has to come first, because it leaves type 2 in the file and "yes" then writes
    // 9 over it.
    const struct {
        bool yes;
        int type_after;
        const char *type_in_file;
    } cases[] = {{false, 2, "2"}, {true, 9, "9"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.yes ? "yes" : "no");
        ini_int_div[INI_DIV_TYPE] = 9;
        div_edit.unsaved = 1;
        size_t groups = live_groups.size();
        div_line_type_ctrl(0, 1); // leaving the roller with changes asks first
        lv_obj_t *box = yes_no_dialog_obj();
        ASSERT_TRUE(box);
        EXPECT_EQ(ini_int_div_group[INI_DIV_CFG_NUM], 2) << "the roller waits for the answer";
        // The first button (yes) has the focus; RIGHT moves to no; MENU answers.
        if (!c.yes) {
            uint32_t right = LV_KEY_RIGHT;
            lv_event_send(box, LV_EVENT_KEY, &right);
        }
        uint32_t menu = 139;
        // lv_event_send runs the handlers before it returns, so the address of a local key is
        // enough and the effects of the answer can be read at once.
        lv_event_send(box, LV_EVENT_KEY, &menu);
        EXPECT_FALSE(yes_no_dialog_obj());
        EXPECT_EQ(live_groups.size(), groups);
        EXPECT_EQ(ini_int_div[INI_DIV_TYPE], c.type_after);
        auto sec = ini_section(test_read_file(root_file(kDivConfig)), "div_a2");
        EXPECT_EQ(sec["ini_div_type"], c.type_in_file);
    }
}

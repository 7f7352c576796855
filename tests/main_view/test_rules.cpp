// The main screen's rules as tables: battery grades, clock texts, reticle pictures and colours,
// window and marker placements, the automatic shutter period.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sensor/jl_module.h"
#include "ui/main_view.h"

namespace {

// Calls the functions under test directly with plain values and compares what they return or write
// into a buffer; no display, keypad or core is started here. Apart from the shutter test, which
// counts calls, the tests loop over a local table that pairs inputs with the expected result.
// EXPECT checks let the remaining rows run after a mismatch, and the streamed text or trace names
// the row that failed. This helper supplies the dates for the clock table.
struct tm at(int year, int mon, int day, int hour, int min)
{
    struct tm t;
    // Fields not set below stay zero, and mktime is not called, so tm_wday is 0 whatever the date.
    memset(&t, 0, sizeof(t));
    // struct tm counts years from 1900 and months from 0: March 2024 becomes 124 and 2.
    t.tm_year = year - 1900;
    t.tm_mon = mon - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = min;
    return t;
}

} // namespace

TEST(BatteryGrade, LimitsOfEachGrade)
{
    // Rows sit on both sides of the limits: 3299 is still grade 0, 3300 already grade 1. Both
    // outer ends are inclusive, and -1 means outside 2800 to 4350.
    const struct {
        int mv;
        int grade;
    } cases[] = {
        {2799, -1}, {2800, 0}, {3199, 0}, {3299, 0}, {3300, 1}, {3399, 1}, {3400, 2}, {3599, 2},
        {3600, 3},  {3799, 3}, {3800, 4}, {4350, 4}, {4351, -1}, {0, -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(main_view_bat_grade(c.mv), c.grade) << c.mv << " mV";
}

TEST(ClockText, BothClocksAndThreeDateOrders)
{
    // In the 12-hour format, hour 0 reads 12 AM, 12 reads 12 PM and 13 reads 01 PM, after a line
    // break. Date format 9 gives the same order as 2.
    const struct {
        struct tm t;
        int time_format;
        int date_format;
        const char *text;
    } cases[] = {
        {at(2024, 3, 7, 13, 5), 0, 0, "2024/03/07 13 : 05"},
        {at(2024, 3, 7, 13, 5), 0, 1, "07/03/2024 13 : 05"},
        {at(2024, 3, 7, 13, 5), 0, 2, "03/07/2024 13 : 05"},
        {at(2024, 3, 7, 13, 5), 0, 9, "03/07/2024 13 : 05"},
        {at(2024, 3, 7, 0, 5), 1, 0, "2024/03/07 \nAM  12 : 05"},
        {at(2024, 3, 7, 12, 30), 1, 1, "07/03/2024 \nPM  12 : 30"},
        {at(2024, 3, 7, 13, 0), 1, 2, "03/07/2024 \nPM  01 : 00"},
        {at(2024, 3, 7, 11, 59), 1, 0, "2024/03/07 \nAM  11 : 59"},
    };
    for (const auto &c : cases) {
        char text[64];
        main_view_clock_text(&c.t, c.time_format, c.date_format, text, sizeof(text));
        EXPECT_STREQ(text, c.text) << "time format " << c.time_format << " date format " << c.date_format;
    }
}

TEST(ReticlePicture, FileOfTypeAndZoom)
{
    // Types 6 and 9 carry an extra 384_25 between type and zoom in the file name; types 2, 3 and
    // 10 do not.
    const struct {
        int type;
        int zoom;
        const char *file;
    } cases[] = {
        {3, 1, "/oem/qox_res/ui_Q/div/icon_div_line_3_1.png"},
        {2, 4, "/oem/qox_res/ui_Q/div/icon_div_line_2_4.png"},
        {6, 2, "/oem/qox_res/ui_Q/div/icon_div_line_6_384_25_2.png"},
        {9, 8, "/oem/qox_res/ui_Q/div/icon_div_line_9_384_25_8.png"},
        {10, 1, "/oem/qox_res/ui_Q/div/icon_div_line_10_1.png"},
    };
    for (const auto &c : cases) {
        char path[128];
        div_line_png_path(c.type, c.zoom, path, sizeof(path));
        EXPECT_STREQ(path, c.file);
    }
}

TEST(ReticleColour, KindsAndTheRuleAgainstCentreClasses)
{
    constexpr uint32_t white = 0xffffffff, black = 0xff000000, red = 0xffff0000, green = 0xff00ff00,
                       blue = 0xff0000ff, orange = 0xffffa500, cyan = 0xff00e3e3;
    // The index is the kind, so the order matters; kinds 7 and 8 give the same cyan as kind 0.
    const uint32_t kinds[] = {cyan, white, black, red, green, blue, orange, cyan, cyan};
    for (int k = 0; k < 9; k++)
        EXPECT_EQ(div_color_of_kind(k), kinds[k]) << "kind " << k;

    // When the class at the centre equals the reticle's colour number, the colour switches: white
    // (1) over class 1 turns black, over another class it stays white.
    const struct {
        int div_color;
        int hit;
        uint32_t on_hit;
        uint32_t otherwise;
    } rules[] = {
        {0, 0, red, cyan}, {1, 1, black, white}, {2, 2, white, black}, {3, 3, cyan, red},
        {4, 4, blue, green}, {5, 5, green, blue}, {6, 6, cyan, orange},
    };
    for (const auto &r : rules) {
        EXPECT_EQ(div_line_color_rule(r.div_color, r.div_color, r.hit, true), r.on_hit) << r.div_color;
        // The next class is a sure miss: 0 is tried with 1, and 6 with 7.
        EXPECT_EQ(div_line_color_rule(r.div_color, r.div_color, (r.hit + 1) % 8, true), r.otherwise) << r.div_color;
    }
    // Another colour setting, or detection off: the kind's own colour.
    EXPECT_EQ(div_line_color_rule(3, 7, 0, true), red);
    // The same kind, setting and class gave black in the table; the last argument alone keeps it
    // white.
    EXPECT_EQ(div_line_color_rule(1, 1, 1, false), white);
}

// The window's box frames the magnified picture on a 1440 x 1080 display, and its marks go where
// the reticle's and the aiming spot's points show in it: the picture's source window need not be
// centred on the reticle (the ballistic spot centres it; its position is truncated).
TEST(PipWindow, BoxAroundThePictureAndMarksWhereTheirPointsShow)
{
    const struct {
        const char *name;
        pip_picture pic;
        int reticle_dx, reticle_dy, spot_dx, spot_dy;
        // Display pixels are 2.25 per frame pixel (1440 / 640). Row one: x = 220 * 2.25 - 2 = 493
        // and w = 200 * 2.25 + 4 = 454. Marks count from the box's middle: source row 240 lies 37
        // below 203, 37 * 4.5 = 166 (half dropped), less 169 gives -3.
        pip_div_layout want;
    } cases[] = {
        {"top centre, reticle centred", {{270, 203, 100, 75}, 220, 0, 200, 150, 1}, 0, 0, 0, 0,
         {493, -2, 454, 342, 0, -3, 0, -3}},
        {"bottom left, zeroed", {{310, 183, 100, 75}, 40, 290, 200, 150, 1}, 90, -45, 90, 0,
         {88, 650, 454, 342, 0, -2, 0, 88}},
        {"top left, centred on the spot below", {{270, 223, 100, 75}, 40, 40, 200, 150, 1}, 0, 0, 0, 45,
         {88, 88, 454, 342, 0, -93, 0, -3}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        pip_div_layout l = pip_div_layout_of(c.pic, 1440, 1080, 2, c.reticle_dx, c.reticle_dy, c.spot_dx, c.spot_dy);
        EXPECT_EQ(l.x, c.want.x);
        EXPECT_EQ(l.y, c.want.y);
        EXPECT_EQ(l.w, c.want.w);
        EXPECT_EQ(l.h, c.want.h);
        EXPECT_EQ(l.reticle_x, c.want.reticle_x);
        EXPECT_EQ(l.reticle_y, c.want.reticle_y);
        EXPECT_EQ(l.spot_x, c.want.spot_x);
        EXPECT_EQ(l.spot_y, c.want.spot_y);
    }
}

TEST(HotspotMarker, PositionsAndPointsOutsideTheView)
{
    // The marker is 90 wide, so 45 is taken off: 320 * 2.25 - 45 = 675. At zoom 2 the view spans x
    // 160 to 480, which leaves 100 and 600 outside.
    const struct {
        int x, y, zoom;
        bool shown;
        int mx, my;
    } cases[] = {
        {320, 240, 1, true, 675, 495},  // the centre at zoom 1
        {320, 240, 2, true, 675, 495},  // the centre stays the centre at zoom 2
        {0, 0, 1, true, -45, -45},      // the top-left corner
        {640, 480, 1, true, 1395, 1035},
        {400, 300, 4, true, 1395, 1035}, // (160, 120) of the 4x window
        {100, 100, 2, false, 0, 0},     // left of the 2x window: no 16-bit wrap, hidden
        {600, 240, 2, false, 0, 0},     // right of it
        {320, 479, 4, false, 0, 0},
    };
    for (const auto &c : cases) {
        int mx = 0, my = 0;
        bool shown = hotspot_marker_pos(c.x, c.y, c.zoom, 1440, 1080, &mx, &my);
        EXPECT_EQ(shown, c.shown) << c.x << "," << c.y << " zoom " << c.zoom;
        // A hidden marker has no position to compare, so the zeros in those rows are not checked.
        if (shown && c.shown) {
            EXPECT_EQ(mx, c.mx) << c.x << "," << c.y << " zoom " << c.zoom;
            EXPECT_EQ(my, c.my) << c.x << "," << c.y << " zoom " << c.zoom;
        }
    }
}

TEST(AutoShutter, CorrectionEvery316CountedTicks)
{
    // The counter belongs to the caller and carries the progress from one call to the next.
    int count = 0;
    std::vector<int> due;
    for (int tick = 1; tick <= 700; tick++)
        if (auto_shutter_step(&count))
            due.push_back(tick);
    // Must stop the test on a wrong size, since the next lines index the vector.
    ASSERT_EQ(due.size(), 2u);
    EXPECT_EQ(due[0], 316);
    EXPECT_EQ(due[1], 632);
}

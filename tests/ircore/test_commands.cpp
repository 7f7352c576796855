// The command set: one row per command with its exact request and the result of a given reply.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "ircore_link_fixture.h"

namespace {

// One command under test. The tests fill lists of these; run_rows then scripts the core's reply,
// makes the call, and compares the result and the frame the core received with the row.
struct cmd_row {
    const char *name;
    // Runs later, inside run_rows, so variables captured by reference must still be alive then.
    // Loop variables are captured by value, as they are gone by that time.
    std::function<int()> call;
    // Class, count, flag, then the payload; empty when nothing may be sent.
    bytes request;
    // The core's reply payload; by default the request's payload is echoed.
    std::optional<bytes> reply;
    int result;
};

// Builds the full frame a row stands for. The count byte is taken as written, not derived from the
// payload, so a row can expect a count that differs from the payload's length, such as 0x0A over 7
// bytes. The row must hold at least its three leading bytes; run_rows calls this only for a
// request that is not empty.
bytes request_frame(const bytes &r)
{
    return test_frame(r[0], r[1], r[2], bytes(r.begin() + 3, r.end()));
}

class CommandTest : public LinkTest {
protected:
    // Runs the rows in order against one core. A failed ASSERT_EQ leaves only this function: the
    // remaining rows are skipped, but the calling test goes on to its own checks and may then see
    // values that were not filled in.
    void run_rows(const std::vector<cmd_row> &rows)
    {
        for (const cmd_row &r : rows) {
            // The rows share the checks below, so the name is what tells a failing row apart in
            // the output.
            SCOPED_TRACE(r.name);
            core->clear();
            // The answer is set anew for each row, since the one scripted for the row before would
            // otherwise stay in force. An empty payload still counts as a given reply; only
            // nullopt selects the echo.
            if (r.reply)
                answer_with({*r.reply});
            else
                core->set_answer(scripted_core::defaults);
            EXPECT_EQ(r.call(), r.result);
            auto req = core->requests();
            // An empty request means that the command must refuse its arguments before sending, so
            // a single frame already fails the row.
            if (r.request.empty()) {
                EXPECT_TRUE(req.empty()) << to_hex(req.empty() ? bytes{} : req[0]);
                continue;
            }
            // Exactly one frame also shows that the first reply was accepted, as a retry would add
            // a second. The assertion guards the index below as well.
            ASSERT_EQ(req.size(), 1u);
            EXPECT_EQ(to_hex(req[0]), to_hex(request_frame(r.request)));
        }
    }
};

TEST_F(CommandTest, IdentityAndStatusQueries)
{
    // Zero is not expected for any of these, so the checks at the end fail for a value that a
    // command did not write.
    uint32_t sw = 0, hw = 0, maker = 0;
    uint16_t w = 0, h = 0, avg = 0, vd = 0, bias[7] = {};
    int x = 0, y = 0;
    // The expected values fix the byte order of each reply. Versions come high byte first: 01 02
    // 03 04 is 0x01020304. Sizes and the bad pixel count come low byte first: 80 02 is 0x0280 =
    // 640 and 2C 01 is 300. Leading filler such as EE or AA must not change the result.
    run_rows({
        {"checkConnect", [] { return jl_checkConnect(); }, {0x01, 0x00, 0x01}, bytes{0x09, 0x76}, 0x7609},
        {"checkConnect other chip", [] { return jl_checkConnect(); }, {0x01, 0x00, 0x01}, bytes{0xAA, 0x34, 0x12}, 0x1234},
        {"sw version", [&] { return jl_get_sw_version(&sw); }, {0x10, 0x02, 0x01, 0x01, 0x00}, bytes{0xEE, 0x01, 0x02, 0x03, 0x04}, 4},
        {"hw version", [&] { return jl_get_hw_version(&hw); }, {0x10, 0x02, 0x01, 0x01, 0x01}, bytes{0xA0, 0xB0, 0xC0, 0xD0}, 4},
        {"manufacturers", [&] { return jl_get_manufacturers(&maker); }, {0x20, 0x02, 0x01, 0x01, 0x00}, bytes{0x00, 0x01, 0x04, 0x01}, 4},
        {"pixels", [&] { return get_pixels(&w, &h); }, {0x20, 0x02, 0x01, 0x01, 0x01}, bytes{0x80, 0x02, 0xE0, 0x01}, 0},
        {"bad pixel count: count byte 10 over 7 bytes", [] { return jl_get_bad_pixel_num(); },
         {0x06, 0x0A, 0x00, 0x01, 0x0C, 0x05, 0x00, 0x08, 0x00, 0x00}, bytes{0x00, 0x2C, 0x01}, 300},
        {"shutter state open", [] { return get_shutter_state(); }, {0x24, 0x03, 0x01, 0x03, 0x02, 0x00}, bytes{0x03, 0x02, 0x01}, 0},
        {"shutter state 0", [] { return get_shutter_state(); }, {0x24, 0x03, 0x01, 0x03, 0x02, 0x00}, bytes{0x03, 0x02, 0x00}, -1},
        {"cover state", [] { return jl_cover_get_state(); }, {0x4A, 0x01, 0x00, 0xFF}, bytes{0x00}, 0},
        {"mean value", [&] { return jl_get_avg_value(&avg); },
         {0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x00, 0x88, 0x00, 0x00, 0xD0}, bytes{0x00, 0x00, 0x34, 0x12}, 0},
        {"vd value", [&] { return jl_get_vd_value(&vd); },
         {0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x00, 0x88, 0x00, 0x00, 0xD0}, bytes{0x78, 0x56}, 0},
        {"hot spot mirrored", [&] { return jl_get_HotSpot_Point(640, 512, 1, &x, &y); },
         {0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x00, 0xD4, 0x00, 0x00, 0xD0}, bytes{0x34, 0x12, 0x56, 0x78}, 0},
        {"bias", [&] { return jl_get_bias_value(bias); }, {0x25, 0x04, 0x01, 0x01, 0x00, 0x00, 0x00},
         bytes{0xFF, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04, 0x00, 0x05, 0x00, 0x06, 0x00, 0x07, 0x00, 0x34, 0x12}, 0},
        {"bad list: the reply's count byte", [] { return get_bad_list(); }, {0x27, 0x01, 0x01, 0x01}, bytes{9, 9, 9}, 3},
    });
    EXPECT_EQ(sw, 0x01020304u);
    EXPECT_EQ(hw, 0xA0B0C0D0u);
    EXPECT_EQ(maker, 0x00010401u);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    EXPECT_EQ(avg, 0x1234);
    EXPECT_EQ(vd, 0x5678);
    // The reply bytes 34 12 56 78 read low byte first as 0x78561234. The low ten bits are 0x234 =
    // 564 and the next ten are 0x184 = 388, to which 20 is added, giving 0x198 = 408. Mirroring
    // subtracts both from the size passed in: 640 - 564 = 76 and 512 - 408 = 104.
    EXPECT_EQ(x, 640 - 0x234);
    EXPECT_EQ(y, 512 - 0x198);
    EXPECT_EQ(x, 76);
    EXPECT_EQ(y, 104);
    // Only the last 14 of the reply's 17 bytes are used. After FF and the word 1 there remain
    // seven words, 2 to 7 and then 0x1234, so the first entry is 2.
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(bias[i], i + 2) << i;
    EXPECT_EQ(bias[6], 0x1234);
}

// Positions are counted back from the end of the payload: surplus bytes at the end move the value,
// surplus bytes at the start do not.
TEST_F(CommandTest, ValuesAreReadFromTheReplysEnd)
{
    uint16_t w = 0, h = 0;
    int x = 0, y = 0;
    run_rows({
        {"two trailing bytes shift the size", [&] { return get_pixels(&w, &h); }, {0x20, 0x02, 0x01, 0x01, 0x01},
         bytes{0x80, 0x02, 0xE0, 0x01, 0x00, 0x00}, 0},
        {"hot spot unmirrored", [&] { return jl_get_HotSpot_Point(640, 512, 0, &x, &y); },
         {0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x00, 0xD4, 0x00, 0x00, 0xD0}, bytes{0x34, 0x12, 0x56, 0x78}, 0},
    });
    // With 00 00 appended, the last four bytes are E0 01 00 00, so the width becomes 0x01E0 = 480
    // and the height 0, and the call still returns 0.
    EXPECT_EQ(w, 0x01E0);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(x, 0x234);
    // The 20 is added without mirroring too, 388 + 20 = 408, while x has no such offset.
    EXPECT_EQ(y, 0x184 + 20);
}

TEST_F(CommandTest, CoreModeFromTheLastTwoBytes)
{
    struct row { uint8_t a, b; int mode; };
    // The mode depends on the pair as a whole: 1,1 gives 1, and 4 followed by 0 or 1 gives 2. The
    // other pairs here give 0, among them 4,2 and 2,1, which share a byte with an accepted pair.
    for (row r : {row{1, 1, 1}, row{4, 0, 2}, row{4, 1, 2}, row{4, 2, 0}, row{1, 0, 0}, row{0, 0, 0}, row{2, 1, 0}}) {
        core->clear();
        // The leading 00 01 is filler: a command that counted from the front would see the same
        // two bytes for each row.
        answer_with({{0x00, 0x01, r.a, r.b}});
        EXPECT_EQ(get_ir_mode(), r.mode) << int(r.a) << "," << int(r.b);
        ASSERT_EQ(core->requests().size(), 1u);
        EXPECT_EQ(core->requests()[0], test_frame(0x20, 0x01, {0x01, 0x00}));
    }
}

TEST_F(CommandTest, ImageSettings)
{
    // These rows rely on the echoed reply. The expected result is the argument itself for the
    // palette, level, mode and switch setters, not the byte sent, and 0 for the zooms and the
    // freeze.
    std::vector<cmd_row> rows;
    // Palette numbers 1-3 go as 0-2; the core's index 3 is skipped.
    for (auto [n, v] : {std::pair{1, 0x00}, {2, 0x01}, {3, 0x02}, {4, 0x04}, {5, 0x05}, {7, 0x07}, {0, 0xFF}})
        rows.push_back({"palette", [n = n] { return jl_set_Pallet(n); },
                        {0x11, 0x03, 0x01, 0x02, 0x01, static_cast<uint8_t>(v)}, std::nullopt, n});
    // Brightness and contrast go as level x 6, only within 6..255.
    for (auto [lvl, v] : {std::pair{1, 0x06}, {10, 0x3C}, {42, 0xFC}, {257, 0x06}}) {
        // The structured binding is copied into a new capture, since C++17 does not allow
        // capturing it by name.
        rows.push_back({"brightness", [lvl = lvl] { return jl_set_imageBrightness(lvl); },
                        {0x24, 0x04, 0x01, 0x02, 0x00, static_cast<uint8_t>(v), 0x00}, std::nullopt, lvl});
        rows.push_back({"contrast", [lvl = lvl] { return jl_set_imageContrast(lvl); },
                        {0x24, 0x04, 0x01, 0x02, 0x01, static_cast<uint8_t>(v), 0x00}, std::nullopt, lvl});
    }
    // The cases fit a level cut to one byte before it is multiplied: 43 gives 258, above 255; 256
    // becomes 0; -1 becomes 255 and gives 1530. Among the accepted levels above, 257 becomes 1 and
    // goes as 6, while the result is still 257.
    for (int lvl : {0, 43, 256, -1}) {
        rows.push_back({"brightness out of range", [lvl] { return jl_set_imageBrightness(lvl); }, {}, std::nullopt, -1});
        rows.push_back({"contrast out of range", [lvl] { return jl_set_imageContrast(lvl); }, {}, std::nullopt, -1});
    }
    // Detail enhancement goes doubled, wrapping at a byte.
    for (auto [lvl, v] : {std::pair{0, 0x00}, {3, 0x06}, {200, 0x90}})
        rows.push_back({"dde", [lvl = lvl] { return jl_set_imageDDE(lvl); },
                        {0x24, 0x04, 0x01, 0x02, 0x03, static_cast<uint8_t>(v), 0x00}, std::nullopt, lvl});
    // Modes 0, 1 and 2 go as 3, 1 and 0, and -1 goes as 0. The result is the mode passed in, so
    // the -1 here comes with a sent frame, unlike in the out-of-range rows.
    for (auto [m, v] : {std::pair{0, 3}, {1, 1}, {2, 0}, {-1, 0}})
        rows.push_back({"dde mode", [m = m] { return jl_set_imageDDE_mode(m); },
                        {0x24, 0x04, 0x01, 0x02, 0x04, static_cast<uint8_t>(v), 0x00}, std::nullopt, m});
    for (int lvl : {0, 15})
        rows.push_back({"denoise", [lvl] { return jl_set_imageDenoise(lvl); },
                        {0x24, 0x04, 0x01, 0x02, 0x05, static_cast<uint8_t>(lvl), 0x00}, std::nullopt, lvl});
    // 16 is the first level above the accepted range of 0 to 15. 0x110 = 272 is refused too; its
    // low byte alone is 0x10 = 16.
    for (int lvl : {16, 0x110})
        rows.push_back({"denoise out of range", [lvl] { return jl_set_imageDenoise(lvl); }, {}, std::nullopt, -1});
    for (int v : {0, 1})
        rows.push_back({"vertical", [v] { return jl_set_imageVertical(v); },
                        {0x24, 0x04, 0x01, 0x02, 0x07, static_cast<uint8_t>(v), 0x00}, std::nullopt, v});
    rows.push_back({"vertical out of range", [] { return jl_set_imageVertical(2); }, {}, std::nullopt, -1});
    rows.push_back({"hot spot on", [] { return jl_set_HotSpot(1); }, {0x10, 0x03, 0x01, 0x02, 0x01, 0x01}, std::nullopt, 1});
    rows.push_back({"hot spot off", [] { return jl_set_HotSpot(0); }, {0x10, 0x03, 0x01, 0x02, 0x01, 0x00}, std::nullopt, 0});
    rows.push_back({"hot-spot zoom: count byte 3 over 2 bytes", [] { return jl_set_HotSpot_Zoom(5); },
                    {0x24, 0x03, 0x01, 0x0D, 0x05}, std::nullopt, 0});
    rows.push_back({"zoom", [] { return jl_set_zoom(2); }, {0x24, 0x03, 0x01, 0x04, 0x01, 0x02}, std::nullopt, 0});
    rows.push_back({"freeze", [] { return jl_set_frame_static(1); }, {0x24, 0x02, 0x01, 0x0A, 0x01}, std::nullopt, 0});
    rows.push_back({"release", [] { return jl_set_frame_static(0); }, {0x24, 0x02, 0x01, 0x0A, 0x00}, std::nullopt, 0});
    run_rows(rows);
}

// Apart from the count byte of bt656, these commands send one request that differs only in its
// last byte, the format number. The calls without an argument use fixed numbers, so the fixed yuv
// sends the same frame as YUV with 9, and bt656 g the same as CVBS with 0.
TEST_F(CommandTest, OutputFormats)
{
    run_rows({
        {"format", [] { return jl_set_outputFormat(3); }, {0x24, 0x04, 0x01, 0x09, 0x01, 0x00, 0x03}, std::nullopt, 0},
        {"cvbs", [] { return jl_set_outputCVBS(0); }, {0x24, 0x04, 0x01, 0x09, 0x01, 0x00, 0x00}, std::nullopt, 0},
        {"yuv", [] { return jl_set_outputYUV(9); }, {0x24, 0x04, 0x01, 0x09, 0x01, 0x00, 0x09}, std::nullopt, 0},
        {"bt601", [] { return jl_set_out_format_bt601(); }, {0x24, 0x04, 0x01, 0x09, 0x01, 0x00, 0x06}, std::nullopt, 0},
        {"bt656: count byte 3 over 4 bytes", [] { return jl_set_out_format_bt656(); },
         {0x24, 0x03, 0x01, 0x09, 0x01, 0x00, 0x08}, std::nullopt, 0},
        {"fixed yuv", [] { return jl_set_out_format_yuv(); }, {0x24, 0x04, 0x01, 0x09, 0x01, 0x00, 0x09}, std::nullopt, 0},
        {"bt656 g", [] { return jl_set_out_format_bt656_g(); }, {0x24, 0x04, 0x01, 0x09, 0x01, 0x00, 0x00}, std::nullopt, 0},
    });
}

TEST_F(CommandTest, Shutter)
{
    std::vector<cmd_row> rows;
    struct pair_row { int state; uint8_t a, b; };
    // Each state is translated to a pair of payload bytes by a fixed assignment, not by
    // arithmetic. States 7 and -1 are still sent, as 0,0, and return 0 rather than a refusal.
    for (pair_row p : {pair_row{0, 3, 4}, {1, 2, 1}, {2, 2, 3}, {3, 1, 0}, {4, 2, 2}, {7, 0, 0}, {-1, 0, 0}})
        rows.push_back({"shutter state", [s = p.state] { return jl_set_shutter_state(s); },
                        {0x24, 0x03, 0x01, 0x03, p.a, p.b}, std::nullopt, 0});
    rows.push_back({"shutter time", [] { return jl_set_shutter_time(); }, {0x24, 0x03, 0x01, 0x03, 0x04, 0x03}, std::nullopt, 0});
    rows.push_back({"close shutter", [] { return jl_close_shutter(); }, {0x24, 0x03, 0x01, 0x03, 0x06, 0x00}, std::nullopt, 0});
    rows.push_back({"shutter ctl", [] { return jl_shutter_ctl(5); }, {0x30, 0x01, 0x01, 0x05}, std::nullopt, 0});
    run_rows(rows);
}

// Saving the parameters and saving the cover expect the same frame. The ooc and bias commands
// share class 0x25 and differ in the payload; a bias goes as its index and then the value low byte
// first, 0x1234 as 34 12.
TEST_F(CommandTest, ParametersCalibrationAndLensCover)
{
    run_rows({
        {"reset", [] { return jl_reset_Parameter(); }, {0x45, 0x01, 0x01, 0x00}, std::nullopt, 0},
        {"save", [] { return jl_save_Parameter(); }, {0x45, 0x01, 0x01, 0x01}, std::nullopt, 0},
        {"cover save", [] { return jl_cover_save(); }, {0x45, 0x01, 0x01, 0x01}, std::nullopt, 0},
        {"cover ctl", [] { return jl_cover_ctl(1); }, {0x4A, 0x01, 0x00, 0x01}, std::nullopt, 0},
        {"cover calib", [] { return jl_cover_calib(); }, {0x4A, 0x01, 0x00, 0x03}, std::nullopt, 0},
        {"low gain", [] { return jl_low_gain_calib(); }, {0x55, 0x01, 0x01, 0x00}, std::nullopt, 0},
        {"high gain", [] { return jl_high_gain_calib(); }, {0x55, 0x01, 0x01, 0x01}, std::nullopt, 0},
        {"save gain", [] { return jl_save_gain(); }, {0x55, 0x01, 0x01, 0x02}, std::nullopt, 0},
        {"ooc init", [] { return jl_ooc_init(); }, {0x25, 0x04, 0x01, 0x00, 0x07, 0x00, 0x00}, std::nullopt, 0},
        {"ooc adj", [] { return jl_ooc_adj(); }, {0x25, 0x04, 0x01, 0x00, 0x07, 0x05, 0x00}, std::nullopt, 0},
        {"ooc save", [] { return jl_ooc_save(); }, {0x25, 0x04, 0x01, 0x00, 0x07, 0x03, 0x02}, std::nullopt, 0},
        {"set bias", [] { return jl_set_bias_value(3, 0x1234); }, {0x25, 0x04, 0x01, 0x00, 0x03, 0x34, 0x12}, std::nullopt, 0},
        {"save bias", [] { return jl_svae_bias_value(); }, {0x25, 0x04, 0x01, 0x01, 0x01, 0x00, 0x00}, std::nullopt, 0},
    });
}

// Entering and leaving the marking mode expect the same frame. So do jl_store_bad_pixel and
// bad_save, but only the first judges the reply: an answer of 01 makes it return -1, while
// bad_save returns 0.
TEST_F(CommandTest, BadPixels)
{
    // The limits of the manual position are inclusive: 640,512 is sent as 80 02 00 02, low byte
    // first, while 641 or 513 is refused with -1 and no frame.
    run_rows({
        {"enter marking", [] { return set_bad_calibration_mode(); }, {0x56, 0x01, 0x01, 0x05}, std::nullopt, 0},
        {"leave marking", [] { return close_bad_menu(); }, {0x56, 0x01, 0x01, 0x05}, std::nullopt, 0},
        {"up", [] { return bad_up(); }, {0x36, 0x02, 0x01, 0x00, 0x00}, std::nullopt, 0},
        {"down", [] { return bad_down(); }, {0x36, 0x02, 0x01, 0x00, 0x01}, std::nullopt, 0},
        {"left", [] { return bad_left(); }, {0x36, 0x02, 0x01, 0x00, 0x02}, std::nullopt, 0},
        {"right", [] { return bad_right(); }, {0x36, 0x02, 0x01, 0x00, 0x03}, std::nullopt, 0},
        {"ok", [] { return bad_ok(); }, {0x36, 0x02, 0x01, 0x00, 0x04}, std::nullopt, 0},
        {"manual at the corner", [] { return jl_manual_bad_pixel_calibration(640, 512); },
         {0x36, 0x05, 0x01, 0x01, 0x80, 0x02, 0x00, 0x02}, std::nullopt, 0},
        {"manual at the origin", [] { return jl_manual_bad_pixel_calibration(0, 0); },
         {0x36, 0x05, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00}, std::nullopt, 0},
        {"manual x 641", [] { return jl_manual_bad_pixel_calibration(641, 0); }, {}, std::nullopt, -1},
        {"manual y 513", [] { return jl_manual_bad_pixel_calibration(0, 513); }, {}, std::nullopt, -1},
        {"manual negative", [] { return jl_manual_bad_pixel_calibration(-1, 5); }, {}, std::nullopt, -1},
        {"store accepted", [] { return jl_store_bad_pixel(); }, {0x27, 0x01, 0x01, 0x03}, bytes{0x03}, 0},
        {"store refused", [] { return jl_store_bad_pixel(); }, {0x27, 0x01, 0x01, 0x03}, bytes{0x01}, -1},
        {"save: reply not read", [] { return bad_save(); }, {0x27, 0x01, 0x01, 0x03}, bytes{0x01}, 0},
        {"clean", [] { return bad_clean(); }, {0x27, 0x01, 0x01, 0x04}, std::nullopt, 0},
        {"scan accepted", [] { return jl_auto_scan_bad_pixel(); }, {0x55, 0x02, 0x01, 0x03, 0x20}, bytes{0x03, 0x20}, 0},
        {"scan refused", [] { return jl_auto_scan_bad_pixel(); }, {0x55, 0x02, 0x01, 0x03, 0x20}, bytes{0x00, 0x20}, -1},
    });
}

TEST_F(CommandTest, AutomaticBadPixelCalibrationRunsThreeCommands)
{
    // One payload for each step, in the order the commands are sent: 03 accepts the scan, 00 05
    // answers the count query and 03 accepts the store.
    answer_with({{0x03}, {0x00, 0x05}, {0x03}});
    EXPECT_EQ(jl_auto_bad_pixel_calibration(), 0);
    auto req = core->requests();
    ASSERT_EQ(req.size(), 3u);
    EXPECT_EQ(req[0], test_frame(0x55, 0x01, {0x03, 0x20}));
    EXPECT_EQ(req[1], test_frame(0x06, 0x0A, 0x00, {0x01, 0x0C, 0x05, 0x00, 0x08, 0x00, 0x00}));
    EXPECT_EQ(req[2], test_frame(0x27, 0x01, {0x03}));

    core->clear();
    // Here only the last step is refused, with 02 in place of 03, and that is enough for the whole
    // sequence to report -1.
    answer_with({{0x03}, {0x00, 0x05}, {0x02}});
    EXPECT_EQ(jl_auto_bad_pixel_calibration(), -1);
    core->clear();
    answer_with({{0x07}});
    EXPECT_EQ(jl_auto_bad_pixel_calibration(), -1);
    EXPECT_EQ(core->requests().size(), 1u) << "stops at the first failure";
}

TEST_F(CommandTest, HotSpotZoneWithinTheSensor)
{
    EXPECT_EQ(jl_set_zone_HotSpot(0x101, 0x202, 0x203, 0x1F0), 0);
    auto req = core->requests();
    ASSERT_EQ(req.size(), 2u);
    // Register writes: 16 pixels in from each edge.
    EXPECT_EQ(req[0], test_frame(0x00, 0x00, {0, 0, 0, 0, 0xC8, 0x00, 0x00, 0xD0, 0x11, 0x01, 0xF3, 0x01}));
    // The first write carries the x pair and this one the y pair, low byte first. For x, 0x101 +
    // 16 = 0x111 goes as 11 01 and 0x203 - 16 = 0x1F3 as F3 01. For y, 0x202 + 16 = 0x212 goes as
    // 12 02 and 0x1F0 - 16 = 0x1E0 as E0 01.
    EXPECT_EQ(req[1], test_frame(0x00, 0x00, {0, 0, 0, 0, 0xCC, 0x00, 0x00, 0xD0, 0x12, 0x02, 0xE0, 0x01}));

    struct row { int x2, y2, result; size_t frames; };
    // The far corner may lie on 640,512 itself; one step further in either direction gives -3, and
    // neither write is sent.
    for (row r : {row{640, 512, 0, 2}, row{641, 100, -3, 0}, row{100, 513, -3, 0}}) {
        core->clear();
        EXPECT_EQ(jl_set_zone_HotSpot(0, 0, r.x2, r.y2), r.result) << r.x2 << "x" << r.y2;
        EXPECT_EQ(core->requests().size(), r.frames);
    }

    // A refused first write keeps the second one back.
    core->clear();
    // A null answer function keeps the core silent. The two frames counted below are the two tries
    // of the first write, not one try of each.
    core->set_answer(nullptr);
    EXPECT_EQ(jl_set_zone_HotSpot(0, 0, 100, 100), -1);
    EXPECT_EQ(core->requests().size(), 2u);
    // The payload starts at frame byte 8, and its byte 4 tells the writes apart: C8 in the first,
    // CC in the second.
    for (const bytes &f : core->requests())
        EXPECT_EQ(f[8 + 4], 0xC8);
}

} // namespace

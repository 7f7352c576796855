// The animation's own code: the directory listing, the row reader and the frame loader.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "bmp_anim/bmp_anim.h"
#include "bmp_fixture.h"
#include "fake_tool_display.h"
#include "support/test_root.h"

namespace fs = std::filesystem;

namespace {

std::string anim_dir(const std::string &name)
{
    std::string dir = test_root() + "/anim_" + name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

dirent entry(const char *name, unsigned char type)
{
    dirent e{};
    e.d_type = type;
    snprintf(e.d_name, sizeof e.d_name, "%s", name);
    return e;
}

} // namespace

TEST(AnimFilter, RegularBmpNamesCaseMatters)
{
    const struct {
        const char *name;
        unsigned char type;
        bool ok;
    } cases[] = {
        {"frame_1.bmp", DT_REG, true},   {"a.BMP", DT_REG, false},   {"a.bmp.txt", DT_REG, false},
        {"dir.bmp", DT_DIR, false},      {".bmp", DT_REG, true},     {"bmp", DT_REG, false},
        {"unknown.bmp", DT_UNKNOWN, false}, {".", DT_REG, false},    {"..", DT_REG, false},
    };
    for (const auto &c : cases) {
        dirent e = entry(c.name, c.type);
        EXPECT_EQ(bmp_scan_filter(&e) != 0, c.ok) << c.name;
    }
}

TEST(AnimList, SortedNamesOfBmpFilesOnly)
{
    std::string dir = anim_dir("list");
    for (const char *name : {"frame_2.bmp", "frame_10.bmp", "frame_1.bmp", "UPPER.BMP", "notes.txt"})
        test_write_file(dir + "/" + name, "x");
    fs::create_directories(dir + "/sub.bmp");
    test_write_file(dir + "/sub.bmp/inner.bmp", "x");

    anim_name_list list;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(scan_dir_sorted((dir + "/").c_str(), 5, &list));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(list.names, (std::vector<std::string>{"frame_1.bmp", "frame_10.bmp", "frame_2.bmp"}));
    EXPECT_EQ(out, "path:" + dir + "/-->total:3\n");

    EXPECT_FALSE(scan_dir_sorted((dir + "/missing/").c_str(), 5, &list));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(scan_dir_sorted((dir + "/").c_str(), 9, &list));
    testing::internal::GetCapturedStderr();
}

TEST(AnimList, MediaKindsComeFirstSortedFirst)
{
    std::string dir = anim_dir("media");
    for (const char *name : {"IMG_20240102_090000.jpg", "IMG_20240101_120000.jpg", "VID_20240101_120000.mp4", "x.jpg"})
        test_write_file(dir + "/" + name, "x");
    const struct {
        int kind;
        std::vector<std::string> names;
    } cases[] = {
        {0, {"IMG_20240101_120000.jpg", "IMG_20240102_090000.jpg"}},
        {1, {"VID_20240101_120000.mp4"}},
        {4, {"IMG_20240101_120000.jpg", "IMG_20240102_090000.jpg", "x.jpg"}},
    };
    for (const auto &c : cases) {
        anim_name_list list;
        testing::internal::CaptureStdout();
        EXPECT_TRUE(scan_dir_sorted(dir.c_str(), c.kind, &list));
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(list.names, c.names) << c.kind;
        EXPECT_EQ(out, "path:" + dir + "-->total:" + std::to_string(c.names.size()) + "\n");
    }
}

TEST(AnimMain, DisplayThatWillNotOpenEndsTheRun)
{
    fake_display_reset();
    fake_display().open_fails = true;
    std::string dir = anim_dir("main") + "/";
    test_write_file(dir + "a.bmp", bmp_file(2, 2, 24, bmp_coords(1)));
    char prog[] = "bmp_anim";
    std::string arg = dir;
    char *argv[] = {prog, arg.data(), nullptr};
    testing::internal::CaptureStderr();
    EXPECT_EQ(bmp_anim_main(2, argv), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "DRM initialization failed!\n");
    EXPECT_TRUE(fake_display().shown.empty());
}

TEST(AnimRows, FileOrderWithEachRowReversed)
{
    std::string path = anim_dir("rows") + "/f.bmp";
    for (int width : {1, 2, 3, 4, 5}) {
        SCOPED_TRACE(width);
        test_write_file(path, bmp_file(width, 3, 24, bmp_coords(6)));
        std::vector<uint8_t> area(width * 3 * 3 + 16, 0xAB);
        int w = 0, h = 0;
        ASSERT_EQ(bmp_read_rows(path.c_str(), area.data(), area.size(), &w, &h), 0);
        EXPECT_EQ(w, width);
        EXPECT_EQ(h, 3);
        // area row i is file row i: picture row 2 - i of a bottom-up file
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < width; j++) {
                const uint8_t *p = &area[(static_cast<size_t>(i) * width + j) * 3];
                EXPECT_EQ(p[0], 6);                       // blue
                EXPECT_EQ(p[1], 2 - i);                   // green: picture row
                EXPECT_EQ(p[2], width - 1 - j);           // red: picture column
            }
        EXPECT_EQ(area[static_cast<size_t>(width) * 9], 0xAB) << "nothing past the rows";
    }
}

TEST(AnimRows, RefusesWhatItCannotPlay)
{
    std::string path = anim_dir("bad") + "/f.bmp";
    std::vector<uint8_t> area(64);
    const struct {
        const char *what;
        std::string bytes;
        int code;
    } cases[] = {
        {"short file header", "BM", -2},
        {"not a BMP", "GIF89a" + std::string(60, 0), -3},
        {"short info header", bmp_headers(2, 2, 24).substr(0, 40), -4},
        {"32 bits", bmp_file(2, 2, 32, bmp_coords(1)), -5},
        {"top-down", bmp_file(2, -2, 24, bmp_coords(1)), -6},
        {"no width", bmp_headers(0, 2, 24) + std::string(16, 0), -6},
        {"larger than the area", bmp_file(5, 5, 24, bmp_coords(1)), -6},
        {"huge", bmp_headers(0x7FFFFFFF, 0x7FFFFFFF, 24), -6},
        {"rows cut short", bmp_file(2, 2, 24, bmp_coords(1)).substr(0, 60), -7},
    };
    for (const auto &c : cases) {
        test_write_file(path, c.bytes);
        int w = 0, h = 0;
        EXPECT_EQ(bmp_read_rows(path.c_str(), area.data(), area.size(), &w, &h), c.code) << c.what;
    }
    int w = 0, h = 0;
    EXPECT_EQ(bmp_read_rows((path + ".gone").c_str(), area.data(), area.size(), &w, &h), -1);
    // A FIFO with no writer would block a plain open: it is refused without waiting.
    ASSERT_EQ(mkfifo((path + ".fifo").c_str(), 0644), 0);
    EXPECT_EQ(bmp_read_rows((path + ".fifo").c_str(), area.data(), area.size(), &w, &h), -1);
}

TEST(AnimFrame, CentredTurnedAndOpaqueOnTransparentBlack)
{
    std::string path = anim_dir("frame") + "/f.bmp";
    test_write_file(path, bmp_file(3, 2, 24, bmp_coords(8)));
    std::vector<uint32_t> frame = bmp_anim_load_frame(path.c_str(), 8, 5);
    ASSERT_EQ(frame.size(), 40u);
    // x0 = (8 - 3) / 2 = 2, y0 = (5 - 2) / 2 = 1; picture pixel (x, y) lands turned by 180 degrees
    for (int y = 0; y < 5; y++)
        for (int x = 0; x < 8; x++) {
            bool inside = x >= 2 && x < 5 && y >= 1 && y < 3;
            uint32_t want = 0;
            if (inside) {
                int px = 2 - (x - 2), py = 1 - (y - 1);
                want = bmp_word(0xFF, static_cast<uint8_t>(px), static_cast<uint8_t>(py), 8);
            }
            EXPECT_EQ(frame[static_cast<size_t>(y) * 8 + x], want) << x << "," << y;
        }
}

TEST(AnimFrame, LargerThanTheScreenIsClippedAroundItsCentre)
{
    std::string path = anim_dir("clip") + "/f.bmp";
    test_write_file(path, bmp_file(7, 6, 24, bmp_coords(3)));
    std::vector<uint32_t> frame = bmp_anim_load_frame(path.c_str(), 4, 2);
    ASSERT_EQ(frame.size(), 8u);
    // x0 = (4 - 7) / 2 = -1, y0 = (2 - 6) / 2 = -2: area column x + 1, row y + 2 of the turned picture
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 4; x++) {
            int ax = x + 1, ay = y + 2;
            uint32_t want = bmp_word(0xFF, static_cast<uint8_t>(6 - ax), static_cast<uint8_t>(5 - ay), 3);
            EXPECT_EQ(frame[static_cast<size_t>(y) * 4 + x], want) << x << "," << y;
        }
}

TEST(AnimFrame, FailedFileGivesNoFrame)
{
    std::string dir = anim_dir("fail");
    test_write_file(dir + "/a.bmp", bmp_file(2, 2, 32, bmp_coords(1)));
    // 1921 x 1080 x 3 bytes does not fit the work area; the rows are there, so only the size refuses it
    test_write_file(dir + "/big.bmp", bmp_headers(1921, 1080, 24) + std::string(1924ul * 3 / 4 * 4 * 1080 + 1080 * 4, 0));
    testing::internal::CaptureStderr();
    EXPECT_TRUE(bmp_anim_load_frame((dir + "/a.bmp").c_str(), 8, 8).empty());
    EXPECT_TRUE(bmp_anim_load_frame((dir + "/big.bmp").c_str(), 8, 8).empty());
    EXPECT_TRUE(bmp_anim_load_frame((dir + "/gone.bmp").c_str(), 8, 8).empty());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "bmp err!\nbmp err!\nbmp err!\n");
}

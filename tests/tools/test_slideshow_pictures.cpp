// The slideshow's own code against a recording display: listing, centring, conversion,
// the checks on the file, and the header-dump reader.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "bmp_fixture.h"
#include "bmp_slideshow/bmp_slideshow.h"
#include "fake_tool_display.h"
#include "support/test_root.h"

namespace fs = std::filesystem;

// Runs the slideshow's functions inside the test process on small BMP files written under the test
// root. Each generated pixel carries its own column in red, its row in green and a tag in blue, so
// a shifted, mirrored or mixed-up picture shows in the word read back. Drawing is checked either
// in plain memory through draw(), or in the frames and buffers kept by the fake display, which a
// test resets before use. Messages are captured from stdout and stderr and compared too, because
// they are part of the expected behaviour.
const std::vector<uint32_t> &fake_bo_words(const drm_bo *bo);

namespace {

// Wipes the folder first, so files left by an earlier run cannot change a count or a listing. Two
// calls with the same name therefore share one folder, and the second empties it.
std::string slideshow_dir(const std::string &name)
{
    std::string dir = test_root() + "/slideshow_" + name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Draws one file onto a w x h screen whose rows are two words longer than the screen is wide
// (as a display buffer's pitch may be); the result and the screen.
constexpr uint32_t kPad = 0xDEADBEEF;

struct Drawn {
    // What bmp_draw_centered returned: 0 when it drew, -1 when it refused the file.
    int result;
    std::vector<uint32_t> screen;
    // Here w is the visible width, without the two padding words. On a screen 10 wide, pixel (3,
    // 2) is word 2 * 12 + 3 = 27.
    uint32_t at(int x, int y, int w) const { return screen[static_cast<size_t>(y) * (w + 2) + x]; }
};

Drawn draw(const std::string &bytes, int w, int h)
{
    std::string path = test_root() + "/draw.bmp";
    test_write_file(path, bytes);
    // Filling with kPad instead of 0 tells a word that was never written from one that was cleared
    // to black. The -99 is a result no test expects.
    Drawn d{-99, std::vector<uint32_t>(static_cast<size_t>(w + 2) * h, kPad)};
    FILE *f = fopen(path.c_str(), "rb");
    bmp_header hdr;
    EXPECT_EQ(bmp_header_read(f, &hdr), 0);
    // The last argument is the row pitch counted in words, not bytes, and it is larger than w.
    // Code that stepped by w would slant the picture and fail the comparisons.
    d.result = bmp_draw_centered(f, hdr, d.screen.data(), w, h, static_cast<size_t>(w + 2));
    fclose(f);
    // This runs for every draw, also when the file was refused, so a write past the visible width
    // is caught in the failing cases too.
    for (int y = 0; y < h; y++)
        for (int x = w; x < w + 2; x++)
            EXPECT_EQ(d.at(x, y, w), kPad) << "row padding written at " << x << "," << y;
    return d;
}

} // namespace

TEST(SlideshowNames, LastExtensionIsBmpInAnyCase)
{
    // Only the text after the last dot decides, so x.png.bmp passes and c.bmp.txt does not. A name
    // without a dot fails, while a bare .bmp passes.
    const struct {
        const char *name;
        bool ok;
    } cases[] = {
        {"a.bmp", true},  {"a.BMP", true},   {"b.Bmp", true},   {"x.png.bmp", true}, {".bmp", true},
        {"c.bmp.txt", false}, {"bmp", false}, {"a.bm", false}, {"a.bmpx", false},   {"", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(is_bmp_name(c.name), c.ok) << c.name;
}

TEST(SlideshowList, TakesRegularBmpFilesOnly)
{
    std::string dir = slideshow_dir("list");
    test_write_file(dir + "/a.bmp", bmp_file(4, 2, 24, bmp_coords(1)));
    test_write_file(dir + "/b.bmp", bmp_file(3, -3, 32, bmp_coords(2)));
    test_write_file(dir + "/C.BMP", bmp_file(2, 2, 24, bmp_coords(3)));
    // A folder whose name matches: the extension alone must not be enough to get an entry listed.
    fs::create_directories(dir + "/x.bmp");
    test_write_file(dir + "/e.bmp.txt", "not a picture");
    // The link leads to a regular picture, yet the count of 3 below leaves it out: the entry
    // itself has to be a regular file.
    fs::create_symlink(dir + "/a.bmp", dir + "/link.bmp");

    testing::internal::CaptureStdout();
    bmp_list *list = bmp_list_dir(dir.c_str());
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_NE(list, nullptr);
    // A fatal check, since the loop and the comparisons after it depend on the list having these
    // entries.
    ASSERT_EQ(list->count, 3);
    EXPECT_EQ(list->current, 0);
    std::vector<std::string> names;
    for (int i = 0; i < list->count; i++) {
        names.push_back(list->entries[i].name);
        EXPECT_EQ(std::string(list->entries[i].path), dir + "/" + names.back());
    }
    // The order in which a directory yields its entries is not defined, so the names are sorted
    // before comparing. Byte order puts the upper-case C.BMP first.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"C.BMP", "a.bmp", "b.bmp"}));
    EXPECT_NE(out.find("Found 3 BMP files in " + dir + "\n"), std::string::npos);
    // 4x2 at 24 bits: two rows of 12 bytes after 54 header bytes
    EXPECT_NE(out.find("] a.bmp (size: 78 bytes)\n"), std::string::npos) << out;
    // The printed numbers start at 1 although the entries are indexed from 0.
    EXPECT_NE(out.find("  [1] "), std::string::npos);
    EXPECT_NE(out.find("  [3] "), std::string::npos);
    bmp_list_free(list);
    // Freeing a null list has to be harmless, because bmp_list_dir returns null when it has
    // nothing to list.
    bmp_list_free(nullptr);
}

TEST(SlideshowList, MissingOrEmptyDirectoryGivesNoList)
{
    std::string dir = slideshow_dir("empty");
    testing::internal::CaptureStdout();
    // Both cases give null rather than a list with a count of 0, so a caller tells them apart only
    // by the message printed.
    EXPECT_EQ(bmp_list_dir(dir.c_str()), nullptr);
    EXPECT_EQ(bmp_list_dir((dir + "/missing").c_str()), nullptr);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("No BMP files found in: " + dir + "\n"), std::string::npos);
    EXPECT_NE(out.find("ERROR: Cannot open directory: " + dir + "/missing\n"), std::string::npos);
}

TEST(SlideshowDraw, CentresOnBlackWithTheOddPixelRightAndBottom)
{
    const struct {
        int pw, ph, sw, sh;
        int x0, y0; // expected top-left corner
    } cases[] = {
        {4, 2, 10, 8, 3, 3},  // even differences
        {3, 3, 10, 8, 3, 2},  // odd: 7 -> 3 left, 4 right; 5 -> 2 top, 3 bottom
        {10, 8, 10, 8, 0, 0}, // exactly the screen
        {1, 1, 2, 2, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.pw << "x" << c.ph << " on " << c.sw << "x" << c.sh);
        Drawn d = draw(bmp_file(c.pw, c.ph, 24, bmp_coords(7)), c.sw, c.sh);
        ASSERT_EQ(d.result, 0);
        // The whole screen is compared, not just the picture, so a border word left at kPad fails
        // as well as a misplaced pixel.
        for (int y = 0; y < c.sh; y++)
            for (int x = 0; x < c.sw; x++) {
                bool inside = x >= c.x0 && x < c.x0 + c.pw && y >= c.y0 && y < c.y0 + c.ph;
                // Subtracting the corner turns the screen position into the picture's own. For 3x3
                // on 10x8 the corner is (3, 2), so screen (4, 2) must hold column 1, row 0.
                uint32_t want = inside ? bmp_word(0xFF, static_cast<uint8_t>(x - c.x0),
                                                  static_cast<uint8_t>(y - c.y0), 7)
                                       : 0u;
                // A fatal check stops at the first wrong pixel instead of printing one failure for
                // each of them.
                ASSERT_EQ(d.at(x, y, c.sw), want) << "at " << x << "," << y;
            }
    }
}

TEST(SlideshowDraw, BothRowOrdersShowUpright)
{
    const struct {
        int width, height, bpp;
    } cases[] = {
        {3, 2, 24},  // rows of 12 bytes: 9 + 3 padding
        {3, -2, 24}, // top-down
        {5, 3, 24},  // 15 + 1 padding
        {3, 2, 32},  // never padded
        {3, -3, 32},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "x" << c.bpp);
        // A negative height marks a file that stores its top row first; the number of rows is its
        // absolute value.
        int rows = c.height < 0 ? -c.height : c.height;
        // The screen is exactly as large as the picture, so centring adds no offset and the row
        // order is the only thing that can move a pixel vertically. The 0x40 reaches the screen
        // only from 32-bit files, as 24-bit pixels have no fourth byte.
        Drawn d = draw(bmp_file(c.width, c.height, static_cast<uint16_t>(c.bpp), bmp_coords(9, 0x40)), c.width, rows);
        ASSERT_EQ(d.result, 0);
        uint8_t alpha = c.bpp == 32 ? 0x40 : 0xFF; // a 32-bit file's fourth byte is the alpha
        for (int y = 0; y < rows; y++)
            for (int x = 0; x < c.width; x++)
                ASSERT_EQ(d.at(x, y, c.width), bmp_word(alpha, static_cast<uint8_t>(x), static_cast<uint8_t>(y), 9))
                    << x << "," << y;
    }
}

TEST(SlideshowDraw, LargerThanTheScreenShowsTheTopLeft)
{
    // Rows are 24 bytes. In the bottom-up file the screen's top row is the last one stored, at 54
    // + 5 * 24 = 174, while in the top-down file it is the first, at 54. Both must show the same
    // corner.
    for (int height : {6, -6}) {
        Drawn d = draw(bmp_file(8, height, 24, bmp_coords(1)), 4, 3);
        ASSERT_EQ(d.result, 0);
        for (int y = 0; y < 3; y++)
            for (int x = 0; x < 4; x++)
                EXPECT_EQ(d.at(x, y, 4), bmp_word(0xFF, static_cast<uint8_t>(x), static_cast<uint8_t>(y), 1));
    }
}

TEST(SlideshowDraw, OtherDepthsLeaveTheScreenBlack)
{
    // Two 8-bit pixels pad to 4 bytes, so 8 bytes make the file complete and its size gives no
    // reason to refuse it. The bytes are not zero, so copying them would show.
    std::string bytes = bmp_headers(2, 2, 8) + std::string(8, '\x55');
    Drawn d = draw(bytes, 4, 4);
    // An unsupported depth is not an error here: the call returns 0 and the screen is cleared to 0
    // rather than left at kPad.
    EXPECT_EQ(d.result, 0);
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++)
            EXPECT_EQ(d.at(x, y, 4), 0u);
}

TEST(SlideshowDraw, RefusesSizesTheFileCannotHold)
{
    const struct {
        const char *what;
        // Each header still reads without error in draw(), so the refusal has to come from
        // bmp_draw_centered. The whole 4x2 picture takes 54 + 24 = 78 bytes and the first two
        // cases stop at 66 and 77. The lowest height has no positive counterpart in 32 bits, so it
        // cannot simply be negated as an int.
        std::string bytes;
    } cases[] = {
        {"one row short", bmp_file(4, 2, 24, bmp_coords(1)).substr(0, 54 + 12)},
        {"one byte short", bmp_file(4, 2, 24, bmp_coords(1)).substr(0, 54 + 23)},
        {"huge width", bmp_headers(0x7FFFFFFF, 2, 32) + std::string(64, 0)},
        {"huge height", bmp_headers(2, 0x7FFFFFFF, 24) + std::string(64, 0)},
        {"lowest height", bmp_headers(2, INT32_MIN, 24) + std::string(64, 0)},
        {"zero width", bmp_headers(0, 2, 24) + std::string(64, 0)},
        {"negative width", bmp_headers(-4, 2, 24) + std::string(64, 0)},
        {"zero height", bmp_headers(2, 0, 24) + std::string(64, 0)},
        {"offset past the end", bmp_headers(1, 1, 24, 0xFFFFFFF0u) + std::string(4, 0)},
    };
    for (const auto &c : cases) {
        Drawn d = draw(c.bytes, 8, 8);
        EXPECT_EQ(d.result, -1) << c.what;
    }
}

TEST(SlideshowLoad, ShowsTheNextBufferOnlyWhenThePictureLoaded)
{
    fake_display_reset(6, 4);
    std::string dir = slideshow_dir("load");
    test_write_file(dir + "/ok.bmp", bmp_file(2, 2, 24, bmp_coords(5)));
    // The full file is 54 + 2 * 8 = 70 bytes; cutting it at 60 leaves valid headers and only 6 of
    // the first row's 8 bytes.
    test_write_file(dir + "/short.bmp", bmp_file(2, 2, 24, bmp_coords(5)).substr(0, 60));
    // Longer than the 54 header bytes, so it must be refused for its first two bytes and not for
    // its length.
    test_write_file(dir + "/notbmp.bmp", "PK\x03\x04 and more bytes than a header needs to have in it........");
    // The opposite case: the right first two bytes, but no header behind them.
    test_write_file(dir + "/tiny.bmp", "BM");
    // A FIFO with no writer would block a plain open: it is refused, as a folder is.
    ASSERT_EQ(mkfifo((dir + "/fifo.bmp").c_str(), 0644), 0);
    std::filesystem::create_directory(dir + "/folder.bmp");

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(bmp_load_to_screen((dir + "/ok.bmp").c_str()), 0);
    EXPECT_EQ(bmp_load_to_screen((dir + "/short.bmp").c_str()), -1);
    EXPECT_EQ(bmp_load_to_screen((dir + "/notbmp.bmp").c_str()), -1);
    EXPECT_EQ(bmp_load_to_screen((dir + "/tiny.bmp").c_str()), -1);
    EXPECT_EQ(bmp_load_to_screen((dir + "/gone.bmp").c_str()), -1);
    EXPECT_EQ(bmp_load_to_screen((dir + "/fifo.bmp").c_str()), -1);
    EXPECT_EQ(bmp_load_to_screen((dir + "/folder.bmp").c_str()), -1);
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();

    // One frame from seven loads: a load that fails must not put a half-filled buffer on the
    // screen. The check is fatal because shown[0] is read next.
    ASSERT_EQ(fake_display().shown.size(), 1u);
    const auto &screen = fake_display().shown[0];
    EXPECT_EQ(screen[0], 0u);
    // The 2x2 picture on 6x4 starts at (2, 1), so its top-left pixel is word 1 * 6 + 2 = 8 and its
    // bottom-right one is word 15.
    EXPECT_EQ(screen[1 * 6 + 2], bmp_word(0xFF, 0, 0, 5));
    EXPECT_EQ(screen[2 * 6 + 3], bmp_word(0xFF, 1, 1, 5));
    EXPECT_NE(out.find("BMP: 2x2, Screen: 6x4\n"), std::string::npos);
    EXPECT_NE(err.find("Cannot open BMP file: " + dir + "/gone.bmp\n"), std::string::npos);
}

TEST(SlideshowShow, IndexAndWrapAround)
{
    fake_display_reset(4, 4);
    std::string dir = slideshow_dir("show");
    // The digit in the name equals the picture's blue value, which lets a shown frame be traced
    // back to its list entry whatever order the directory gave.
    for (int i = 0; i < 3; i++)
        test_write_file(dir + "/p" + std::to_string(i) + ".bmp", bmp_file(1, 1, 24, bmp_coords(static_cast<uint8_t>(i))));
    testing::internal::CaptureStdout();
    bmp_list *list = bmp_list_dir(dir.c_str());
    ASSERT_NE(list, nullptr);
    // the tag (blue) of each entry in directory order
    std::vector<uint32_t> tag;
    for (int i = 0; i < list->count; i++)
        tag.push_back(static_cast<uint32_t>(list->entries[i].name[1] - '0'));

    // slideshow_show takes only 0 to count - 1 and does not wrap. Neither refused call may show a
    // frame, which the frame count below confirms.
    EXPECT_EQ(slideshow_show(list, 3), -1);
    EXPECT_EQ(slideshow_show(list, -1), -1);
    // slideshow_goto does wrap: 4 with three pictures becomes index 1.
    EXPECT_EQ(slideshow_goto(list, 4), 0);
    EXPECT_EQ(list->current, 1);
    EXPECT_EQ(slideshow_next(list), 0);
    EXPECT_EQ(list->current, 2);
    // Stepping past the last entry returns to 0, and slideshow_prev below goes from 0 to the last
    // entry, 2.
    EXPECT_EQ(slideshow_next(list), 0);
    EXPECT_EQ(list->current, 0);
    EXPECT_EQ(slideshow_prev(list), 0);
    EXPECT_EQ(list->current, 2);
    // Without a list the three calls report -1 instead of reading a count.
    EXPECT_EQ(slideshow_goto(nullptr, 0), -1);
    EXPECT_EQ(slideshow_next(nullptr), -1);
    EXPECT_EQ(slideshow_prev(nullptr), -1);
    std::string out = testing::internal::GetCapturedStdout();

    EXPECT_NE(out.find("ERROR: Invalid image index 3 (total: 3)\n"), std::string::npos);
    // The message counts from 1, so index 1 reads 2/3.
    EXPECT_NE(out.find("\n=== Displaying 2/3: " + std::string(list->entries[1].name) + " ===\n"), std::string::npos);
    // The indexes shown by the four successful calls above: goto, next, next, prev.
    const std::vector<int> order = {1, 2, 0, 2};
    ASSERT_EQ(fake_display().shown.size(), order.size());
    // A 1x1 picture on 4x4 sits at (1, 1), which is word 5; the mask keeps only its blue byte, the
    // tag.
    for (size_t i = 0; i < order.size(); i++)
        EXPECT_EQ(fake_display().shown[i][1 * 4 + 1] & 0xFF, tag[static_cast<size_t>(order[i])]);
    bmp_list_free(list);
}

TEST(SlideshowReadFile, CodesForEachFault)
{
    fake_display_reset();
    std::string dir = slideshow_dir("read");
    // The codes follow the order of reading: file header, info header, format, pixel data. A bad
    // depth and a bad size share -6, so only the message separates them. The type is read low byte
    // first: P is 0x50 and N is 0x4E, giving 0x4E50.
    const struct {
        const char *what;
        std::string bytes;
        int code;
        const char *message;
    } cases[] = {
        {"short file header", "BM\x10", -2, "Failed to read BMP file header\n"},
        {"wrong type", "PNG" + std::string(60, 'x'), -3, "Not a valid BMP file: 0x4E50 (expected 0x4D42)\n"},
        {"short info header", bmp_headers(2, 2, 24).substr(0, 30), -4, "Failed to read BMP info header\n"},
        {"small info header", bmp_headers(2, 2, 24, 54, 12) + std::string(16, 0), -5, "Unsupported BMP header size: 12\n"},
        {"16 bits", bmp_headers(2, 2, 16) + std::string(16, 0), -6, "Unsupported BMP format: 16 bpp (supported: 24, 32)\n"},
        {"no width", bmp_headers(0, 2, 24) + std::string(16, 0), -6, "Unsupported BMP dimensions: 0x2\n"},
        {"short data", bmp_file(2, 2, 24, bmp_coords(1)).substr(0, 60), -9, "Failed to read image data\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = dir + "/f.bmp";
        test_write_file(path, c.bytes);
        // A non-null marker that is never dereferenced. The null check below then proves that a
        // failing read clears the pointer itself.
        drm_bo *bo = reinterpret_cast<drm_bo *>(1);
        int w = -1, h = -1;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(bmp_read_file(path.c_str(), &bo, &w, &h), c.code);
        // The text is not needed, but the capture has to be ended: GoogleTest allows one stdout
        // capture at a time, and the next case starts another.
        testing::internal::GetCapturedStdout();
        // Compared as a whole, so a second message after the first fault would fail the test.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        EXPECT_EQ(bo, nullptr);
    }
    drm_bo *bo = nullptr;
    int w = 0, h = 0;
    testing::internal::CaptureStderr();
    // Kept out of the table because the loop writes its file before each read, and this case needs
    // a file that does not exist.
    EXPECT_EQ(bmp_read_file((dir + "/none.bmp").c_str(), &bo, &w, &h), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Cannot open BMP file: " + dir + "/none.bmp\n");
}

TEST(SlideshowReadFile, PictureSizedBufferUpright)
{
    fake_display_reset();
    std::string path = slideshow_dir("readok") + "/p.bmp";
    for (int height : {2, -2}) {
        test_write_file(path, bmp_file(3, height, 24, bmp_coords(4)));
        drm_bo *bo = nullptr;
        int w = 0, h = 0;
        testing::internal::CaptureStdout();
        ASSERT_EQ(bmp_read_file(path.c_str(), &bo, &w, &h), 0);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(w, 3);
        // The height comes back positive for the top-down file too; the row order has already been
        // dealt with in the buffer.
        EXPECT_EQ(h, 2);
        // Three pixels of 3 bytes make 9, and 3 more reach the next multiple of four.
        EXPECT_NE(out.find("Line bytes: 12 (padding: 3)\n"), std::string::npos);
        EXPECT_NE(out.find(height < 0 ? "top-down" : "bottom-up"), std::string::npos);
        EXPECT_NE(out.find("  BitCount: 24\n"), std::string::npos);
        EXPECT_NE(out.find("Successfully loaded BMP: 3x2, 24 bpp\n"), std::string::npos);
        const auto &words = fake_bo_words(bo);
        // Rows in the fake's buffer are 3 + 5 words long, wider than the picture, so pixel (1, 1)
        // is word 9. Rows packed at the picture's width would be found in the wrong place.
        for (int y = 0; y < 2; y++)
            for (int x = 0; x < 3; x++)
                EXPECT_EQ(words[static_cast<size_t>(y) * (3 + 5) + x], bmp_word(0xFF, static_cast<uint8_t>(x), static_cast<uint8_t>(y), 4));
        // The caller releases the buffer it was handed, once for each successful read.
        bmp_buffer_free(bo);
    }
}

TEST(SlideshowFindFirstImage, FirstPictureNameOrNone)
{
    std::string dir = slideshow_dir("first");
    test_write_file(dir + "/notes.txt", "x");
    testing::internal::CaptureStderr();
    // A folder that holds only a text file counts as having no picture, and gives null just as a
    // missing folder does.
    EXPECT_EQ(find_first_image(dir.c_str()), nullptr);
    EXPECT_EQ(find_first_image((dir + "/missing").c_str()), nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("No image file found in: " + dir + "\n"), std::string::npos);
    EXPECT_NE(err.find("Cannot open directory: " + dir + "/missing\n"), std::string::npos);
    // Written only now, because the first check needs the folder without a picture. It also shows
    // that the search takes more than BMP files and ignores the case of the extension.
    test_write_file(dir + "/shot.JPG", "x");
    const char *found = find_first_image(dir.c_str());
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(std::string(found), dir + "/shot.JPG");
}

TEST(SlideshowMain, DisplayThatWillNotOpenEndsTheRun)
{
    fake_display_reset();
    // Set after the reset, so that the reset cannot undo it.
    fake_display().open_fails = true;
    std::string dir = slideshow_dir("main");
    test_write_file(dir + "/a.bmp", bmp_file(2, 2, 24, bmp_coords(1)));
    char prog[] = "bmp_slideshow";
    // argv needs writable characters, so the path is copied into a string that lives until the
    // call returns.
    std::string arg = dir;
    char *argv[] = {prog, arg.data(), nullptr};
    testing::internal::CaptureStdout();
    EXPECT_EQ(bmp_slideshow_main(2, argv), -1);
    std::string out = testing::internal::GetCapturedStdout();
    // An exact match of the whole output: nothing may follow the failure line, not even a listing
    // of the folder, although it holds a valid picture.
    EXPECT_EQ(out, "BMP Slideshow Display\nDirectory: " + dir + "\nDRM initialization failed!\n");
    EXPECT_TRUE(fake_display().shown.empty());
}

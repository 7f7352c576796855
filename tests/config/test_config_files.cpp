// File, list and directory helpers: copies, BMP flips, media listings, the date-folder lists.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "support/test_root.h"
#include "tool/m_path.h"
#include "tool/m_list.h"
#include "tool/m_number.h"
#include "tool/m_read_dir_fileName.h"
#include "tool/m_system_files.h"

namespace fs = std::filesystem;

namespace {

// Runs the copy, BMP, listing and number helpers and checks their result codes and what they leave
// behind. The tests on files write and read under the root by full path, while the helpers get the
// same path without the root. Input images are built byte by byte, so a test can damage one field
// and keep the rest valid. Setting up does not empty the shared folder, so tests that depend on a
// folder's exact content remove it first. Commands run through the shell are checked in a log that
// is cleared just before the call.
std::string le32(uint32_t v)
{
    return std::string{char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff), char((v >> 24) & 0xff)};
}

// A bottom-up BMP; rows are given in file order, each with its padding.
std::string bmp(int width, int height, int bpp, const std::string &rows, uint32_t offset = 54)
{
    // The 14-byte file header: magic, total size, a zero field and the offset of the pixels. With
    // 16 bytes of rows the size is 54 + 16 = 70.
    std::string h = "BM" + le32(static_cast<uint32_t>(offset + rows.size())) + le32(0) + le32(offset);
    // The casts let a negative size through as its two's complement: -2 is stored as fe ff ff ff.
    h += le32(40) + le32(static_cast<uint32_t>(width)) + le32(static_cast<uint32_t>(height));
    // Braces make a string of the listed characters, so {1, 0} is the two bytes 01 00, the plane
    // count. The six zero fields complete the 40-byte info header.
    h += std::string{1, 0} + std::string{char(bpp), 0} + le32(0) + le32(0) + le32(0) + le32(0) + le32(0) + le32(0);
    // At the default offset of 54 the header already has this length; a larger offset adds zero
    // bytes before the rows.
    h.resize(offset, '\0');
    return h + rows;
}

} // namespace

class Files : public ::testing::Test {
protected:
    void SetUp() override
    {
        // create_directories accepts a folder that already exists and keeps its content.
        root = test_root();
        fs::create_directories(root + "/tmp/files");
    }
    std::string root;
};

TEST_F(Files, CopyResults)
{
    test_write_file(root + "/tmp/files/src", std::string(3000, 'a') + "end");
    test_write_file(root + "/tmp/files/empty", "");
    // The copies of settings and images must survive a cut right after: the file and its new
    // name both reach the storage.
    const unsigned long files = m_path_sync_count(false), dirs = m_path_sync_count(true);
    EXPECT_EQ(file_copy("/tmp/files/src", "/tmp/files/dst"), 0);
    EXPECT_EQ(m_path_sync_count(false), files + 1);
    EXPECT_EQ(m_path_sync_count(true), dirs + 1);
    EXPECT_EQ(test_read_file(root + "/tmp/files/dst"), std::string(3000, 'a') + "end");
    // The target still holds 3003 bytes from the copy before, so a size of 0 shows that an empty
    // source replaces the old content.
    EXPECT_EQ(file_copy("/tmp/files/empty", "/tmp/files/dst"), 0);
    EXPECT_TRUE(fs::exists(root + "/tmp/files/dst"));
    EXPECT_EQ(fs::file_size(root + "/tmp/files/dst"), 0u);
    // The code tells the failures apart: -1 for a missing source, -2 for one that can't be read,
    // -4 for a target folder that doesn't exist.
    EXPECT_EQ(file_copy("/tmp/files/none", "/tmp/files/dst"), -1);
    EXPECT_EQ(file_copy("/tmp/files/src", "/tmp/files/no/dir/dst"), -4);
    // Root reads files whatever their permission bits, so this case can only fail as expected for
    // another user.
    if (getuid() != 0) {
        fs::permissions(root + "/tmp/files/src", fs::perms::none);
        EXPECT_EQ(file_copy("/tmp/files/src", "/tmp/files/dst"), -2);
        // The permissions come back so that src can be opened and written again under the same
        // name.
        fs::permissions(root + "/tmp/files/src", fs::perms::owner_all);
    }
}

TEST_F(Files, CopyThatCannotWriteEverythingFailsAndKeepsTheOldFile)
{
    // A file-size limit cuts the copy part-way through a block, as a full partition would: the
    // file it was to replace stays whole, and nothing is left beside it.
    test_write_file(root + "/tmp/files/src", std::string(5000, 'b'));
    test_write_file(root + "/tmp/files/dst", "the old one");
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Writing past the limit raises SIGXFSZ, which ends the process by default. When it is
    // ignored, the write fails with an error that the copy can report.
    auto old_handler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Only the soft limit drops; the hard one stays, so an unprivileged process can raise the
    // limit again afterwards.
    small.rlim_cur = 1500;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    int ret = file_copy("/tmp/files/src", "/tmp/files/dst");
    // The limit covers every file this process writes, so it is lifted before the checks, which
    // may have output of their own.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, old_handler);
    EXPECT_EQ(ret, -6);
    EXPECT_EQ(test_read_file(root + "/tmp/files/dst"), "the old one");
    EXPECT_FALSE(fs::exists(root + "/tmp/files/dst.new"));
}

namespace {
// The callback takes no arguments, so its count and its limit live at file scope; a test sets both
// before each copy.
int copy_asks;
int copy_asks_allowed;
bool copy_may_go_on()
{
    // Counts the refused question too: with 2 allowed the answers are true, true, false and
    // copy_asks ends at 3.
    return ++copy_asks <= copy_asks_allowed;
}
} // namespace

// A copy asked to stop (the card it reads from has gone) stops at its next MiB: it reads no
// further, leaves the file it was to replace as it was and nothing beside it. Asked never to
// stop, it copies the whole file.
TEST_F(Files, CopyStopsWhenToldAndLeavesNothing)
{
    // The seven bytes past 5 MiB make a last block that is only partly filled.
    std::string src(5 * (1 << 20) + 7, '\0');
    for (size_t i = 0; i < src.size(); i++)
        src[i] = static_cast<char>(i * 31 + 3);
    test_write_file(root + "/tmp/files/big", src);
    // 0 refuses the first question; 2 refuses the third, part-way through the source.
    for (int allowed : {0, 2}) {
        SCOPED_TRACE(allowed);
        test_write_file(root + "/tmp/files/dst", "the old one");
        copy_asks = 0;
        copy_asks_allowed = allowed;
        EXPECT_EQ(file_copy_while("/tmp/files/big", "/tmp/files/dst", copy_may_go_on), FILE_COPY_STOPPED);
        EXPECT_EQ(copy_asks, allowed + 1) << "asked once a MiB until told to stop";
        EXPECT_EQ(test_read_file(root + "/tmp/files/dst"), "the old one");
        EXPECT_FALSE(fs::exists(root + "/tmp/files/dst.new"));
    }
    copy_asks = 0;
    copy_asks_allowed = 1000;
    EXPECT_EQ(file_copy_while("/tmp/files/big", "/tmp/files/dst", copy_may_go_on), 0);
    // Five whole MiB and the seven bytes left make six questions, with no further one at the end
    // of the file.
    EXPECT_EQ(copy_asks, 6);
    EXPECT_EQ(test_read_file(root + "/tmp/files/dst"), src);
}

TEST_F(Files, CopyOntoItselfKeepsTheSource)
{
    // Truncating the destination would empty the source: by its own path, through a link.
    test_write_file(root + "/tmp/files/self", "keep me");
    // create_symlink throws if the name is taken, so a link left by an earlier run has to go
    // first.
    fs::remove(root + "/tmp/files/link");
    // The system resolves the link's target and knows nothing of the test root, so the target is
    // the full path.
    fs::create_symlink(root + "/tmp/files/self", root + "/tmp/files/link");
    for (const char *dst : {"/tmp/files/self", "/tmp/files/link"}) {
        EXPECT_EQ(file_copy("/tmp/files/self", dst), 0) << dst;
        EXPECT_EQ(test_read_file(root + "/tmp/files/self"), "keep me") << dst;
    }
}

TEST_F(Files, RemoveAndMoveRunTheirCommands)
{
    test_write_file(root + "/tmp/files/gone", "x");
    test_clear_shell_log();
    EXPECT_EQ(file_remove("/tmp/files/gone"), 0);
    // The log shows the path without the root, although the file that disappears lies below it.
    EXPECT_EQ(test_shell_log(), (std::vector<std::string>{"rm /tmp/files/gone", "sync"}));
    EXPECT_FALSE(fs::exists(root + "/tmp/files/gone"));
    // A second removal finds no file and returns -1 instead of succeeding quietly.
    EXPECT_EQ(file_remove("/tmp/files/gone"), -1);
    EXPECT_EQ(file_remove(("/tmp/files/" + std::string(200, 'x')).c_str()), -1);
}

TEST_F(Files, ReadTextFileTerminates)
{
    test_write_file(root + "/tmp/files/t", "hello world");
    // The size passed below is 5 and does not count the terminator, so the buffer needs 6 bytes.
    // The 'z' fill makes a missing terminator show.
    char buf[6];
    memset(buf, 'z', sizeof(buf));
    EXPECT_EQ(read_text_file("/tmp/files/t", buf, 5), 5);
    EXPECT_STREQ(buf, "hello");
    // A missing file gives 0 and also empties the buffer, which still holds "hello" here.
    EXPECT_EQ(read_text_file("/tmp/files/none", buf, 5), 0);
    EXPECT_STREQ(buf, "");
}

TEST_F(Files, BmpFlips)
{
    // 2x2, stride 8: row 0 = A B pad, row 1 = C D pad (file order).
    std::string row0 = std::string("\x01\x02\x03\x04\x05\x06", 6) + "pq";
    std::string row1 = std::string("\x11\x12\x13\x14\x15\x16", 6) + "rs";
    test_write_file(root + "/tmp/files/a.bmp", bmp(2, 2, 24, row0 + row1));
    // Two pixels take 6 bytes and rows are filled up to a multiple of 4, hence 8. The vertical
    // flip swaps whole rows, and each keeps its own padding.
    ASSERT_EQ(BMPOverturn_V("/tmp/files/a.bmp", "/tmp/files/v.bmp"), 0);
    std::string v = test_read_file(root + "/tmp/files/v.bmp");
    // Compares the magic and the file size, 54 + 16 = 70; the other header bytes are taken from
    // the output itself.
    EXPECT_EQ(v.substr(0, 54), bmp(2, 2, 24, "").substr(0, 2) + le32(54 + 16) + v.substr(6, 48));
    EXPECT_EQ(v.substr(54), row1 + row0);
    ASSERT_EQ(BMPOverturn_H("/tmp/files/a.bmp", "/tmp/files/h.bmp"), 0);
    std::string h = test_read_file(root + "/tmp/files/h.bmp");
    // The horizontal flip swaps 3-byte pixels, not single bytes, and the padding stays at the end
    // of its row.
    EXPECT_EQ(h.substr(54), std::string("\x04\x05\x06\x01\x02\x03", 6) + "pq" + std::string("\x14\x15\x16\x11\x12\x13", 6) + "rs");
}

TEST_F(Files, BmpFlipsRefuseBadFiles)
{
    std::string rows(16, '\x7f');
    struct Case {
        const char *what;
        std::string file;
        int want;
    };
    // Each case spoils one thing. A height of 200 at 8 bytes a row needs 1600 bytes where 16 are
    // present, and offset 4000 lies beyond the 70-byte file. The 32-bit image has all of its 2 x 2
    // x 4 = 16 bytes, so only its depth is refused.
    const Case cases[] = {
        {"short file header", "BM12", -2},
        {"not BM", "XX" + bmp(2, 2, 24, rows).substr(2), -3},
        {"short info header", bmp(2, 2, 24, rows).substr(0, 30), -4},
        {"32 bits per pixel", bmp(2, 2, 32, rows), -5},
        {"height beyond the file", bmp(2, 200, 24, rows), -8},
        {"offset beyond the file", bmp(2, 2, 24, rows).substr(0, 10) + le32(4000) + bmp(2, 2, 24, rows).substr(14), -8},
        {"zero height", bmp(2, 0, 24, rows), -8},
        {"negative width", bmp(-2, 2, 24, rows), -8},
    };
    for (const auto &c : cases) {
        // Removed before each case, so that the check below speaks for this case alone.
        fs::remove(root + "/tmp/files/out.bmp");
        test_write_file(root + "/tmp/files/bad.bmp", c.file);
        EXPECT_EQ(BMPOverturn_V("/tmp/files/bad.bmp", "/tmp/files/out.bmp"), c.want) << c.what;
        EXPECT_EQ(BMPOverturn_H("/tmp/files/bad.bmp", "/tmp/files/out.bmp"), c.want) << c.what;
        EXPECT_FALSE(fs::exists(root + "/tmp/files/out.bmp")) << c.what;
    }
    EXPECT_EQ(BMPOverturn_V("/tmp/files/none.bmp", "/tmp/files/out.bmp"), -1);
}

TEST_F(Files, WriteBmp24StoresRowsBottomUpWithPadding)
{
    const unsigned char px[] = {1, 2, 3, 4, 5, 6, 7, 8, 9}; // 1 wide, 3 high
    ASSERT_EQ(write_bmp24(px, 1, 3, "/tmp/files/w.bmp"), 0);
    std::string f = test_read_file(root + "/tmp/files/w.bmp");
    // One pixel is 3 bytes, padded to 4; three such rows make 12 bytes after the 54-byte header.
    ASSERT_EQ(f.size(), 54u + 12u);
    EXPECT_EQ(f.substr(2, 4), le32(66));
    // The input starts with the top row, which ends up last in the file. The length 12 is given
    // because the literal holds NUL bytes.
    EXPECT_EQ(f.substr(54), std::string("\x07\x08\x09\0\x04\x05\x06\0\x01\x02\x03\0", 12));
    EXPECT_EQ(write_bmp24(px, 1, 3, "/tmp/files/no/dir/w.bmp"), -1);
}

TEST_F(Files, ListsMediaNewestFirst)
{
    fs::remove_all(root + "/tmp/files/photo");
    for (const char *n : {"IMG_20240101_120000.jpg", "IMG_20240102_090000.jpg", "img_20240103_000000.jpg",
                          "VID_20240101_000000.mp4", "x.jpg", "IMG_20240104_000000.JPG"})
        test_write_file(root + "/tmp/files/photo/" + n, "x");
    // A folder whose name fits the photo pattern must not be listed.
    fs::create_directories(root + "/tmp/files/photo/IMG_dir.jpg");
    struct Case {
        int kind;
        std::vector<std::string> want;
    };
    // Kind 0 takes only names with the exact IMG_ prefix, while kind 4 takes any .jpg; neither
    // takes .JPG. Names run in descending byte order, so x comes before i and i before I.
    const Case cases[] = {
        {0, {"IMG_20240102_090000.jpg", "IMG_20240101_120000.jpg"}},
        {1, {"VID_20240101_000000.mp4"}},
        {4, {"x.jpg", "img_20240103_000000.jpg", "IMG_20240102_090000.jpg", "IMG_20240101_120000.jpg"}},
        {2, {}},
    };
    for (const auto &c : cases) {
        dir_name_list *l = read_dir_r("/tmp/files/photo", c.kind);
        std::vector<std::string> got;
        // A null list and one with a count of 0 both leave got empty, so either satisfies kind 2.
        for (int i = 0; l && i < l->count; i++)
            got.emplace_back(l->name[i]);
        EXPECT_EQ(got, c.want) << "kind " << c.kind;
        if (l) {
            EXPECT_EQ(l->user[0], 0);
        }
        read_dir_free(l);
    }
    EXPECT_EQ(read_dir_r("/tmp/files/missing", 0), nullptr);
}

// A full card of photos as a user takes them (2,000, some within the same second): every one
// is listed, newest first.
TEST_F(Files, TwoThousandPhotosAreAllListedNewestFirst)
{
    fs::remove_all(root + "/tmp/files/many");
    fs::create_directories(root + "/tmp/files/many");
    std::vector<std::string> taken;
    struct tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 0;
    t.tm_mday = 1;
    t.tm_hour = 8;
    // timegm and gmtime_r both work in UTC, so the machine's time zone can't shift or repeat a
    // name.
    time_t at = timegm(&t);
    for (int i = 0; i < 2000; i++) {
        // The 1600 steps of 37 s come to 59200 s, so the names run past midnight into 2 January
        // and the date counts in the order as well.
        at += i % 5 == 4 ? 0 : 37; // every fifth photo in the second of the one before
        struct tm when{};
        gmtime_r(&at, &when);
        char name[64];
        strftime(name, sizeof(name), "IMG_%Y%m%d_%H%M%S", &when);
        // Photos 3 and 4 share 08:02:28; the latter gets "_1". As '_' sorts above '.', descending
        // name order puts it first, as the newer one.
        std::string n = std::string(name) + (i % 5 == 4 ? "_1" : "") + ".jpg";
        taken.push_back(n);
        test_write_file(root + "/tmp/files/many/" + n, "x");
    }
    dir_name_list *l = read_dir_r("/tmp/files/many", DIR_KIND_PHOTO);
    ASSERT_NE(l, nullptr);
    std::vector<std::string> got;
    for (int i = 0; i < l->count; i++)
        got.emplace_back(l->name[i]);
    read_dir_free(l);
    // The names were collected oldest first, so the expected list is that one reversed.
    EXPECT_EQ(got, std::vector<std::string>(taken.rbegin(), taken.rend()));
    fs::remove_all(root + "/tmp/files/many");
}

TEST_F(Files, NameCharFind)
{
    const char *t = "a_b_c_d";
    // The underscores are at 1, 3 and 5. A positive number counts from the left and a negative one
    // from the right; 0 or a number past the last match gives null.
    EXPECT_EQ(name_char_find(t, '_', 1), t + 1);
    EXPECT_EQ(name_char_find(t, '_', 3), t + 5);
    EXPECT_EQ(name_char_find(t, '_', -1), t + 5);
    EXPECT_EQ(name_char_find(t, '_', -3), t + 1);
    EXPECT_EQ(name_char_find(t, '_', 4), nullptr);
    EXPECT_EQ(name_char_find(t, '_', 0), nullptr);
}

TEST_F(Files, DateFolderListSortsFilesAndDropsEmptyFolders)
{
    fs::remove_all(root + "/tmp/files/dates");
    const std::string d = root + "/tmp/files/dates/";
    for (const char *n : {"2024_01_02_aa/VID_B_20240102_120000.mp4", "2024_01_02_aa/VID_A_20240102_090000.mp4",
                          "2024_01_02_aa/IMG_C_20240102_100000.jpg", "2024_01_02_aa/note.txt"})
        test_write_file(d + n, "x");
    // Loading deletes this empty date folder, whereas "short" is neither listed nor removed.
    fs::create_directories(d + "2024_01_03_bb");
    fs::create_directories(d + "short");
    test_clear_shell_log();
    node_link head;
    ASSERT_EQ(load_file_list("/tmp/files/dates", &head, 0), 0);
    std::vector<std::string> folders, files;
    // The lists are circular: a walk ends when it is back at its head, which is no entry itself.
    // node_entry gets from a link to the structure that holds it.
    for (node_link *l = head.next; l != &head; l = l->next) {
        date_dir_node *f = node_entry(l, date_dir_node, link);
        folders.emplace_back(f->name);
        for (node_link *m = f->files.next; m != &f->files; m = m->next)
            files.emplace_back(node_entry(m, media_file_node, link)->name);
    }
    EXPECT_EQ(folders, std::vector<std::string>{"2024_01_02_aa"});
    // The order follows the time in the name, 09:00, 10:00, 12:00, and not the prefix, which would
    // put IMG first. note.txt is left out.
    EXPECT_EQ(files, (std::vector<std::string>{"VID_A_20240102_090000.mp4", "IMG_C_20240102_100000.jpg",
                                               "VID_B_20240102_120000.mp4"}));
    EXPECT_EQ(test_shell_log(), std::vector<std::string>{"rm -rf '/tmp/files/dates/2024_01_03_bb'"});
    EXPECT_FALSE(fs::exists(d + "2024_01_03_bb"));
    free_file_list(&head);
    // Freeing leaves the head as a valid empty list.
    EXPECT_TRUE(node_list_empty(&head));
}

TEST_F(Files, CirclePoints)
{
    circle_pointi p[4];
    ASSERT_EQ(circle_points(p, 4, 10.0f, 100.0f, 50.0f), 0);
    // The first point lies at 45 degrees: 100 + 7.07 gives 107. The opposite one is 100 - 7.07 =
    // 92.93, which is rounded to 93 and not cut to 92.
    EXPECT_EQ(p[0].x, 107);
    EXPECT_EQ(p[0].y, 57);
    EXPECT_EQ(p[2].x, 93);
    EXPECT_EQ(p[2].y, 43);
}

TEST_F(Files, WlanAddressOfTheRoot)
{
    test_write_file(root + "/sys/class/net/wlan0/address", "02:00:00:00:ab:cd\n");
    char buf[32] = {};
    // The tail is the last two bytes of the address as four upper-case digits without the colon.
    EXPECT_EQ(get_wlan_mac_tail(buf, sizeof(buf)), 4);
    EXPECT_STREQ(buf, "ABCD");
    // Six pairs and five colons make 17 characters; the newline from the file is dropped.
    EXPECT_EQ(get_wlan_mac(buf, sizeof(buf)), 17);
    EXPECT_STREQ(buf, "02:00:00:00:AB:CD");
    fs::remove(root + "/sys/class/net/wlan0/address");
    EXPECT_EQ(get_wlan_mac_tail(buf, sizeof(buf)), -1);
}

// The one reader of numbers from outside: the whole text within the caller's bounds, whatever
// its length; a number past what a long long holds never wraps into the bounds.
TEST(WholeNumbers, TheWholeTextWithinItsBoundsOrNothing)
{
    // Blanks around the number and one sign are accepted. "010" is read as decimal 10, not as
    // octal 8.
    const struct {
        const char *text;
        long long lo, hi;
        bool ok;
        long long value;
    } rows[] = {
        {"0", 0, 10, true, 0},
        {" 10\r\n", 0, 10, true, 10},
        {"+7", 0, 10, true, 7},
        {"-0", 0, 10, true, 0},
        {"010", 0, 10, true, 10},
        {"11", 0, 10, false, 0},
        {"-1", 0, 10, false, 0},
        {"5junk", 0, 10, false, 0},
        {"5 6", 0, 10, false, 0},
        {"0x5", 0, 10, false, 0},
        {"1e1", 0, 10, false, 0},
        {"", 0, 10, false, 0},
        {" ", 0, 10, false, 0},
        {"-", 0, 10, false, 0},
        {"+-1", -10, 10, false, 0},
        {"9223372036854775807", LLONG_MIN, LLONG_MAX, true, LLONG_MAX},
        {"9223372036854775808", LLONG_MIN, LLONG_MAX, false, 0},
        {"-9223372036854775808", LLONG_MIN, LLONG_MAX, true, LLONG_MIN},
        {"-9223372036854775809", LLONG_MIN, LLONG_MAX, false, 0},
        {"18446744073709551617", 0, 10, false, 0}, // 2^64 + 1: would wrap to 1
        {"4294967298", 0, 10, false, 0},           // 2^32 + 2: would wrap to 2
        {"99999999999999999999999999", LLONG_MIN, LLONG_MAX, false, 0},
    };
    for (const auto &r : rows) {
        // A value that no row expects, so a write on a refused text would show.
        long long v = -12345;
        EXPECT_EQ(m_whole_in(r.text, r.lo, r.hi, &v), r.ok) << r.text;
        EXPECT_EQ(v, r.ok ? r.value : -12345) << r.text << ": untouched when refused";
    }
    int i = -1;
    EXPECT_FALSE(m_whole_in(static_cast<const char *>(nullptr), 0, 10, &i));
    // The result may be a narrower type; bounds that fit it keep the value from being cut.
    EXPECT_TRUE(m_whole_in("2147483647", INT_MIN, INT_MAX, &i));
    EXPECT_EQ(i, INT_MAX);
    EXPECT_FALSE(m_whole_in("2147483648", INT_MIN, INT_MAX, &i));

    // A field of digits alone, and a date read field by field.
    EXPECT_FALSE(m_digits_in(" 5", 0, 9, &i));
    // Unlike m_whole_in, the digit readers take neither a sign nor a blank.
    EXPECT_FALSE(m_digits_in("+5", 0, 9, &i));
    const char *p = "2024-02-29";
    int y = 0, m = 0, d = 0;
    // Each call moves p past the digits it read, so the next test sees the separator. Width 0
    // takes the digits that remain, and && stops at the first field that fails.
    ASSERT_TRUE(m_digits_at(p, 4, 1, 9999, &y) && *p++ == '-' && m_digits_at(p, 2, 1, 12, &m) && *p++ == '-' &&
                m_digits_at(p, 0, 1, 31, &d));
    EXPECT_EQ(y * 10000 + m * 100 + d, 20240229);
    EXPECT_EQ(*p, '\0');
    p = "123";
    EXPECT_FALSE(m_digits_at(p, 4, 0, 9999, &y)) << "fewer digits than the field's width";

    // Reals: finite, whole and within the bounds.
    double x = 0;
    EXPECT_TRUE(m_real_in(" -2.5 ", -10, 10, &x));
    EXPECT_EQ(x, -2.5);
    // "0x1p3" would be 8 and within the bounds, but hexadecimal is refused; "1e999" is beyond a
    // double's range and "11" beyond the upper bound.
    for (const char *bad : {"1.5x", "nan", "inf", "-inf", "0x1p3", "1e999", "", ".", "11"})
        EXPECT_FALSE(m_real_in(bad, -10, 10, &x)) << bad;

    // Digits for a signal handler.
    char text[32] = "signal ";
    // The digits go in at the given length and the new length comes back: 7 + 10 = 17.
    EXPECT_EQ(m_decimal_append(text, strlen(text), 4294967295u), strlen("signal 4294967295"));
    EXPECT_STREQ(text, "signal 4294967295");
}

// The media library and the player as a user meets them: vr_app over ircore_sim, a long MENU
// opens the settings carousel, its photo and video entries open the library, and the keys walk,
// delete and play what the test put on the storage.
#include "playback/mp4_boxes.h"
#include "settings/settings_device.h"
#include "support/test_jpeg_bomb.h"
#include "support/test_png.h"
#include "support/test_private_ns.h"

using namespace settings_app;
using namespace std::chrono_literals;

namespace {

constexpr const char *kPhotos = "/mnt/ums/Photo/";
constexpr const char *kVideos = "/mnt/ums/Video/";

// Makes a file with ffmpeg in the test's scratch folder; its path ("" when ffmpeg failed).
std::string make_media(const std::string &dir, const std::string &name, const std::string &args)
{
    std::string path = dir + "/" + name;
    if (fs::exists(path))
        return path;
    fs::create_directories(dir);
    int rc = test_sh("ffmpeg -nostdin -hide_banner -loglevel error -y " + args + " '" + path + "'");
    return rc == 0 ? path : "";
}

std::string scratch()
{
    static const std::string dir = test_temp_dir("vr_media_src");
    return dir;
}

std::string jpeg_of(const std::string &colour)
{
    return make_media(scratch(), colour + ".jpg", "-f lavfi -i color=c=" + colour + ":s=320x240 -frames:v 1");
}

std::string mp4_of(const std::string &name, const std::string &args)
{
    return make_media(scratch(), name, args);
}

void put(const std::string &root, const std::string &dir, const std::string &name, const std::string &src)
{
    fs::create_directories(root + dir);
    ASSERT_FALSE(src.empty());
    fs::copy_file(src, root + dir + name, fs::copy_options::overwrite_existing);
}

std::string photo_name(int n)
{
    char buf[64];
    snprintf(buf, sizeof(buf), "IMG_20260101_0000%02d.jpg", n);
    return buf;
}

void open_menu(const Device &d)
{
    ASSERT_TRUE(d.ready());
    ASSERT_TRUE(d.hold(KEY_MENU, 505));
    ASSERT_TRUE(d.wait_log("settings_start"));
    ASSERT_TRUE(d.wait_tree("Zeroing profile.png\"")) << d.tree();
}

// The carousel's title text.
std::string menu_title(const Device &d)
{
    std::smatch m;
    std::string tree = d.tree();
    std::regex title("label x=24 y=20 w=\\d+ h=\\d+ \\w+ text=\"([^\"]*)\"");
    return std::regex_search(tree, m, title) ? std::string(m[1]) : "";
}

// Opens the library from its carousel entry and waits until held keys repeat (the keys are off
// for a moment before). The entry is found by its title: a key lost on a busy machine only
// costs another press.
void open_library(const Device &d, const std::string &entry_title)
{
    open_menu(d);
    for (int i = 0; i < 40 && menu_title(d) != entry_title; i++) {
        std::string before = menu_title(d);
        d.press(KEY_DOWN);
        d.wait([&] { return menu_title(d) != before; }, 20s);
    }
    ASSERT_EQ(menu_title(d), entry_title) << d.tree();
    size_t before = count_of(d.log(), "m_continua_mode 1");
    d.press(KEY_MENU);
    ASSERT_TRUE(d.wait_log("media_lib_preview mode")) << d.log();
    ASSERT_TRUE(d.wait([&] { return count_of(d.log(), "m_continua_mode 1") > before; })) << d.log();
}

// A short press of an arrow, taken by the screen's key handler.
void tap(const Device &d, int code)
{
    ASSERT_TRUE(d.press(code));
}

// MENU, taken by the screen's key handler.
void menu(const Device &d)
{
    d.press(KEY_MENU, ":key 139");
}

// The last slot the library reported focused.
int focused_slot(const Device &d)
{
    std::string log = d.log();
    size_t at = log.rfind("g_media_list_group_pos: ");
    return at == std::string::npos ? -1 : atoi(log.c_str() + at + strlen("g_media_list_group_pos: "));
}

// The texts of the tree's labels that name files of the list, in tree order.
std::vector<std::string> listed(const std::string &tree, const std::string &prefix)
{
    std::vector<std::string> names;
    std::regex text("text=\"(" + prefix + "[^\"]*)\"");
    for (const auto &line : test_lines(tree)) {
        std::smatch m;
        if (line.find(" shown") != std::string::npos && std::regex_search(line, m, text))
            names.push_back(m[1]);
    }
    return names;
}

// A pixel of the screen (R, G, B): at its centre, or in its upper left quarter, clear of the
// video's marks; {-1} when the picture cannot be read.
std::vector<int> screen_pixel(const Device &d, bool centre)
{
    const auto shot = test_read_png_when_new(d.root() + "/sim/screen.png");
    if (!shot)
        return {-1};
    const TestPicture &pic = *shot;
    int div = centre ? 2 : 4;
    const uint8_t *p = &pic.rgba[(static_cast<size_t>(pic.h / div) * pic.w + pic.w / div) * 4];
    return {p[0], p[1], p[2]};
}

// Which of the delete dialog's two answers show their frame in sim/screen.png: the band just
// inside each button's left edge, on its middle row, in the frame's yellow-green. The dialog's
// panel is centred, half the screen plus 80 wide and half the screen less 80 high; the answers
// are 254 x 91, 16 pixels in from its lower corners and 20 up. {-1, -1} while unreadable.
std::pair<int, int> answers_framed(const Device &d)
{
    const auto shot = test_read_png_when_new(d.root() + "/sim/screen.png");
    if (!shot)
        return {-1, -1};
    const TestPicture &pic = *shot;
    const int pw = pic.w / 2 + 80, ph = pic.h / 2 - 80;
    const int px1 = (pic.w - pw) / 2, py2 = (pic.h - ph) / 2 + ph - 1;
    const int y = py2 - 20 - 91 / 2;
    auto framed = [&](int x) {
        const uint8_t *p = &pic.rgba[(static_cast<size_t>(y) * pic.w + x) * 4];
        return std::abs(p[0] - 0xC6) < 40 && std::abs(p[1] - 0xCE) < 40 && std::abs(p[2] - 0x4E) < 40 ? 1 : 0;
    };
    return {framed(px1 + 16 + 3), framed(px1 + pw - 16 - 254 + 3)};
}

bool near_colour(const std::vector<int> &px, int r, int g, int b)
{
    return px.size() == 3 && std::abs(px[0] - r) < 40 && std::abs(px[1] - g) < 40 && std::abs(px[2] - b) < 40;
}

// The player's elapsed time in seconds: the time label on the row of the one showing the total
// (the player's two time labels share a row, elapsed left of total); -1 while not shown.
int elapsed_seconds(const std::string &tree, const std::string &total)
{
    std::regex time_label("label x=(\\d+) y=(\\d+) .* shown .*text=\"(\\d\\d):(\\d\\d)\"");
    std::vector<std::smatch> found;
    std::string total_y;
    std::vector<std::string> lines = test_lines(tree);
    for (const auto &line : lines) {
        std::smatch m;
        if (std::regex_search(line, m, time_label)) {
            if (m[3].str() + ":" + m[4].str() == total)
                total_y = m[2];
            found.push_back(m);
        }
    }
    int elapsed = -1, left = 1 << 30;
    for (const auto &m : found)
        if (m[2] == total_y && std::stoi(m[1]) < left) {
            left = std::stoi(m[1]);
            elapsed = std::stoi(m[3]) * 60 + std::stoi(m[4]);
        }
    return elapsed;
}

// MENU resumes a video the back end paused after its first packets. A MENU that came before that
// pause paused it instead (or was overridden by it): the next one resumes. True once the elapsed
// time has moved with the play mark hidden, or the video has ended (a short one can end between
// two pictures of the tree on a busy machine).
bool resume(const Device &d, const std::string &total)
{
    const std::string hidden = "hidden src=\"/oem/qox_res/ui_Q/player_icon_play.png\"";
    for (int i = 0; i < 4; i++) {
        size_t ended = count_of(d.log(), "mp4_to_h264 success");
        int before = elapsed_seconds(d.tree(), total);
        menu(d);
        std::string tree;
        bool moved = d.wait(
            [&] {
                tree = d.tree();
                return elapsed_seconds(tree, total) > std::max(before, 0) ||
                       count_of(d.log(), "mp4_to_h264 success") > ended;
            },
            20s);
        if (moved)
            return count_of(d.log(), "mp4_to_h264 success") > ended || tree.find(hidden) != std::string::npos;
    }
    return false;
}

bool shell_has(const Device &d, const std::string &line)
{
    for (const auto &l : test_lines(d.file("/sim/shell.log")))
        if (l == line)
            return true;
    return false;
}

} // namespace

TEST(MediaApp, TwentyFivePhotosScrollInTenSlotsNewestFirstAndLeftDeletesOne)
{
    std::string src = jpeg_of("0x808080");
    Device d("photos", {}, [&](const std::string &root) {
        for (int n = 1; n <= 25; n++)
            put(root, kPhotos, photo_name(n), src);
        put(root, kPhotos, "img_20260101_000099.jpg", src); // prefix in lower case
        put(root, kPhotos, "IMG_20260101_000098.JPG", src); // extension in capitals
    });
    open_library(d, "Photos");
    ASSERT_TRUE(d.wait_tree("text=\"Photos (1/25)\"")) << d.tree();
    std::vector<std::string> names = listed(d.tree(), "IMG_");
    ASSERT_EQ(names.size(), 10u) << d.tree();
    EXPECT_EQ(names.front(), photo_name(25));
    EXPECT_EQ(names.back(), photo_name(16));
    EXPECT_EQ(d.tree().find("img_20260101"), std::string::npos);
    EXPECT_EQ(d.tree().find(".JPG"), std::string::npos);

    // DOWN twelve times: the focus stops on the tenth slot and the names scroll under it.
    for (int i = 0; i < 12; i++)
        tap(d, KEY_DOWN);
    ASSERT_TRUE(d.wait_tree("text=\"Photos (13/25)\"")) << d.tree();
    EXPECT_EQ(focused_slot(d), 9);
    names = listed(d.tree(), "IMG_");
    ASSERT_EQ(names.size(), 10u);
    for (int s = 0; s < 10; s++)
        EXPECT_EQ(names[static_cast<size_t>(s)], photo_name(22 - s)) << "slot " << s; // 4th to 13th newest

    // UP scrolls back until the cursor is on the tenth file, then the focus moves.
    for (int i = 0; i < 3; i++)
        tap(d, KEY_UP);
    ASSERT_TRUE(d.wait_tree("text=\"Photos (10/25)\"")) << d.tree();
    EXPECT_EQ(focused_slot(d), 9);
    EXPECT_EQ(listed(d.tree(), "IMG_").front(), photo_name(25));
    tap(d, KEY_UP);
    ASSERT_TRUE(d.wait_tree("text=\"Photos (9/25)\"")) << d.tree();
    EXPECT_TRUE(d.wait([&] { return focused_slot(d) == 8; })) << d.log();

    // LEFT asks, MENU on the first answer deletes the file under the cursor (the 9th newest).
    tap(d, KEY_LEFT);
    ASSERT_TRUE(d.wait_tree("text=\"Delete this photo?\"")) << d.tree();
    EXPECT_TRUE(d.wait_tree("text=\"" + photo_name(17) + "\""));
    // Only the focused answer is framed, first the deleting one; the frame follows the focus.
    using framing = std::pair<int, int>;
    EXPECT_TRUE(d.wait([&] { return answers_framed(d) == framing{1, 0}; }, 30s)) << "the first answer alone framed";
    tap(d, KEY_RIGHT);
    EXPECT_TRUE(d.wait([&] { return answers_framed(d) == framing{0, 1}; }, 30s)) << "the second answer alone framed";
    tap(d, KEY_LEFT);
    EXPECT_TRUE(d.wait([&] { return answers_framed(d) == framing{1, 0}; }, 30s)) << "the frame back on the first";
    menu(d);
    ASSERT_TRUE(d.wait([&] { return !fs::exists(d.root() + kPhotos + photo_name(17)); })) << d.log();
    EXPECT_TRUE(shell_has(d, "rm '/mnt/ums/Photo/" + photo_name(17) + "'")) << d.file("/sim/shell.log");
    // The list is read again, from the top.
    EXPECT_TRUE(d.wait_tree("text=\"Photos (1/24)\"")) << d.tree();
    EXPECT_EQ(d.tree().find("Delete this photo?"), std::string::npos);
    EXPECT_EQ(fs::directory_iterator(d.root() + kPhotos) == fs::directory_iterator(), false);
    EXPECT_EQ(std::distance(fs::directory_iterator(d.root() + kPhotos), fs::directory_iterator()), 26);

    // A long MENU closes the library and gives the keys back to the carousel.
    ASSERT_TRUE(d.hold(KEY_MENU, 505));
    EXPECT_TRUE(d.wait([&] { return d.tree().find("Photos (") == std::string::npos; })) << d.tree();
    EXPECT_TRUE(d.wait_tree("Zeroing profile.png\" shown") || d.wait_tree("Zeroing profile.png\""));
}

TEST(MediaApp, DeletingRemovesExactlyTheNamedFileWhateverItsNameHolds)
{
    std::string src = jpeg_of("0x808080");
    // Listed newest first: each is deleted from the top of the list in turn.
    const std::vector<std::string> hostile = {
        "IMG_4 it's.jpg",
        "IMG_3$(touch pwned).jpg",
        "IMG_2;rm -f keep.jpg.jpg",
        "IMG_1 keep.jpg",
    };
    // What an unquoted line would delete or create instead.
    const std::vector<std::string> decoys = {"IMG_1", "keep.jpg", "pwned", "IMG_4"};
    // A name near the longest a card holds (255 bytes): longer than 256 bytes as a command line.
    const std::string long_name = "IMG_0" + std::string(236, 'x') + ".jpg";
    Device d("delete", {}, [&](const std::string &root) {
        for (const auto &n : hostile)
            put(root, kPhotos, n, src);
        put(root, kPhotos, long_name, src);
        for (const auto &n : decoys)
            put(root, kPhotos, n, src);
    });
    open_library(d, "Photos");
    ASSERT_TRUE(d.wait_tree("text=\"Photos (1/5)\"")) << d.tree();
    for (size_t i = 0; i < hostile.size(); i++) {
        SCOPED_TRACE(hostile[i]);
        tap(d, KEY_LEFT);
        ASSERT_TRUE(d.wait_tree("text=\"Delete this photo?\"")) << d.tree();
        menu(d);
        ASSERT_TRUE(d.wait([&] { return !fs::exists(d.root() + kPhotos + hostile[i]); })) << d.log();
        ASSERT_TRUE(d.wait_tree("text=\"Photos (1/" + std::to_string(4 - i) + ")\"")) << d.tree();
        for (const auto &n : decoys)
            EXPECT_TRUE(fs::exists(d.root() + kPhotos + n)) << n;
        EXPECT_FALSE(fs::exists(d.root() + "/pwned"));
    }
    EXPECT_TRUE(shell_has(d, "rm '/mnt/ums/Photo/IMG_4 it'\\''s.jpg'")) << d.file("/sim/shell.log");

    // A card that refuses the delete (read-only): the photo stays listed and the user is told.
    test_write_file(d.root() + "/sim/shell.rules", "rm *\t1\n");
    tap(d, KEY_LEFT);
    ASSERT_TRUE(d.wait_tree("text=\"Delete this photo?\"")) << d.tree();
    menu(d);
    ASSERT_TRUE(d.wait_log("not deleted: status")) << d.log();
    EXPECT_TRUE(d.wait_tree("text=\"Failed\\n" + long_name + "\"")) << d.tree();
    EXPECT_TRUE(fs::exists(d.root() + kPhotos + long_name));
    EXPECT_TRUE(d.wait_tree("text=\"Photos (1/1)\"")) << d.tree();
    ASSERT_TRUE(d.wait([&] { return d.tree().find("text=\"Failed") == std::string::npos; }, 30s)) << d.tree();

    // The long name is deleted as any other.
    test_write_file(d.root() + "/sim/shell.rules", "");
    tap(d, KEY_LEFT);
    ASSERT_TRUE(d.wait_tree("text=\"Delete this photo?\"")) << d.tree();
    menu(d);
    ASSERT_TRUE(d.wait([&] { return !fs::exists(d.root() + kPhotos + long_name); })) << d.log();
    EXPECT_EQ(d.log().find("does not fit"), std::string::npos);

    // The last listed photo deleted leaves an empty library open.
    ASSERT_TRUE(d.hold(KEY_MENU, 505));
    ASSERT_TRUE(d.wait([&] { return d.tree().find("Photos (") == std::string::npos; }));
    size_t before = count_of(d.log(), "media_lib_preview mode");
    menu(d);
    ASSERT_TRUE(d.wait([&] { return count_of(d.log(), "media_lib_preview mode") > before; }));
    EXPECT_TRUE(d.wait_tree("text=\"Photos (0)\"")) << d.tree();
}

TEST(MediaApp, PlayerShowsPhotosStepsAndClampsAndCloseOnABrokenOne)
{
    Device d("photo_player", {}, [&](const std::string &root) {
        put(root, kPhotos, photo_name(3), jpeg_of("0xE02020"));
        put(root, kPhotos, photo_name(2), jpeg_of("0x20E020"));
        test_write_file(root + kPhotos + photo_name(1), "not a JPEG at all");
    });
    open_library(d, "Photos");
    ASSERT_TRUE(d.wait_tree("text=\"Photos (1/3)\"")) << d.tree();
    menu(d);
    ASSERT_TRUE(d.wait_tree("src=\"/mnt/ums/Photo/" + photo_name(3) + "\"")) << d.tree();
    EXPECT_TRUE(d.wait([&] { return near_colour(screen_pixel(d, true), 0xE0, 0x20, 0x20); }));

    // UP on the first photo changes nothing; DOWN steps to the next one.
    tap(d, KEY_UP);
    tap(d, KEY_DOWN);
    ASSERT_TRUE(d.wait_tree("src=\"/mnt/ums/Photo/" + photo_name(2) + "\"")) << d.tree();
    EXPECT_TRUE(d.wait_tree("text=\"" + photo_name(2) + "\""));
    EXPECT_TRUE(d.wait([&] { return near_colour(screen_pixel(d, true), 0x20, 0xE0, 0x20); }));
    EXPECT_EQ(count_of(d.log(), "fileName:"), 1u) << "UP on the first photo loaded something";

    // DOWN onto the broken one: string 171 with its name, and the player closes.
    tap(d, KEY_DOWN);
    // (the tree writes the line break as \n)
    ASSERT_TRUE(d.wait_tree("text=\"Cannot open the file\\n" + photo_name(1) + "\"")) << d.tree();
    EXPECT_TRUE(d.wait([&] { return d.tree().find("src=\"/mnt/ums/Photo/") == std::string::npos; })) << d.tree();
    EXPECT_TRUE(d.wait_log("player_start_state:1"));
    EXPECT_TRUE(d.wait_tree("text=\"Photos (")) << d.tree();

    // Opening the broken one from the list builds no player.
    ASSERT_TRUE(d.wait([&] { return d.tree().find("Cannot open the file") == std::string::npos; }, 30s));
    tap(d, KEY_DOWN);
    tap(d, KEY_DOWN);
    ASSERT_TRUE(d.wait_tree("text=\"Photos (3/3)\"")) << d.tree();
    size_t before = count_of(d.log(), "phtotPath:");
    menu(d);
    ASSERT_TRUE(d.wait([&] { return count_of(d.log(), "phtotPath:") > before; }));
    EXPECT_TRUE(d.wait_tree("Cannot open the file")) << d.tree();
    EXPECT_EQ(d.tree().find("src=\"/mnt/ums/Photo/"), std::string::npos);
}

namespace {

// The time of day in ms of the first log line at or after from that holds what; -1 when none.
long log_ms(const std::string &log, const std::string &what, size_t from = 0)
{
    size_t at = log.find(what, from);
    if (at == std::string::npos)
        return -1;
    size_t line = log.rfind('\n', at);
    line = line == std::string::npos ? 0 : line + 1;
    int h = 0, m = 0, sec = 0, ms = 0;
    if (sscanf(log.c_str() + line, "%d:%d:%d.%d", &h, &m, &sec, &ms) != 4)
        return -1;
    return ((h * 60L + m) * 60 + sec) * 1000 + ms;
}

} // namespace

// Hostile photos on the card, each opened from the list: a 2047 x 2047 progressive JPEG of
// 100,000 tiny scans (unbounded, its decode held the screen for minutes), an empty file, text.
// Each is refused with the toast and its name within a moment of the key, the library answers
// the keys after it, and the files stay as they are.
TEST(MediaApp, HostilePhotosAreRefusedAtOnceWithTheToast)
{
    const std::string bomb = test_jpeg_scan_bomb(2047, 100000);
    ASSERT_FALSE(bomb.empty());
    const std::vector<std::pair<std::string, std::string>> photos = {
        {photo_name(3), bomb}, {photo_name(2), ""}, {photo_name(1), "not a JPEG at all"}};
    Device d("hostile_photos", {}, [&](const std::string &root) {
        fs::create_directories(root + kPhotos);
        for (const auto &[name, bytes] : photos)
            test_write_file(root + kPhotos + name, bytes);
    });
    open_library(d, "Photos");
    ASSERT_TRUE(d.wait_tree("text=\"Photos (1/3)\"")) << d.tree();
    for (size_t i = 0; i < photos.size(); i++) {
        SCOPED_TRACE(photos[i].first);
        if (i > 0) {
            tap(d, KEY_DOWN);
            ASSERT_TRUE(d.wait_tree("text=\"Photos (" + std::to_string(i + 1) + "/3)\"")) << d.tree();
        }
        size_t from = d.log().size();
        menu(d);
        ASSERT_TRUE(d.wait_tree("text=\"Cannot open the file\\n" + photos[i].first + "\"")) << d.tree();
        const std::string log = d.log();
        long opened = log_ms(log, "phtotPath:", from), shown = log_ms(log, "/mnt/ums/Photo/" + photos[i].first + " refused", from);
        ASSERT_GE(opened, 0) << log.substr(from);
        ASSERT_GE(shown, 0) << log.substr(from);
        // The picture refused: typically within a few hundred ms on a loaded machine; without the
        // scan limit the bomb held the screen for minutes.
        EXPECT_LT((shown - opened + 86400000) % 86400000, 5000) << log.substr(from);
        EXPECT_EQ(d.tree().find("src=\"/mnt/ums/Photo/"), std::string::npos) << d.tree();
        ASSERT_TRUE(d.wait([&] { return d.tree().find("Cannot open the file") == std::string::npos; }, 30s));
        EXPECT_EQ(test_read_file(d.root() + kPhotos + photos[i].first), photos[i].second);
    }
    EXPECT_NE(d.log().find("refused while decoding: more than"), std::string::npos);
}

TEST(MediaApp, VideosPlayWithTheirTimesPauseOnMenuAndReturnToTheList)
{
    std::string clip =
        mp4_of("blue_4s.mp4", "-f lavfi -i color=c=0x2080F0:s=640x480:r=25 -t 4 -c:v libx264 -pix_fmt yuv420p");
    std::string long_clip =
        mp4_of("long_125s.mp4", "-f lavfi -i color=c=0x2080F0:s=64x48:r=25 -t 125 -c:v libx264 -pix_fmt yuv420p");
    Device d("video_player", {}, [&](const std::string &root) {
        put(root, kVideos, "VID_20260101_000002.mp4", clip);
        put(root, kVideos, "VID_20260101_000001.mp4", long_clip);
    });
    open_library(d, "Videos");
    ASSERT_TRUE(d.wait_tree("text=\"Videos (1/2)\"")) << d.tree();

    // The 4 s clip: its total, its colour through the view, the play mark until MENU resumes.
    menu(d);
    ASSERT_TRUE(d.wait_tree("text=\"00:04\"")) << d.tree();
    EXPECT_TRUE(d.wait_tree("shown src=\"/oem/qox_res/ui_Q/player_icon_play.png\"")) << d.tree();
    EXPECT_TRUE(d.wait([&] { return near_colour(screen_pixel(d, false), 0x20, 0x80, 0xF0); }, 30s))
        << d.tree();
    ASSERT_TRUE(d.wait([&] { return d.log().find("Video duration: 4 S") != std::string::npos; }));
    EXPECT_TRUE(resume(d, "00:04")) << d.tree();
    // It ends by itself and the list comes back with the cursor on the clip.
    ASSERT_TRUE(d.wait_log("mp4_to_h264 success", 60s)) << d.log();
    ASSERT_TRUE(d.wait_log("set_media_list_pos 0")) << d.log();
    EXPECT_TRUE(d.wait([&] { return d.tree().find("00:04") == std::string::npos; })) << d.tree();
    EXPECT_TRUE(d.wait_tree("text=\"Videos (")) << d.tree();

    // The 125 s clip shows 02:05; MENU held stops it, and the player goes after the worker ended.
    tap(d, KEY_DOWN);
    ASSERT_TRUE(d.wait_tree("text=\"Videos (2/2)\"")) << d.tree();
    menu(d);
    ASSERT_TRUE(d.wait_tree("text=\"02:05\"")) << d.tree();
    ASSERT_TRUE(resume(d, "02:05")) << d.tree();
    size_t ended = count_of(d.log(), "mp4_to_h264 success");
    ASSERT_TRUE(d.hold(KEY_MENU, 505));
    ASSERT_TRUE(d.wait_log("set_media_list_pos 1")) << d.log();
    std::string log = d.log();
    EXPECT_EQ(count_of(log, "mp4_to_h264 success"), ended + 1);
    EXPECT_LT(log.rfind("mp4_to_h264 success"), log.rfind("player_start_state:1")) << "screen removed first";
    EXPECT_TRUE(d.wait([&] { return d.tree().find("02:05") == std::string::npos; })) << d.tree();
    EXPECT_TRUE(d.wait_tree("text=\"Videos (2/2)\"")) << d.tree();

    // Closing the library brings the live picture back.
    size_t vo_before = count_of(d.log(), "vo_state 1");
    ASSERT_TRUE(d.hold(KEY_MENU, 505));
    EXPECT_TRUE(d.wait([&] { return count_of(d.log(), "vo_state 1") > vo_before; })) << d.log();
}

TEST(MediaApp, WithTheStreamRunningAVideoIsRefused)
{
    // The stream binds 8554: in a network namespace of this test's own.
    ASSERT_EQ(test_private_net(), "");
    setenv("VR_NET_SERVICES", "1", 1);
    std::string clip =
        mp4_of("blue_4s.mp4", "-f lavfi -i color=c=0x2080F0:s=640x480:r=25 -t 4 -c:v libx264 -pix_fmt yuv420p");
    Device d("video_stream", {}, [&](const std::string &root) { put(root, kVideos, "VID_20260101_000001.mp4", clip); });
    open_library(d, "Videos");
    ASSERT_TRUE(d.wait_tree("text=\"Videos (1/1)\"")) << d.tree();
    menu(d);
    EXPECT_TRUE(d.wait_tree("Turn Wi-Fi and video output off to play")) << d.tree();
    EXPECT_TRUE(d.wait_log(":get_rtsp_stop_state() 0!!!")) << d.log();
    EXPECT_EQ(d.log().find("videoPath:"), std::string::npos);
}

namespace {

// The label line of the tree whose text is the name (as the tree writes it), "" when none.
std::string label_of_name(const std::string &tree, const std::string &name)
{
    for (const auto &line : test_lines(tree))
        if (line.find(" shown") != std::string::npos && line.find("text=\"" + name + "\"") != std::string::npos)
            return line;
    return "";
}

int field_of(const std::string &line, const std::string &key)
{
    std::smatch m;
    return std::regex_search(line, m, std::regex(" " + key + "=(\\d+)")) ? std::stoi(m[1]) : -1;
}

} // namespace

// A card's names as the library shows them: one wider than its row ends with dots within it, a
// letter no face has takes the width of the replacement sign instead of none, and a name with a
// line break is refused for deletion with a log line of the program's own.
TEST(MediaApp, CardNamesStayWithinTheirRowsAndTheLog)
{
    std::string src = jpeg_of("0x808080");
    const std::string brk = "IMG_9\n12:00:00.000 <6> [x][y:1]:F.jpg";
    const std::string wide = "IMG_8" + std::string(231, 'W') + ".jpg";
    const std::string letter = "IMG_7\xf0\x9f\x98\x80" "four.jpg", plain = "IMG_7four.jpg";
    ASSERT_EQ(wide.size(), 240u);
    Device d("card_names", {}, [&](const std::string &root) {
        for (const auto &n : {brk, wide, letter, plain})
            put(root, kPhotos, n, src);
    });
    open_library(d, "Photos");
    ASSERT_TRUE(d.wait_tree("text=\"Photos (1/4)\"")) << d.tree();
    std::string tree;
    ASSERT_TRUE(d.wait([&] {
        tree = d.tree();
        return !label_of_name(tree, wide).empty() && !label_of_name(tree, letter).empty() &&
               !label_of_name(tree, plain).empty();
    })) << d.tree();
    const std::string w = label_of_name(tree, wide);
    EXPECT_LE(field_of(w, "text_w"), field_of(w, "w")) << w;
    EXPECT_GT(field_of(label_of_name(tree, letter), "text_w"), field_of(label_of_name(tree, plain), "text_w") + 8)
        << label_of_name(tree, letter) << "\n" << label_of_name(tree, plain);

    // The first row is the name with the line break: its deletion is refused, the file stays.
    tap(d, KEY_LEFT);
    ASSERT_TRUE(d.wait_tree("text=\"Delete this photo?\"")) << d.tree();
    menu(d);
    ASSERT_TRUE(d.wait_log("media_list_del: name refused")) << d.log();
    EXPECT_TRUE(fs::exists(d.root() + kPhotos + brk));
    std::string log = d.log();
    EXPECT_EQ(test_log_foreign_lines(log, "12:00:00.000 <6> [x][y:1]:F"), std::vector<std::string>{}) << log;
}

// Videos past a bound, as a computer could leave them: a file of a few KB whose tables declare 40
// million pictures (FFmpeg would build a gigabyte of index for it) and one whose pictures are
// larger than the decoder takes. Each is refused from its boxes with the library's toast, at
// once, and stays on the card as it was.
TEST(MediaApp, HostileVideosAreRefusedAtOnceWithTheToast)
{
    const std::string small = mp4_of("small_clip.mp4", "-f lavfi -i testsrc=size=64x48:rate=25:d=0.2 -c:v libx264 "
                                                        "-bf 0 -pix_fmt yuv420p");
    const std::string large = mp4_of("larger_than_the_decoder.mp4", "-f lavfi -i testsrc=size=2048x1536:rate=25:d=0.04 "
                                                                    "-c:v libx264 -pix_fmt yuv420p");
    ASSERT_FALSE(small.empty() || large.empty());
    const std::string bomb = mp4_sample_bomb(test_read_file(small), 40000000);
    ASSERT_FALSE(bomb.empty());
    const std::vector<std::pair<std::string, std::string>> videos = {
        {"VID_20260101_000002.mp4", bomb}, {"VID_20260101_000001.mp4", test_read_file(large)}};
    Device d("hostile_videos", {}, [&](const std::string &root) {
        for (const auto &[name, bytes] : videos)
            test_write_file(root + kVideos + name, bytes);
    });
    open_library(d, "Videos");
    ASSERT_TRUE(d.wait_tree("text=\"Videos (1/2)\"")) << d.tree();
    for (size_t i = 0; i < videos.size(); i++) {
        SCOPED_TRACE(videos[i].first);
        if (i > 0) {
            tap(d, KEY_DOWN);
            ASSERT_TRUE(d.wait_tree("text=\"Videos (" + std::to_string(i + 1) + "/2)\"")) << d.tree();
        }
        size_t from = d.log().size();
        menu(d);
        ASSERT_TRUE(d.wait_tree("text=\"Cannot open the file\\n" + videos[i].first + "\"")) << d.tree();
        const std::string log = d.log();
        long opened = log_ms(log, "videoPath:", from);
        long refused = log_ms(log, videos[i].first + " refused before it was opened", from);
        ASSERT_GE(opened, 0) << log.substr(from);
        ASSERT_GE(refused, 0) << log.substr(from);
        // Refused from its boxes: a few milliseconds; without the bounds the 40 million pictures
        // held the screen for a quarter of a minute.
        EXPECT_LT((refused - opened + 86400000) % 86400000, 5000) << log.substr(from);
        EXPECT_EQ(log.find("Video duration:", from), std::string::npos) << "the demuxer was never asked";
        ASSERT_TRUE(d.wait([&] { return d.tree().find("Cannot open the file") == std::string::npos; }, 30s));
        EXPECT_EQ(test_read_file(d.root() + kVideos + videos[i].first), videos[i].second);
    }
}

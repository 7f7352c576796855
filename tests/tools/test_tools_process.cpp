// The built tools as processes on the host display: what they print, every frame they show
// (kept through VR_TOOL_FRAME_DIR), their pace, their stop and their exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "bmp_fixture.h"
#include "support/test_process.h"
#include "support/test_root.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A device root of its own for one run of a tool.
struct ToolRoot {
    // Absolute path of the folder that acts as the device's root; pictures, kept frames and
    // captured output all lie beneath it.
    std::string dir;
    ToolRoot()
    {
        dir = test_temp_dir("vr_tools_test");
        fs::create_directories(dir + "/sim");
        fs::create_directories(dir + "/frames");
    }
    // The tests declare their ToolRoot before their TestProcess, so the process object is
    // destroyed first and the folder is removed after it. Keep that order.
    ~ToolRoot() { fs::remove_all(dir); }
    std::string frames() const { return dir + "/frames"; }
    std::vector<std::string> env() const { return {"VR_ROOT=" + dir, "VR_TOOL_FRAME_DIR=" + frames(), "VR_WINDOW"}; }
};

struct Pam {
    int width = 0, height = 0;
    // Raw pixels, four bytes each in the order red, green, blue, alpha, top row first and without
    // padding between rows.
    std::string rgba;
    // red, green, blue, alpha of one pixel as a display word
    uint32_t at(int x, int y) const
    {
        // In a frame 1440 wide, pixel (717, 538) starts at byte (538 * 1440 + 717) * 4 = 3101748.
        // There is no bounds check, so callers compare width and height first.
        const auto *p = reinterpret_cast<const uint8_t *>(rgba.data()) + (static_cast<size_t>(y) * width + x) * 4;
        return bmp_word(p[3], p[0], p[1], p[2]);
    }
};

// Splits the file at the end of its text header: the sizes are parsed from the part before, and
// the rest is kept as pixels.
Pam read_pam(const std::string &path)
{
    std::string all = test_read_file(path);
    Pam pam;
    size_t end = all.find("ENDHDR\n");
    // Without a complete header the result keeps its size of 0x0, so the callers' size checks
    // fail.
    if (end == std::string::npos)
        return pam;
    std::string head = all.substr(0, end);
    sscanf(head.c_str() + head.find("WIDTH"), "WIDTH %d", &pam.width);
    sscanf(head.c_str() + head.find("HEIGHT"), "HEIGHT %d", &pam.height);
    // Seven is the length of the ENDHDR line including its newline; the pixels begin right behind
    // it.
    pam.rgba = all.substr(end + 7);
    return pam;
}

std::string frame_path(const ToolRoot &root, int n)
{
    char name[32];
    // Frames are numbered from 0 and padded to six digits: the fourth one is frame_000003.pam.
    snprintf(name, sizeof name, "/frame_%06d.pam", n);
    return root.frames() + name;
}

// Shown times (microseconds) of the frames kept so far.
std::vector<long long> frame_times(const ToolRoot &root)
{
    std::vector<long long> times;
    for (const auto &line : test_lines(test_read_file(root.frames() + "/frames.log"))) {
        int n = 0;
        long long t = 0;
        // The log may be read while the tool is still adding to it, so a line that does not yet
        // hold both numbers is skipped.
        if (sscanf(line.c_str(), "%d %lld", &n, &t) == 2)
            times.push_back(t);
    }
    return times;
}

bool wait_frames(const ToolRoot &root, size_t count, std::chrono::milliseconds timeout)
{
    // The steady clock keeps the time limit right even if the system time is changed during the
    // wait.
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        // Returns once at least this many frames are logged. The tool keeps running, so more may
        // follow before it is stopped, and callers must not expect an exact number.
        if (frame_times(root).size() >= count)
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

bool has_line(const std::vector<std::string> &lines, const std::string &line)
{
    // Matches whole lines only; a line with extra text before or after does not count.
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

int count_prefix(const std::vector<std::string> &lines, const std::string &prefix)
{
    // rfind with position 0 can match only at the start of the line, which makes it a prefix test.
    return static_cast<int>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string &l) { return l.rfind(prefix, 0) == 0; }));
}

// The slideshow's pictures: a 4x2 24-bit bottom-up, a 3x3 32-bit top-down, an upper-case name.
struct Picture {
    const char *name;
    // A negative height means the top row is stored first, as in the file format.
    int width, height, bpp;
    // The blue value of every pixel in this picture, which tells the pictures apart on the screen.
    uint8_t tag;
};
// File sizes follow from these: 54 + 2 * 12 = 78, 54 + 3 * 12 = 90 and 54 + 16 = 70 bytes. The
// listing check in the first test repeats these numbers, so change both together.
const Picture kPictures[] = {
    {"a.bmp", 4, 2, 24, 1},
    {"b.bmp", 3, -3, 32, 2},
    {"C.BMP", 5, 1, 24, 3},
};

std::string picture_dir(const ToolRoot &root)
{
    std::string dir = root.dir + "/pics";
    // This folder, named like a picture, and the e.bmp.txt file below are decoys. The tool must
    // still report three files.
    fs::create_directories(dir + "/x.bmp");
    for (const auto &p : kPictures)
        test_write_file(dir + "/" + p.name,
                        bmp_file(p.width, p.height, static_cast<uint16_t>(p.bpp), bmp_coords(p.tag, 0x90)));
    test_write_file(dir + "/e.bmp.txt", bmp_file(2, 2, 24, bmp_coords(9)));
    return dir;
}

// The whole screen as the slideshow must show the picture: centred, the odd pixel right and
// bottom, black (all four bytes 0) around it.
void expect_centred(const Pam &pam, const Picture &p)
{
    // A fatal check in a helper leaves only the helper, not the test that called it. Here it keeps
    // the pixel loops from indexing a frame of another size.
    ASSERT_EQ(pam.width, 1024);
    ASSERT_EQ(pam.height, 768);
    const int rows = p.height < 0 ? -p.height : p.height;
    // Integer division puts the odd pixel on the right and at the bottom: a width of 5 gives x0 =
    // 509, with 509 black columns on the left and 510 on the right.
    const int x0 = (1024 - p.width) / 2, y0 = (768 - rows) / 2;
    // The 0x90 written by picture_dir survives only in the 32-bit picture; 24-bit ones become
    // opaque.
    const uint8_t alpha = p.bpp == 32 ? 0x90 : 0xFF;
    for (int y = 0; y < 768; y++)
        for (int x = 0; x < 1024; x++) {
            bool inside = x >= x0 && x < x0 + p.width && y >= y0 && y < y0 + rows;
            uint32_t want = inside ? bmp_word(alpha, static_cast<uint8_t>(x - x0), static_cast<uint8_t>(y - y0), p.tag) : 0u;
            ASSERT_EQ(pam.at(x, y), want) << p.name << " at " << x << "," << y;
        }
}

} // namespace

TEST(SlideshowProcess, ShowsEachPictureCentredAndStopsOnSigterm)
{
    ToolRoot root;
    std::string dir = picture_dir(root);
    TestProcess p;
    ASSERT_TRUE(p.start({test_bin("bmp_slideshow"), dir, "1"}, root.env(), root.dir + "/out.txt"));
    // Four frames are one full round of three pictures plus the first one again, which the wrap
    // check below needs.
    ASSERT_TRUE(wait_frames(root, 4, 60s)) << test_read_file(root.dir + "/out.txt");
    kill(p.pid, SIGTERM);
    int status = p.wait_for(60s);
    std::string out = test_read_file(root.dir + "/out.txt");
    // The signal must be caught and lead to a normal exit; a process killed by it would fail here.
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    auto lines = test_lines(out);

    for (const std::string &line : std::vector<std::string>{
             "BMP Slideshow Display", "Directory: " + dir, "Screen resolution: 1024x768",
          "Starting BMP slideshow from: " + dir, "Display duration: 1 seconds per image", "Press Ctrl+C to stop",
          "Found 3 BMP files in " + dir, "  [1] a.bmp (size: 78 bytes)", "  [2] b.bmp (size: 90 bytes)",
          "  [3] C.BMP (size: 70 bytes)", "Successfully displayed first image",
          "Next image in 1 seconds... (Press Ctrl+C to stop)", "Received signal 15, stopping slideshow...",
          "Slideshow stopped", "Program exited successfully"}) {
        if (line.rfind("  [", 0) == 0) {
            // directory order decides the numbers; the name and size must be listed once
            std::string tail = line.substr(line.find(']'));
            EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                    [&](const std::string &l) { return l.find(tail) != std::string::npos; }),
                      1)
                << tail << "\n" << out;
        } else {
            EXPECT_TRUE(has_line(lines, line)) << line << "\n" << out;
        }
    }
    EXPECT_TRUE(has_line(lines, "BMP: 4x2, Screen: 1024x768"));
    EXPECT_TRUE(has_line(lines, "BMP: 3x3, Screen: 1024x768"));
    // Searching from the front finds the first occurrence of each line, so this compares their
    // order in the output.
    EXPECT_LT(std::find(lines.begin(), lines.end(), "Slideshow stopped"),
              std::find(lines.begin(), lines.end(), "Program exited successfully"));

    // Frame n shows the picture named by the n-th "=== Displaying" line, in list order and round.
    std::vector<std::string> shown;
    // In a line such as "=== Displaying 1/3: a.bmp ===" the name begins two characters after the
    // position of the colon, and the last four characters are the space and the closing signs.
    for (const auto &l : lines)
        if (l.rfind("=== Displaying ", 0) == 0)
            shown.push_back(l.substr(l.find(": ") + 2, l.size() - l.find(": ") - 2 - 4));
    size_t frames = frame_times(root).size();
    // The name is printed before its frame is kept, so a stop between the two can leave one more
    // name than frames, never the other way round.
    ASSERT_GE(shown.size(), frames);
    ASSERT_GE(frames, 4u);
    EXPECT_EQ(shown[3], shown[0]) << "the list starts again after the last picture";
    EXPECT_TRUE(has_line(lines, "=== Displaying 1/3: " + shown[0] + " ==="));
    for (size_t i = 0; i < frames; i++) {
        const Picture *pic = nullptr;
        // Finds the picture by name, because the directory order, and so the playing order, is not
        // fixed. The pointer stays null for a name that is not in the table.
        for (const auto &k : kPictures)
            if (shown[i] == k.name)
                pic = &k;
        ASSERT_NE(pic, nullptr) << shown[i];
        expect_centred(read_pam(frame_path(root, static_cast<int>(i))), *pic);
    }
    // each picture stays about the display time
    auto times = frame_times(root);
    // Times are in microseconds; 950000 allows 50 ms less than the one second asked for. There is
    // no upper limit, so a slow host does not fail the test.
    for (size_t i = 1; i < times.size(); i++)
        EXPECT_GE(times[i] - times[i - 1], 950000) << i;

    // the host's screen picture is the slideshow's display size
    std::string png = test_read_file(root.dir + "/sim/screen.png");
    // A PNG has its 8-byte signature, then the length and type of the first chunk, then the width
    // at byte 16 and the height at byte 20, so 24 bytes are enough for both.
    ASSERT_GE(png.size(), 24u);
    // Reads four bytes, highest first. The cast to uint8_t comes before the shift because char may
    // be signed, and a byte of 0x80 or more would otherwise spread ones into the higher bits.
    auto be32 = [&](size_t o) {
        return static_cast<uint32_t>(static_cast<uint8_t>(png[o])) << 24 | static_cast<uint8_t>(png[o + 1]) << 16 |
               static_cast<uint8_t>(png[o + 2]) << 8 | static_cast<uint8_t>(png[o + 3]);
    };
    EXPECT_EQ(be32(16), 1024u);
    EXPECT_EQ(be32(20), 768u);
}

TEST(SlideshowProcess, QuietBuildLeavesOutTheCountdown)
{
    ToolRoot root;
    std::string dir = picture_dir(root);
    TestProcess p;
    ASSERT_TRUE(p.start({test_bin("bmp_slideshow_quiet"), dir, "1"}, root.env(), root.dir + "/out.txt"));
    // Two frames mean that at least one wait between pictures has passed, which is when a
    // countdown would have been printed.
    ASSERT_TRUE(wait_frames(root, 2, 60s));
    // The other tests stop with SIGTERM; this one uses SIGINT, the signal of Ctrl+C, and expects
    // the same orderly end.
    kill(p.pid, SIGINT);
    int status = p.wait_for(60s);
    auto lines = test_lines(test_read_file(root.dir + "/out.txt"));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(count_prefix(lines, "Next image in"), 0);
    // Guards the check above: no countdown must not simply mean that nothing was shown.
    EXPECT_GE(count_prefix(lines, "=== Displaying "), 2);
    EXPECT_TRUE(has_line(lines, "Received signal 2, stopping slideshow..."));
    EXPECT_TRUE(has_line(lines, "Slideshow stopped"));
    EXPECT_TRUE(has_line(lines, "Program exited successfully"));
}

TEST(SlideshowProcess, NothingToShowEndsAtOnce)
{
    const struct {
        const char *what;
        const char *sub; // folder given, relative to the root
        // Whether the folder is created; false leaves the path missing.
        bool make;
        const char *scan_line;
    } cases[] = {
        {"missing folder", "/missing", false, "ERROR: Cannot open directory: "},
        {"no picture", "/empty", true, "No BMP files found in: "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ToolRoot root;
        std::string dir = root.dir + c.sub;
        // Writing the text file also brings its folder into being, so the scan finds a folder with
        // an entry but no picture.
        if (c.make)
            test_write_file(dir + "/notes.txt", "x");
        TestProcess p;
        // No display time is passed, unlike in the other slideshow runs, so the default of one
        // second is checked as well.
        p.start({test_bin("bmp_slideshow"), dir}, root.env(), root.dir + "/out.txt");
        int status = p.wait_for(60s);
        auto lines = test_lines(test_read_file(root.dir + "/out.txt"));
        ASSERT_TRUE(WIFEXITED(status));
        // Having nothing to show is a normal end with status 0; only the printed lines tell the
        // reason.
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_TRUE(has_line(lines, std::string(c.scan_line) + dir));
        EXPECT_TRUE(has_line(lines, "Display duration: 1 seconds per image")) << "one second by default";
        EXPECT_TRUE(has_line(lines, "No BMP files to display"));
        EXPECT_TRUE(has_line(lines, "Program exited successfully"));
        EXPECT_TRUE(frame_times(root).empty());
    }
}

TEST(SlideshowProcess, AFirstPictureThatFailsEndsTheRun)
{
    ToolRoot root;
    std::string dir = root.dir + "/pics";
    // The full file would be 54 + 4 * 12 = 102 bytes. Cut at 70, its headers are intact and the
    // listing accepts it, but only 16 of 48 pixel bytes remain, so it fails when it is shown.
    test_write_file(dir + "/cut.bmp", bmp_file(4, 4, 24, bmp_coords(1)).substr(0, 70));
    TestProcess p;
    p.start({test_bin("bmp_slideshow"), dir, "0"}, root.env(), root.dir + "/out.txt");
    int status = p.wait_for(60s);
    std::string out = test_read_file(root.dir + "/out.txt");
    ASSERT_TRUE(WIFEXITED(status)) << out;
    // Even this failure ends with status 0, so a caller cannot learn of it from the exit status.
    EXPECT_EQ(WEXITSTATUS(status), 0);
    auto lines = test_lines(out);
    EXPECT_TRUE(has_line(lines, "Failed to display first image")) << out;
    EXPECT_TRUE(has_line(lines, "Program exited successfully"));
    EXPECT_TRUE(frame_times(root).empty());
}

namespace {

// Frames whose sorted order differs from their numeric order; each 5x3, told apart by blue.
const struct {
    // In byte order the dot comes before the digit 0, so frame_1.bmp sorts first, then
    // frame_10.bmp, then frame_2.bmp.
    const char *name;
    uint8_t tag;
} kFrames[] = {{"frame_2.bmp", 2}, {"frame_10.bmp", 10}, {"frame_1.bmp", 1}};

std::string anim_dir(const ToolRoot &root)
{
    std::string dir = root.dir + "/anim";
    for (const auto &f : kFrames)
        test_write_file(dir + "/" + f.name, bmp_file(5, 3, 24, bmp_coords(f.tag)));
    // This player takes the lower-case extension only, unlike the slideshow. The tag 99 would give
    // the frame away if it were played.
    test_write_file(dir + "/UPPER.BMP", bmp_file(5, 3, 24, bmp_coords(99)));
    return "/anim/"; // the tool takes a device path, under its root
}

} // namespace

TEST(AnimProcess, PlaysFramesInNameOrderTurnedAndOpaque)
{
    ToolRoot root;
    std::string dir = anim_dir(root);
    TestProcess p;
    ASSERT_TRUE(p.start({test_bin("bmp_anim"), dir}, root.env(), root.dir + "/out.txt"));
    ASSERT_TRUE(wait_frames(root, 4, 60s)) << test_read_file(root.dir + "/out.txt");
    kill(p.pid, SIGTERM);
    p.wait_for(60s);
    auto lines = test_lines(test_read_file(root.dir + "/out.txt"));
    // The total is 3 and not 4, because UPPER.BMP is left out.
    EXPECT_TRUE(has_line(lines, "path:" + dir + "-->total:3"));

    // The expected tags in name order; the fourth frame is the first picture again, since the
    // animation loops.
    const uint8_t order[] = {1, 10, 2, 1};
    for (int n = 0; n < 4; n++) {
        SCOPED_TRACE(n);
        Pam pam = read_pam(frame_path(root, n));
        ASSERT_EQ(pam.width, 1440);
        ASSERT_EQ(pam.height, 1080);
        // x0 = (1440 - 5) / 2 = 717, y0 = (1080 - 3) / 2 = 538; turned by 180 degrees
        for (int y = 0; y < 1080; y++)
            for (int x = 0; x < 1440; x++) {
                bool inside = x >= 717 && x < 722 && y >= 538 && y < 541;
                // Turned by half, the corner at (717, 538) shows the picture's last column and
                // row, 4 and 2, while (721, 540) shows column 0, row 0. The files are 24-bit, so
                // the alpha is 0xFF.
                uint32_t want = inside ? bmp_word(0xFF, static_cast<uint8_t>(4 - (x - 717)),
                                                  static_cast<uint8_t>(2 - (y - 538)), order[n])
                                       : 0u;
                ASSERT_EQ(pam.at(x, y), want) << x << "," << y;
            }
    }
}

TEST(AnimProcess, OneFrameEvery83Milliseconds)
{
    ToolRoot root;
    std::string dir = anim_dir(root);
    TestProcess p;
    // a small screen keeps the kept frames cheap, so the pace is the tool's own
    auto env = root.env();
    env.push_back("VR_SCREEN_SIZE=64x48");
    ASSERT_TRUE(p.start({test_bin("bmp_anim"), dir}, env, root.dir + "/out.txt"));
    // Thirteen frames give at least twelve gaps to judge the pace by.
    ASSERT_TRUE(wait_frames(root, 13, 60s));
    // SIGKILL cannot be caught, so the tool stops without any closing work; neither its output nor
    // its exit status is checked here.
    kill(p.pid, SIGKILL);
    p.wait_for(60s);
    auto times = frame_times(root);
    std::vector<long long> gaps;
    for (size_t i = 1; i < times.size(); i++)
        gaps.push_back(times[i] - times[i - 1]);
    // The lower limit holds for each gap: 83 ms is 83000 microseconds.
    for (long long g : gaps)
        EXPECT_GE(g, 83000) << "a frame never leaves before its 83 ms";
    // After sorting, the middle gap is the median, so a few long pauses on a busy host do not fail
    // the test. With twelve gaps it is the one at index 6.
    std::sort(gaps.begin(), gaps.end());
    EXPECT_LT(gaps[gaps.size() / 2], 300000) << "about 12 frames a second, not a slow crawl";
    // Confirms that the small screen size really was in effect.
    EXPECT_EQ(read_pam(frame_path(root, 0)).width, 64);
}

TEST(AnimProcess, RefusesWhatItCannotPlay)
{
    const struct {
        const char *what;
        std::vector<std::string> args; // "@" is replaced by the root
        // Name and content of each file placed in the anim folder before the tool starts.
        std::vector<std::pair<std::string, std::string>> files;
        // One whole line of the output, with "@" standing for the root as in the arguments. The
        // last case has a complete picture, so only its path can be refused: the name has 59
        // characters and "/anim/" adds 6, which passes 63 whatever the root's length.
        const char *message;
    } cases[] = {
        {"no argument", {}, {}, "bmp file err!"},
        {"two arguments", {"@/anim/", "x"}, {}, "bmp file err!"},
        {"missing folder", {"@/missing/"}, {}, "Cannot open directory: @/missing/"},
        {"no frame", {"@/anim/"}, {{"notes.txt", "x"}}, "No BMP frame to show in: @/anim/"},
        {"only broken frames", {"@/anim/"}, {{"a.bmp", "BMxx"}}, "bmp err!"},
        {"path longer than 63 characters",
         {"@/anim/"},
         {{"frame_with_a_name_long_enough_to_overflow_the_path_text.bmp", bmp_file(2, 2, 24, bmp_coords(1))}},
         "Path too long: @/anim/frame_with_a_name_long_enough_to_overflow_the_path_text.bmp"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ToolRoot root;
        // The root's path is known only once the case runs, so the table holds a placeholder. Only
        // the first "@" in a text is replaced.
        auto subst = [&](std::string s) {
            if (auto at = s.find('@'); at != std::string::npos)
                s.replace(at, 1, root.dir);
            return s;
        };
        // The folder exists in every case, so the missing-folder case has to name a different one.
        fs::create_directories(root.dir + "/anim");
        for (const auto &f : c.files)
            test_write_file(root.dir + "/anim/" + f.first, f.second);
        std::vector<std::string> argv = {test_bin("bmp_anim")};
        for (const auto &a : c.args)
            argv.push_back(subst(a));
        TestProcess p;
        p.start(argv, root.env(), root.dir + "/out.txt");
        int status = p.wait_for(60s);
        std::string out = test_read_file(root.dir + "/out.txt");
        ASSERT_TRUE(WIFEXITED(status)) << out;
        // An exit status keeps only the low eight bits, so -1 arrives as 255.
        EXPECT_EQ(WEXITSTATUS(status), 255);
        EXPECT_TRUE(has_line(test_lines(out), subst(c.message))) << out;
        EXPECT_TRUE(frame_times(root).empty());
    }
}

TEST(ToolsProcess, RefuseToStartWithoutAUsableRoot)
{
    ToolRoot scratch;
    std::string file = scratch.dir + "/plain_file";
    test_write_file(file, "x");
    // The root is left without a value, empty, the real root folder, a plain file, or a path that
    // does not exist.
    const std::vector<std::string> envs = {"VR_ROOT", "VR_ROOT=", "VR_ROOT=/", "VR_ROOT=" + file,
                                           "VR_ROOT=/nonexistent/vr_root"};
    // every way to get it wrong for one tool; the others share the check
    std::vector<std::pair<std::string, std::string>> runs;
    for (const auto &env : envs)
        runs.emplace_back("bmp_anim", env);
    // The two slideshow builds get two cases each, which with the five for bmp_anim makes nine
    // runs.
    for (const char *tool : {"bmp_slideshow", "bmp_slideshow_quiet"}) {
        runs.emplace_back(tool, "VR_ROOT");
        runs.emplace_back(tool, "VR_ROOT=" + file);
    }
    for (const auto &[tool, env] : runs) {
        SCOPED_TRACE(tool + " " + env);
        TestProcess p;
        // The folder argument exists, so the root setting is the only thing the tool can object
        // to.
        p.start({test_bin(tool), scratch.dir + "/"}, {env}, scratch.dir + "/out.txt");
        int status = p.wait_for(60s);
        ASSERT_TRUE(WIFEXITED(status));
        // Status 2 sets a bad root apart from 255, bmp_anim's answer to input it cannot play, and
        // from 0.
        EXPECT_EQ(WEXITSTATUS(status), 2);
        // The tool must say one line and do nothing more. All runs share out.txt, so this relies
        // on each start beginning the file anew.
        EXPECT_EQ(test_lines(test_read_file(scratch.dir + "/out.txt")).size(), 1u);
    }
}

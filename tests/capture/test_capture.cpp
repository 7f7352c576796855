// Photos, recordings and the live stream of the composed picture, over the live pipeline and
// the media stand-in: the interface and the logo over a fixture video, the files the encoders
// and the multiplexer write (checked with ffprobe and ffmpeg), the RTSP stream on loopback,
// and the blend stage's life cycle.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <cairo.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <turbojpeg.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "display/lv_port.h"
#include "onvif/onvif_test_util.h"
#include "playback/mp4_boxes.h"
#include "drm/host_screen.h"
#include "rkmedia/host_rkmedia.h"
#include "rkmedia_muxer.h"
#include "rkmedia_venc.h"
#include "rtsp/rtsp_serv.h"
#include "sensor/jl_module.h"
#include "sensor/m_photo.h"
#include "sensor/m_recorder.h"
#include "sensor/m_rtsp.h"
#include "sensor/m_uiBuff_to_viBuff.h"
#include "support/test_keys.h"
#include "support/test_process.h"
#include "support/test_root.h"
#include "support/test_sync_order.h"
#include "tool/m_path.h"
#include "tool/m_read_dir_fileName.h"
#include "ui/common.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libSDL2\n";
}

namespace {

int W = 0, H = 0; // interface size

// The interface: a white square, transparent elsewhere.
constexpr int kSqX = 400, kSqY = 300, kSq = 200;
// The video: mid grey; the logo: pure blue.
constexpr uint8_t kGreyY = 126;

std::string probe(const std::string &args)
{
    return command_output("ffprobe -v error -show_entries stream=codec_name,profile,width,height:format=duration "
               "-of default=noprint_wrappers=1 " + args + " 2>&1");
}

std::vector<std::string> files_in(const std::string &device_dir, const std::string &re)
{
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(test_root() + device_dir, ec))
        if (std::regex_match(e.path().filename().string(), std::regex(re)))
            out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
}

// True when name is prefix, the UTC time of a second from before to after (and one more, for a
// second that turned while the name was made) as YYYYMMDD_hhmmss, and suffix.
bool stamped_between(const std::string &name, const std::string &prefix, const std::string &suffix, time_t before,
                     time_t after)
{
    for (time_t t = before; t <= after + 1; t++) {
        struct tm u;
        gmtime_r(&t, &u);
        char stamp[32];
        strftime(stamp, sizeof(stamp), "%Y%m%d_%H%M%S", &u);
        if (name == prefix + stamp + suffix)
            return true;
    }
    return false;
}

double duration_of(const std::string &probe_text)
{
    std::smatch m;
    static const std::regex re("duration=([0-9.]+)");
    return std::regex_search(probe_text, m, re) ? std::stod(m[1]) : -1;
}

void write_logo_png()
{
    std::string path = test_root() + "/oem/qox_res/ui_Q/Dravo_Logo.png";
    fs::create_directories(fs::path(path).parent_path());
    cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 200, 67);
    cairo_t *cr = cairo_create(s);
    cairo_set_source_rgba(cr, 0, 0, 1, 1);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_write_to_png(s, path.c_str());
    cairo_surface_destroy(s);
}

void flush_interface_square()
{
    std::vector<uint32_t> px(static_cast<size_t>(kSq) * kSq, 0xffffffffu);
    lv_area_t area{kSqX, kSqY, kSqX + kSq - 1, kSqY + kSq - 1};
    disp_flush_cb(lv_disp_get_drv(lv_disp_get_default()), &area, reinterpret_cast<lv_color_t *>(px.data()));
}

// Feeds a grey 640 x 480 picture into the pipeline at the core's 25 frames a second.
class VideoFeeder {
public:
    VideoFeeder()
    {
        frame_.resize(640 * 480 * 2);
        for (size_t i = 0; i < frame_.size(); i += 2) {
            frame_[i] = kGreyY;
            frame_[i + 1] = 128;
        }
        thread_ = std::thread([this] {
            while (!quit_) {
                sendImageBuffer(frame_.data(), static_cast<int>(frame_.size()));
                std::this_thread::sleep_for(40ms);
            }
        });
    }
    ~VideoFeeder() { stop(); }
    void stop()
    {
        quit_ = true;
        if (thread_.joinable())
            thread_.join();
    }

private:
    std::vector<uint8_t> frame_;
    std::atomic<bool> quit_{false};
    std::thread thread_;
};

struct Decoded {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    const uint8_t *at(int x, int y) const { return &rgb[(static_cast<size_t>(y) * w + x) * 3]; }
};

bool decode_jpeg(const std::string &path, Decoded *out)
{
    std::string data = test_read_file(path);
    tjhandle tj = tjInitDecompress();
    int sub, cs;
    bool ok = tjDecompressHeader3(tj, reinterpret_cast<const unsigned char *>(data.data()), data.size(), &out->w,
                                  &out->h, &sub, &cs) == 0;
    if (ok) {
        out->rgb.resize(static_cast<size_t>(out->w) * out->h * 3);
        ok = tjDecompress2(tj, reinterpret_cast<const unsigned char *>(data.data()), data.size(), out->rgb.data(),
                           out->w, 0, out->h, TJPF_RGB, 0) == 0;
    }
    tjDestroy(tj);
    return ok;
}

int count_lines_with(const std::vector<std::string> &lines, const std::string &text)
{
    return static_cast<int>(std::count(lines.begin(), lines.end(), text));
}

std::string app_log()
{
    return test_read_file(test_root() + "/var/log/vr_app.log");
}

int count_in(const std::string &text, const std::string &needle)
{
    int n = 0;
    for (size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1))
        n++;
    return n;
}

class Capture : public ::testing::Test {
public:
    static void SetUpTestSuite()
    {
        test_root();
        fs::create_directories(test_root() + "/mnt/ums/Photo");
        fs::create_directories(test_root() + "/mnt/ums/Video");
        write_logo_png();
        lv_init();
        disp_port_init(0);
        W = lv_disp_get_hor_res(nullptr);
        H = lv_disp_get_ver_res(nullptr);
        long before = host_screen_frames();
        flush_interface_square();
        test_wait_for([&] { return host_screen_frames() != before; }, 30s);
        load_logo_image();
        ini_int[INI_PIP] = 0;
        set_stop_check_vi_data(0);
        host_vi_set_paused(true);
        ASSERT_EQ(jl_module_start(), 0);
    }
    static void TearDownTestSuite()
    {
        jl_module_stop();
        host_vi_set_paused(false);
    }
    static long host_screen_frames() { return host_screen_shown_frames(); }
};

} // namespace

// ---------------------------------------------------------------- photo

TEST_F(Capture, PhotoIsOneJpegOfTheInterfaceOverTheVideoWithTheLogo)
{
    for (const auto &f : files_in("/mnt/ums/Photo", ".*"))
        fs::remove(f);
    VideoFeeder feed;
    set_ui_compose_state(1);
    ASSERT_EQ(set_photo_file_path("/mnt/ums/Photo"), 0);
    time_t before = time(nullptr);
    ASSERT_EQ(m_photo_takePhoto(), 0);
    char name[PHOTO_NAME_LEN] = {0};
    bool got = false;
    got = test_wait_for([&] { return take_photo_file_name(name) == 0; }, 60s, 10ms);
    time_t after = time(nullptr);
    set_video_recorder_state(0);
    EXPECT_EQ(m_photo_input_pause(), -1) << "nothing else runs: the blend stage goes with the photo";
    ASSERT_TRUE(got);

    // The name is the UTC time of the picture.
    std::vector<std::string> files = files_in("/mnt/ums/Photo", ".*");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(fs::path(files[0]).filename().string(), name);
    EXPECT_TRUE(stamped_between(name, "IMG_", ".jpg", before, after)) << name;

    std::string p = probe(files[0]);
    EXPECT_NE(p.find("codec_name=mjpeg"), std::string::npos) << p;
    EXPECT_NE(p.find("width=" + std::to_string(W)), std::string::npos) << p;
    EXPECT_NE(p.find("height=" + std::to_string(H)), std::string::npos) << p;

    Decoded d;
    ASSERT_TRUE(decode_jpeg(files[0], &d));
    ASSERT_EQ(d.w, W);
    struct Px {
        int x, y;
        const char *what;
        int r_min, r_max, g_min, g_max, b_min, b_max;
    } cases[] = {
        {kSqX + kSq / 2, kSqY + kSq / 2, "interface square", 230, 255, 230, 255, 230, 255},
        {kSqX - 40, kSqY + kSq / 2, "video beside it", 100, 160, 100, 160, 100, 160},
        {W - 100, H / 2, "video far away", 100, 160, 100, 160, 100, 160},
        {120, 706, "logo over the video", 100, 160, 100, 160, 230, 255},
    };
    for (const Px &c : cases) {
        const uint8_t *px = d.at(c.x, c.y);
        EXPECT_TRUE(px[0] >= c.r_min && px[0] <= c.r_max && px[1] >= c.g_min && px[1] <= c.g_max &&
                    px[2] >= c.b_min && px[2] <= c.b_max)
            << c.what << " at " << c.x << "," << c.y << ": " << int(px[0]) << " " << int(px[1]) << " " << int(px[2]);
    }

    // No new picture: -1, the caller's buffer untouched.
    char untouched[PHOTO_NAME_LEN] = "keep";
    EXPECT_EQ(take_photo_file_name(untouched), -1);
    EXPECT_STREQ(untouched, "keep");
}

// Photos one after the other, as a user takes them, each into a folder of its own (so each folder
// holds exactly its one photo): every one names its file, the file is a whole JPEG of the screen, and
// nothing empty is left behind.
TEST_F(Capture, PhotosInARowEachNameAWholeJpeg)
{
    VideoFeeder feed;
    set_ui_compose_state(1);
    for (int take = 0; take < 4; take++) {
        SCOPED_TRACE("photo " + std::to_string(take));
        std::string dir = "/mnt/ums/Photo/row" + std::to_string(take);
        fs::remove_all(test_root() + dir);
        fs::create_directories(test_root() + dir);
        ASSERT_EQ(set_photo_file_path(dir.c_str()), 0);
        const unsigned long file_syncs = m_path_sync_count(false), dir_syncs = m_path_sync_count(true);
        test_sync_order order;
        ASSERT_EQ(m_photo_takePhoto(), 0);
        char name[PHOTO_NAME_LEN] = {0};
        bool got = test_wait_for([&] { return take_photo_file_name(name) == 0; }, 60s, 10ms);
        set_video_recorder_state(0);
        m_photo_input_pause();
        ASSERT_TRUE(got);
        // A power cut cannot lose it once its name is posted: the picture and then its folder
        // were forced to the card (the name is posted after both).
        EXPECT_GE(m_path_sync_count(false), file_syncs + 1);
        EXPECT_GE(m_path_sync_count(true), dir_syncs + 1);
        EXPECT_EQ(order.check(m_path(dir + "/" + name)), "");
        std::vector<std::string> files = files_in(dir, ".*");
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(fs::path(files[0]).filename().string(), name);
        EXPECT_GT(fs::file_size(files[0]), 0u);
        Decoded d;
        ASSERT_TRUE(decode_jpeg(files[0], &d));
        EXPECT_EQ(d.w, W);
        fs::remove_all(test_root() + dir);
    }
}

// A photo never takes the place of one already there: a photo of a second whose name is taken
// (two photos within a second, a clock set back) gets the next free name of the same pattern,
// which the media library lists, and the photos there stay as they were.
TEST_F(Capture, PhotoOfASecondAlreadyTakenGetsTheNextFreeName)
{
    VideoFeeder feed;
    set_ui_compose_state(1);
    const std::string dir = "/mnt/ums/Photo/same";
    fs::remove_all(test_root() + dir);
    fs::create_directories(test_root() + dir);
    // Photos of the next two minutes already there: each second's name and its first suffix.
    std::map<std::string, std::string> users;
    const time_t now = time(nullptr);
    for (time_t t = now; t < now + 120; t++) {
        tm f;
        gmtime_r(&t, &f);
        char stamp[32];
        strftime(stamp, sizeof(stamp), "%Y%m%d_%H%M%S", &f);
        for (const char *suffix : {"", "_1"}) {
            std::string name = std::string("IMG_") + stamp + suffix + ".jpg";
            users[name] = "the user's photo " + name;
            test_write_file(test_root() + dir + "/" + name, users[name]);
        }
    }
    ASSERT_EQ(set_photo_file_path(dir.c_str()), 0);
    std::vector<std::string> names;
    for (int take = 0; take < 2; take++) {
        SCOPED_TRACE("photo " + std::to_string(take));
        test_sync_order order;
        ASSERT_EQ(m_photo_takePhoto(), 0);
        char name[PHOTO_NAME_LEN] = {0};
        bool got = test_wait_for([&] { return take_photo_file_name(name) == 0; }, 60s, 10ms);
        set_video_recorder_state(0);
        m_photo_input_pause();
        ASSERT_TRUE(got);
        names.push_back(name);
        EXPECT_EQ(users.count(name), 0u) << name;
        EXPECT_TRUE(std::regex_match(std::string(name), std::regex("IMG_\\d{8}_\\d{6}_[2-9]\\.jpg"))) << name;
        EXPECT_EQ(order.check(m_path(dir + "/" + name)), "");
        Decoded d;
        EXPECT_TRUE(decode_jpeg(test_root() + dir + "/" + name, &d));
    }
    EXPECT_NE(names[0], names[1]);
    for (const auto &[name, content] : users)
        EXPECT_EQ(test_read_file(test_root() + dir + "/" + name), content) << name;
    EXPECT_EQ(files_in(dir, ".*").size(), users.size() + 2) << "nothing else left behind";
    // Both are listed with the photos.
    dir_name_list *list = read_dir_r(dir.c_str(), DIR_KIND_PHOTO);
    ASSERT_NE(list, nullptr);
    std::vector<std::string> listed(list->name, list->name + list->count);
    read_dir_free(list);
    for (const auto &n : names)
        EXPECT_NE(std::find(listed.begin(), listed.end(), n), listed.end()) << n;
    fs::remove_all(test_root() + dir);
}

// The photo is marked failed instead (the main screen reports it at once); the next photo that
// is written clears the mark.
TEST_F(Capture, PhotoThatCannotBeWrittenPostsNoNameAndIsMarkedFailed)
{
    VideoFeeder feed;
    ASSERT_EQ(set_photo_file_path("/mnt/ums/NoSuchDir"), 0);
    ASSERT_EQ(m_photo_takePhoto(), 0);
    char name[PHOTO_NAME_LEN] = {0};
    EXPECT_TRUE(test_wait_for([] { return m_photo_get_fail_state() == 1; }, 60s, 10ms));
    EXPECT_NE(app_log().find("cannot create /mnt/ums/NoSuchDir/IMG_"), std::string::npos);
    bool got = take_photo_file_name(name) == 0;
    set_video_recorder_state(0);
    m_photo_input_pause();
    EXPECT_FALSE(got) << name;
    EXPECT_FALSE(fs::exists(test_root() + "/mnt/ums/NoSuchDir"));

    ASSERT_EQ(set_photo_file_path("/mnt/ums/Photo"), 0);
    ASSERT_EQ(m_photo_takePhoto(), 0);
    EXPECT_TRUE(test_wait_for([&] { return take_photo_file_name(name) == 0; }, 60s, 10ms));
    EXPECT_EQ(m_photo_get_fail_state(), 0);
    set_video_recorder_state(0);
    m_photo_input_pause();
}

TEST_F(Capture, PhotoDirectoryThatDoesNotFitIsRefused)
{
    EXPECT_EQ(set_photo_file_path(std::string(PHOTO_DIR_LEN, 'a').c_str()), -1);
    EXPECT_EQ(set_photo_file_path(std::string(PHOTO_DIR_LEN - 1, 'a').c_str()), 0);
    EXPECT_EQ(set_record_file_path(std::string(RECORD_PATH_LEN, 'a').c_str()), -1);
}

TEST_F(Capture, FrozenViewPictureIsTheInterfaceOnBlack)
{
    fs::remove(test_root() + "/oem/host_post.jpg");
    ASSERT_EQ(p_freeze_host_post(), 1);
    Decoded d;
    ASSERT_TRUE(decode_jpeg(test_root() + "/oem/host_post.jpg", &d));
    ASSERT_EQ(d.w, W);
    ASSERT_EQ(d.h, H);
    EXPECT_GT(d.at(kSqX + 10, kSqY + 10)[0], 230);
    EXPECT_LT(d.at(kSqX - 10, kSqY - 10)[0], 20);

    // A picture that cannot be stored is reported.
    fs::remove(test_root() + "/oem/host_post.jpg");
    fs::create_directories(test_root() + "/oem/host_post.jpg");
    EXPECT_EQ(p_freeze_host_post(), -1);
    fs::remove_all(test_root() + "/oem/host_post.jpg");
}

// ---------------------------------------------------------------- recorder

namespace {

// The packet times (seconds) ffprobe reads in a file, in file order, and what it complains of.
std::vector<double> packet_times(const std::string &path, std::string *errors)
{
    std::vector<double> out;
    static const std::regex number("[0-9]+(\\.[0-9]+)?");
    for (const auto &line :
         test_lines(command_output("ffprobe -v error -select_streams v:0 -show_entries packet=pts_time -of csv=p=0 " + path + " 2>&1"))) {
        if (std::regex_match(line, number))
            out.push_back(std::stod(line));
        else if (!line.empty())
            *errors += line + "\n";
    }
    return out;
}

// The top-level boxes of an MP4 file, in order ("ftyp", "moov", "mdat", ...).
std::vector<std::string> top_boxes(const std::string &path)
{
    std::vector<std::string> out;
    std::string data = test_read_file(path);
    size_t at = 0;
    while (at + 8 <= data.size()) {
        auto b = [&](size_t i) { return static_cast<uint64_t>(static_cast<uint8_t>(data[at + i])); };
        uint64_t size = b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
        if (size == 1 && at + 16 <= data.size())
            size = b(8) << 56 | b(9) << 48 | b(10) << 40 | b(11) << 32 | b(12) << 24 | b(13) << 16 | b(14) << 8 | b(15);
        out.push_back(data.substr(at + 4, 4));
        if (size < 8)
            break;
        at += size;
    }
    return out;
}

} // namespace


TEST_F(Capture, FourSecondRecordingIsOnePlayableHighProfileMp4)
{
    for (const auto &f : files_in("/mnt/ums/Video", ".*"))
        fs::remove(f);
    VideoFeeder feed;
    set_ui_compose_state(1);
    m_recorder_set_video_time(0);
    ASSERT_EQ(set_record_file_path("/mnt/ums/Video"), 0);
    const unsigned long dir_syncs_before = m_path_sync_count(true);
    auto rec_start = std::chrono::steady_clock::now();
    time_t before = time(nullptr);
    ASSERT_EQ(m_recorder_start(), 0);
    EXPECT_EQ(m_recorder_start(), -1) << "already recording";
    set_video_recorder_state(2);
    char name[RECORD_NAME_LEN] = {0};
    bool got = false;
    got = test_wait_for([&] { return m_recorder_get_FileName(name) == 0; }, 60s, 20ms);
    time_t after = time(nullptr);
    ASSERT_TRUE(got);
    // The name is the UTC time the file was begun, to the second.
    EXPECT_TRUE(stamped_between(name, "VID_", ".mp4", before, after)) << name;
    // Four seconds from the moment the first picture reached the file (a busy machine may take
    // a while to get there), with no picture dropped on the way.
    host_rkmedia_set_lossless(true);
    EXPECT_TRUE(test_wait_for([] { return files_in("/mnt/ums/Video", "VID_.*\\.mp4").size() == 1; }, 60s, 10ms));
    // The first picture reaches the card as soon as it is coded: the file and its name in the
    // folder are forced there with it.
    const std::string first = files_in("/mnt/ums/Video", "VID_.*\\.mp4").at(0);
    EXPECT_TRUE(test_wait_for([&] { return m_path_sync_count(true) > dir_syncs_before; }, 60s, 10ms));
    std::error_code size_ec;
    EXPECT_GT(fs::file_size(first, size_ec), 0u);
    const unsigned long syncs_at_first = m_path_sync_count(false);
    std::this_thread::sleep_for(4s);
    // What was fed reaches the file before the stop: a busy coder may be a second behind.
    feed.stop();
    long coded = -1;
    EXPECT_TRUE(test_wait_for(
        [&] {
            long now = host_venc_frames(1);
            bool settled = now == coded;
            coded = now;
            return settled;
        },
        60s, 1000ms));
    host_rkmedia_set_lossless(false);
    const unsigned long syncs_running = m_path_sync_count(false) - syncs_at_first;
    const unsigned long syncs_before_stop = m_path_sync_count(false), dirs_before_stop = m_path_sync_count(true);
    test_sync_order order;
    set_video_recorder_state(0);
    ASSERT_EQ(m_recorder_stop(), 0);
    EXPECT_EQ(order.check(m_path("/mnt/ums/Video/" + fs::path(first).filename().string())), "");
    // At the finish: the fragmented file, then its ordinary copy before it takes the name, then
    // the folder with the new name.
    EXPECT_GE(m_path_sync_count(false), syncs_before_stop + 2);
    EXPECT_GE(m_path_sync_count(true), dirs_before_stop + 1);
    double ran = std::chrono::duration<double>(std::chrono::steady_clock::now() - rec_start).count();
    EXPECT_EQ(m_recorder_get_stop_state(), 1);
    EXPECT_EQ(m_recorder_stop(), -1);

    std::vector<std::string> files = files_in("/mnt/ums/Video", "VID_.*\\.mp4");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(fs::path(files[0]).filename().string(), name);
    std::string p = probe(files[0]);
    EXPECT_NE(p.find("codec_name=h264"), std::string::npos) << p;
    EXPECT_NE(p.find("profile=High"), std::string::npos) << p;
    EXPECT_NE(p.find("width=" + std::to_string(W)), std::string::npos) << p;
    EXPECT_NE(p.find("height=" + std::to_string(H)), std::string::npos) << p;
    double dur = duration_of(p);
    // At least the four seconds fed after the first picture reached the file; at most the time the
    // recorder ran (its pictures are stamped when they are made), however busy the machine was.
    EXPECT_GT(dur, 3.0) << p;
    EXPECT_LT(dur, ran + 0.5) << p;
    // Forced to the card about once a second of pictures while it ran, after the first: the
    // half-second fragments of more than three seconds give at least two, and never more than
    // one a second.
    EXPECT_GE(syncs_running, 2u);
    EXPECT_LE(static_cast<double>(syncs_running), dur + 1) << p;
    EXPECT_EQ(command_output("ffmpeg -v error -i " + files[0] + " -enc_time_base -1 -f null - 2>&1"), "");
    // Written as fragments, it ends as an ordinary MP4: one index, no fragments, which
    // GStreamer reads too.
    std::vector<std::string> boxes = top_boxes(files[0]);
    EXPECT_EQ(std::count(boxes.begin(), boxes.end(), "moov"), 1) << ::testing::PrintToString(boxes);
    EXPECT_EQ(std::count(boxes.begin(), boxes.end(), "moof"), 0) << ::testing::PrintToString(boxes);
    EXPECT_EQ(files_in("/mnt/ums/Video", ".*").size(), 1u) << "nothing but the recording";
    EXPECT_EQ(test_sh("gst-launch-1.0 -q filesrc location=" + files[0] +
                      " ! qtdemux ! h264parse ! avdec_h264 ! fakesink >/dev/null 2>&1"),
              0);
}

// The main screen asks 20 times, 20 ms apart, for the name of the file a start began. The
// name comes with the start itself, however busy the machine: every one of 20 starts in a row
// names its file at the first asking, and records.
TEST_F(Capture, TwentyStartsInARowNameTheirFileAtOnceAndRecord)
{
    fs::remove_all(test_root() + "/mnt/ums/Starts");
    VideoFeeder feed;
    set_ui_compose_state(1);
    m_recorder_set_video_time(0);
    std::vector<std::string> files;
    for (int i = 0; i < 20; i++) {
        SCOPED_TRACE("start " + std::to_string(i));
        // Names hold the time to the second: each start records into a directory of its own.
        const std::string dir = "/mnt/ums/Starts/" + std::to_string(i);
        fs::create_directories(test_root() + dir);
        ASSERT_EQ(set_record_file_path(dir.c_str()), 0);
        ASSERT_EQ(m_recorder_start(), 0);
        set_video_recorder_state(2);
        char name[RECORD_NAME_LEN] = {0};
        EXPECT_EQ(m_recorder_get_FileName(name), 0) << "no name at the first asking";
        long coded = host_venc_frames(1);
        // Records: pictures reach the file.
        EXPECT_TRUE(test_wait_for([&] { return host_venc_frames(1) >= coded + 3; }, 60s, 10ms));
        set_video_recorder_state(0);
        ASSERT_EQ(m_recorder_stop(), 0);
        std::vector<std::string> left = files_in(dir, ".*");
        ASSERT_EQ(left.size(), 1u) << ::testing::PrintToString(left);
        EXPECT_EQ(fs::path(left[0]).filename().string(), name);
        files.push_back(left[0]);
    }
    for (const auto &f : files) {
        std::string errors;
        EXPECT_FALSE(packet_times(f, &errors).empty()) << f;
        EXPECT_EQ(errors, "") << f;
    }
    // In the file's own time base: rounded to whole frames, two pictures a frame apart on either
    // side of half a frame would get one time, and FFmpeg would report that as not rising.
    EXPECT_EQ(command_output("ffmpeg -v error -i " + files.back() + " -map 0:v -enc_time_base -1 -f null - 2>&1"), "");
}

// A start that gets no picture before it is stopped (the main screen's failed start) leaves no
// file behind and reports no end of one.
TEST_F(Capture, StartStoppedBeforeAnyPictureLeavesNoFile)
{
    for (const auto &f : files_in("/mnt/ums/Video", ".*"))
        fs::remove(f);
    ASSERT_EQ(set_record_file_path("/mnt/ums/Video"), 0);
    ASSERT_EQ(m_recorder_start(), 0);
    char name[RECORD_NAME_LEN] = {0};
    EXPECT_EQ(m_recorder_get_FileName(name), 0);
    EXPECT_EQ(files_in("/mnt/ums/Video", ".*").size(), 1u) << "the named file is made at the start";
    ASSERT_EQ(m_recorder_stop(), 0);
    EXPECT_EQ(files_in("/mnt/ums/Video", ".*"), std::vector<std::string>{});
    EXPECT_EQ(m_recorder_get_FileName(name), -1) << "no recording ended";
}

// Starts a recording into an emptied "/mnt/ums/Video" (a VideoFeeder must run); its file once
// it holds the given number of pictures, "" when it did not get there.
std::string record_into_empty_folder(size_t pictures)
{
    for (const auto &f : files_in("/mnt/ums/Video", ".*"))
        fs::remove(f);
    set_ui_compose_state(1);
    m_recorder_set_video_time(0);
    if (set_record_file_path("/mnt/ums/Video") != 0 || m_recorder_start() != 0)
        return "";
    set_video_recorder_state(2);
    if (!test_wait_for([] { return files_in("/mnt/ums/Video", "VID_.*\\.mp4").size() == 1; }, 60s, 10ms))
        return "";
    const std::string file = files_in("/mnt/ums/Video", "VID_.*\\.mp4").at(0);
    std::string errors;
    return test_wait_for([&] { return packet_times(file, &errors).size() >= pictures; }, 120s, 100ms) ? file : "";
}

// A card that fills or fails during a recording (the media layer's card-fault seam): the
// recorder learns it at the first refused write, the file is cut back to its last whole fragment
// and kept, and no further file is begun while the recording goes on; the next start records
// again once the card is back.
TEST_F(Capture, CardThatFailsEndsTheFileAndNoOtherBegins)
{
    const std::string fault_file = test_root() + "/sim/card-fault";
    for (const char *fault : {"ENOSPC", "EIO"}) {
        SCOPED_TRACE(fault);
        VideoFeeder feed;
        const std::string file = record_into_empty_folder(25);
        ASSERT_FALSE(file.empty());
        EXPECT_EQ(m_recorder_get_fail_state(), 0);
        std::string errors;

        test_write_file(fault_file, fault);
        ASSERT_TRUE(test_wait_for([] { return m_recorder_get_fail_state() == 1; }, 60s, 10ms));
        // A key picture later (one every 50 pictures), still one file: none is begun after a
        // failure.
        long coded = host_venc_frames(1);
        EXPECT_TRUE(test_wait_for([&] { return host_venc_frames(1) >= coded + 60; }, 120s, 20ms));
        EXPECT_EQ(files_in("/mnt/ums/Video", ".*"), std::vector<std::string>{file});
        set_video_recorder_state(0);
        ASSERT_EQ(m_recorder_stop(), 0);
        EXPECT_EQ(m_recorder_get_fail_state(), 1) << "until the next start";

        // What reached the card before the failure plays, without a damaged fragment at its end.
        EXPECT_EQ(files_in("/mnt/ums/Video", ".*"), std::vector<std::string>{file});
        errors.clear();
        EXPECT_GE(packet_times(file, &errors).size(), 25u);
        EXPECT_EQ(errors, "");
        // Decoded whole, in the file's own time base (a loaded machine stamps pictures unevenly).
        EXPECT_EQ(command_output("ffmpeg -v error -i " + file + " -enc_time_base -1 -f null - 2>&1"), "");
        int fd = open(file.c_str(), O_RDONLY);
        EXPECT_EQ(m_recorder_mp4_has_picture(fd), 1);
        close(fd);

        // The card back: the next start records again.
        fs::remove(fault_file);
        ASSERT_EQ(m_recorder_start(), 0);
        EXPECT_EQ(m_recorder_get_fail_state(), 0);
        char name[RECORD_NAME_LEN] = {0};
        EXPECT_EQ(m_recorder_get_FileName(name), 0);
        set_video_recorder_state(2);
        coded = host_venc_frames(1);
        EXPECT_TRUE(test_wait_for([&] { return host_venc_frames(1) >= coded + 25; }, 120s, 20ms));
        set_video_recorder_state(0);
        ASSERT_EQ(m_recorder_stop(), 0);
        EXPECT_TRUE(test_wait_for([&] { return m_recorder_get_FileName(name) == 0; }, 10s, 20ms));
        EXPECT_EQ(files_in("/mnt/ums/Video", "VID_.*\\.mp4").size(), 2u);
    }
    // Made while the card is refused: no file, and the start reports the failure.
    test_write_file(fault_file, "EIO");
    for (const auto &f : files_in("/mnt/ums/Video", ".*"))
        fs::remove(f);
    ASSERT_EQ(m_recorder_start(), 0);
    EXPECT_EQ(m_recorder_get_fail_state(), 1);
    char name[RECORD_NAME_LEN] = {0};
    EXPECT_EQ(m_recorder_get_FileName(name), -1);
    ASSERT_EQ(m_recorder_stop(), 0);
    EXPECT_EQ(files_in("/mnt/ums/Video", ".*"), std::vector<std::string>{});
    fs::remove(fault_file);
}

// The file taken away under the recording (the card removed): the finish cannot find it, which
// is a failure, and the end of a file is not reported.
TEST_F(Capture, FinishThatCannotFindItsFileIsAFailure)
{
    VideoFeeder feed;
    const std::string file = record_into_empty_folder(1);
    ASSERT_FALSE(file.empty());
    fs::remove(file);
    set_video_recorder_state(0);
    ASSERT_EQ(m_recorder_stop(), 0);
    EXPECT_EQ(m_recorder_get_fail_state(), 1);
    char name[RECORD_NAME_LEN] = {0};
    EXPECT_EQ(m_recorder_get_FileName(name), -1);
    EXPECT_EQ(files_in("/mnt/ums/Video", ".*"), std::vector<std::string>{}) << "no copy left behind";
}

// Whatever the multiplexer says, an ended file is named only when it is on the card and plays.
TEST(Recorder, EndedFileThatIsNotOnTheCardIsNotNamed)
{
    test_root();
    ASSERT_EQ(set_record_file_path("/mnt/ums/Ended"), 0);
    fs::create_directories(test_root() + "/mnt/ums/Ended");
    struct {
        const char *what;
        const char *bytes; // nullptr: no file
        int named;
    } cases[] = {{"gone", nullptr, -1}, {"empty", "", -1}, {"not an MP4", "text", -1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string device = "/mnt/ums/Ended/VID_20260101_000000.mp4";
        fs::remove(test_root() + device);
        if (c.bytes)
            test_write_file(test_root() + device, c.bytes);
        EVENT_S ev{};
        ev.type = MUXER_EVENT_FILE_END;
        snprintf(ev.text, sizeof(ev.text), "%s", device.c_str());
        muxer_event_cb(nullptr, &ev);
        char name[RECORD_NAME_LEN] = {0};
        EXPECT_EQ(m_recorder_get_FileName(name), c.named);
        EXPECT_EQ(m_recorder_get_fail_state(), 1);
    }
    m_recorder_stop(); // not recording: only forgets the ended file
    fs::remove_all(test_root() + "/mnt/ums/Ended");
}

TEST(Recorder, SegmentLengthsAndNamesBeforeAFile)
{
    struct {
        unsigned num;
        int seconds;
    } cases[] = {{0, 300}, {1, 600}, {2, 1200}, {3, 1800}, {7, 1800}};
    for (const auto &c : cases) {
        m_recorder_set_video_time(c.num);
        EXPECT_EQ(m_recorder_get_video_time(), c.seconds) << c.num;
    }
    char name[RECORD_NAME_LEN] = {0};
    EXPECT_EQ(m_recorder_get_FileName(name), -1);
    EXPECT_EQ(GetRecordFileName(nullptr, nullptr, 0), -1);
}

// The multiplexer on its own: short pieces from a small encoder, each a finished, playable file.
namespace {
std::mutex split_lock;
std::vector<std::pair<int, std::string>> split_events;

RK_S32 split_name(RK_VOID *, RK_CHAR *name, RK_U32 index)
{
    snprintf(name, MUXER_FILE_NAME_LEN, "/mnt/ums/Split/part_%u.mp4", index);
    return 0;
}

void split_event(RK_EVENT_HANDLE, void *ev)
{
    auto *e = static_cast<EVENT_S *>(ev);
    std::lock_guard<std::mutex> g(split_lock);
    split_events.emplace_back(e->type, e->text);
}
} // namespace

TEST(Muxer, ShortSplitLengthGivesSeveralPlayableFiles)
{
    fs::remove_all(test_root() + "/mnt/ums/Split");
    fs::create_directories(test_root() + "/mnt/ums/Split");
    VENC_CHN_ATTR_S v{};
    v.stVencAttr = {RK_CODEC_TYPE_H264, IMAGE_TYPE_NV12, 320, 240, 100, 0, 320, 240, 0, {}};
    v.stRcAttr.enRcMode = VENC_RC_MODE_H264VBR;
    v.stRcAttr.stH264Vbr = {10, 25, 1, 25, 1, 0, 1000000};
    ASSERT_EQ(RK_MPI_VENC_CreateChn(9, &v), 0);
    MUXER_CHN_ATTR_S m{};
    m.enMode = MUXER_TYPE_MP4;
    m.stSplitAttr.enSplitType = MUXER_SPLIT_TYPE_TIME;
    m.stSplitAttr.u32TimeLenSec = 1;
    m.stSplitAttr.enSplitNameType = MUXER_SPLIT_NAME_TYPE_CALLBACK;
    m.stSplitAttr.stNameCallBackAttr.pcbRequestFileNames = split_name;
    m.stVideoStreamParam = {RK_CODEC_TYPE_H264, IMAGE_TYPE_NV12, 320, 240, 1000000, 25, 100, 41};
    ASSERT_EQ(RK_MPI_MUXER_EnableChn(9, &m), 0);
    MPP_CHN_S venc{RK_ID_VENC, 9, 9}, ev_chn{RK_ID_MUXER, 0, 9};
    MUXER_CHN_S mux_in{RK_ID_MUXER, MUXER_CHN_TYPE_VIDEO, 9};
    ASSERT_EQ(RK_MPI_SYS_RegisterEventCb(&ev_chn, nullptr, split_event), 0);
    ASSERT_EQ(RK_MPI_MUXER_Bind(&venc, &mux_in), 0);
    ASSERT_EQ(RK_MPI_MUXER_StreamStart(9), 0);

    MB_IMAGE_INFO_S info{320, 240, 320, 240, IMAGE_TYPE_NV12};
    const uint64_t t0 = 1000000;
    for (int i = 0; i < 88; i++) { // 3.5 s of pictures at 25 a second
        MEDIA_BUFFER mb = RK_MPI_MB_CreateImageBuffer(&info, RK_FALSE, 0);
        ASSERT_NE(mb, nullptr);
        memset(RK_MPI_MB_GetPtr(mb), (i * 3) & 0xff, 320 * 240);
        memset(static_cast<uint8_t *>(RK_MPI_MB_GetPtr(mb)) + 320 * 240, 128, 320 * 120);
        RK_MPI_MB_SetTimestamp(mb, t0 + static_cast<uint64_t>(i) * 40000);
        RK_MPI_SYS_SendMediaBuffer(RK_ID_VENC, 9, mb);
        RK_MPI_MB_ReleaseBuffer(mb);
        // Back-pressure: the coder takes every picture, however busy the machine.
        ASSERT_TRUE(host_venc_wait_idle(9, 30000)) << "picture " << i;
    }
    ASSERT_EQ(RK_MPI_MUXER_StreamStop(9), 0);
    ASSERT_EQ(RK_MPI_MUXER_UnBind(&venc, &mux_in), 0);
    EXPECT_EQ(RK_MPI_MUXER_DisableChn(9), 0);
    EXPECT_EQ(RK_MPI_VENC_DestroyChn(9), 0);

    std::vector<std::string> files = files_in("/mnt/ums/Split", "part_[0-9]+\\.mp4");
    ASSERT_GE(files.size(), 3u);
    for (const auto &f : files) {
        std::string p = probe(f);
        EXPECT_NE(p.find("codec_name=h264"), std::string::npos) << f << "\n" << p;
        double dur = duration_of(p);
        EXPECT_GT(dur, 0.3) << f;
        EXPECT_LT(dur, 1.6) << f;
        EXPECT_EQ(command_output("ffmpeg -v error -i " + f + " -enc_time_base -1 -f null - 2>&1"), "") << f;
        std::vector<std::string> boxes = top_boxes(f);
        EXPECT_EQ(std::count(boxes.begin(), boxes.end(), "moof"), 0) << f << ::testing::PrintToString(boxes);
    }
    // Every piece begins and ends, in order, with its own name.
    std::lock_guard<std::mutex> g(split_lock);
    std::string seen;
    for (const auto &[type, text] : split_events)
        seen += std::to_string(type) + " " + text + "\n";
    ASSERT_EQ(split_events.size(), 2 * files.size()) << seen;
    for (size_t i = 0; i < files.size(); i++) {
        std::string want = "/mnt/ums/Split/part_" + std::to_string(i) + ".mp4";
        EXPECT_EQ(split_events[2 * i], std::make_pair(int(MUXER_EVENT_FILE_BEGIN), want));
        EXPECT_EQ(split_events[2 * i + 1], std::make_pair(int(MUXER_EVENT_FILE_END), want));
    }
}

namespace {

// A recording to one file (a device path, a string literal) through encoder channel 9 and the multiplexer, 320 x
// 240 at the recorder's 50 a second, fed picture by picture with their capture times; the coder
// takes every picture, however busy the machine (back-pressure).
void file_recording_start(const char *device_path)
{
    VENC_CHN_ATTR_S v{};
    v.stVencAttr = {RK_CODEC_TYPE_H264, IMAGE_TYPE_NV12, 320, 240, 100, 0, 320, 240, 0, {}};
    v.stRcAttr.enRcMode = VENC_RC_MODE_H264VBR;
    v.stRcAttr.stH264Vbr = {50, 50, 1, 50, 1, 0, 1000000};
    ASSERT_EQ(RK_MPI_VENC_CreateChn(9, &v), 0);
    MUXER_CHN_ATTR_S m{};
    m.enMode = MUXER_TYPE_MP4;
    m.pcOutputFile = const_cast<char *>(device_path); // a literal: the channel keeps the pointer
    m.stVideoStreamParam = {RK_CODEC_TYPE_H264, IMAGE_TYPE_NV12, 320, 240, 1000000, 50, 100, 41};
    ASSERT_EQ(RK_MPI_MUXER_EnableChn(9, &m), 0);
    MPP_CHN_S venc{RK_ID_VENC, 9, 9};
    MUXER_CHN_S mux_in{RK_ID_MUXER, MUXER_CHN_TYPE_VIDEO, 9};
    ASSERT_EQ(RK_MPI_MUXER_Bind(&venc, &mux_in), 0);
    ASSERT_EQ(RK_MPI_MUXER_StreamStart(9), 0);
}

void file_recording_picture(int i, uint64_t capture_us)
{
    MB_IMAGE_INFO_S info{320, 240, 320, 240, IMAGE_TYPE_NV12};
    MEDIA_BUFFER mb = RK_MPI_MB_CreateImageBuffer(&info, RK_FALSE, 0);
    ASSERT_NE(mb, nullptr);
    memset(RK_MPI_MB_GetPtr(mb), (i * 5) & 0xff, 320 * 240);
    memset(static_cast<uint8_t *>(RK_MPI_MB_GetPtr(mb)) + 320 * 240, 128, 320 * 120);
    RK_MPI_MB_SetTimestamp(mb, capture_us);
    RK_MPI_SYS_SendMediaBuffer(RK_ID_VENC, 9, mb);
    RK_MPI_MB_ReleaseBuffer(mb);
    ASSERT_TRUE(host_venc_wait_idle(9, 30000)) << "picture " << i;
}

void file_recording_stop()
{
    MPP_CHN_S venc{RK_ID_VENC, 9, 9};
    MUXER_CHN_S mux_in{RK_ID_MUXER, MUXER_CHN_TYPE_VIDEO, 9};
    ASSERT_EQ(RK_MPI_MUXER_StreamStop(9), 0);
    ASSERT_EQ(RK_MPI_MUXER_UnBind(&venc, &mux_in), 0);
    EXPECT_EQ(RK_MPI_MUXER_DisableChn(9), 0);
    EXPECT_EQ(RK_MPI_VENC_DestroyChn(9), 0);
}

} // namespace

// A recording's file states the rate its pictures come at: the recorder asks for 50 a second,
// which the serial-link core sends, but the 256 x 192 module's raw input sends 25, and a file of
// its 25 a second must read back at 25 (its header, and each picture's length), not claim 50.
TEST(Muxer, FileStatesTheRateTheVideoInputSends)
{
    const struct {
        const char *what;
        IMAGE_TYPE_E input;
        int input_fps;
    } inputs[] = {
        {"the 256 x 192 module's raw input", IMAGE_TYPE_RAW8, 25},
        {"the serial-link core's input", IMAGE_TYPE_NV16, 50},
    };
    test_root();
    const std::string dir = test_root() + "/mnt/ums/Rate";
    for (const auto &in : inputs) {
        SCOPED_TRACE(in.what);
        fs::remove_all(dir);
        fs::create_directories(dir);
        VI_CHN_ATTR_S vi{};
        vi.pcVideoNode = "/dev/video0";
        vi.u32Width = 640;
        vi.u32Height = 480;
        vi.enPixFmt = in.input;
        vi.u32BufCnt = 3;
        ASSERT_EQ(RK_MPI_VI_SetChnAttr(0, 0, &vi), 0);
        ASSERT_EQ(RK_MPI_VI_EnableChn(0, 0), 0);
        // The recorder's settings: 50 a second asked of the encoder and of the file.
        ASSERT_NO_FATAL_FAILURE(file_recording_start("/mnt/ums/Rate/rate.mp4"));
        // Two seconds of pictures, each stamped with its capture time at the input's rate.
        const int frames = 2 * in.input_fps;
        for (int i = 0; i < frames; i++)
            ASSERT_NO_FATAL_FAILURE(file_recording_picture(i, 1000000 + static_cast<uint64_t>(i) * 1000000 / in.input_fps));
        // What a power cut would leave now: the file as written so far, its fragments whole.
        const std::string file = dir + "/rate.mp4", cut = dir + "/cut.mp4";
        fs::copy_file(file, cut);
        ASSERT_NO_FATAL_FAILURE(file_recording_stop());
        EXPECT_EQ(RK_MPI_VI_DisableChn(0, 0), 0);

        const std::string rate = std::to_string(in.input_fps) + "/1";
        for (const std::string &f : {file, cut}) {
            SCOPED_TRACE(f);
            std::string p = command_output("ffprobe -v error -select_streams v:0 -count_packets -show_entries "
                                           "stream=avg_frame_rate,r_frame_rate,nb_read_packets,duration "
                                           "-of default=noprint_wrappers=1 " + f + " 2>&1");
            EXPECT_NE(p.find("avg_frame_rate=" + rate), std::string::npos) << p;
            EXPECT_NE(p.find("r_frame_rate=" + rate), std::string::npos) << p;
            // Every picture, the last one too, lasts one period of the input.
            std::vector<std::string> lengths = test_lines(command_output(
                "ffprobe -v error -select_streams v:0 -show_entries packet=duration_time -of csv=p=0 " + f + " 2>&1"));
            ASSERT_FALSE(lengths.empty());
            for (size_t i = 0; i < lengths.size(); i++)
                EXPECT_NEAR(std::stod(lengths[i]), 1.0 / in.input_fps, 1e-4) << "picture " << i;
            if (f == file) {
                EXPECT_NE(p.find("nb_read_packets=" + std::to_string(frames)), std::string::npos) << p;
                EXPECT_NEAR(duration_of(p), 2.0, 1e-3) << p;
            }
        }
    }
    fs::remove_all(dir);
}

// Every picture of a recording keeps its capture time when frames are dropped or come late,
// before and after every fragment's start (the first picture's own fragment too): the file as a
// cut leaves it while recording and the finished file alike.
TEST(Muxer, PicturesKeepTheirCaptureTimesAcrossDroppedAndLateFrames)
{
    const std::string dir = test_root() + "/mnt/ums/Gaps";
    fs::remove_all(dir);
    fs::create_directories(dir);
    ASSERT_NO_FATAL_FAILURE(file_recording_start("/mnt/ums/Gaps/gaps.mp4"));
    // Gaps between captures at 50 a second: on time, a frame dropped (two or three periods), late
    // and the next one early, slower; the frame after the first is dropped, so the first picture's
    // own fragment ends on a gap.
    const uint64_t gaps_us[] = {20000, 40000, 20000, 27000, 13000, 20000, 60000, 20000, 33000};
    std::vector<uint64_t> captured;
    uint64_t t = 1000000;
    for (int i = 0; i < 120; i++) {
        t += i == 0 ? 0 : i == 1 ? 40000 : gaps_us[i % std::size(gaps_us)];
        captured.push_back(t);
        ASSERT_NO_FATAL_FAILURE(file_recording_picture(i, t));
    }
    const std::string file = dir + "/gaps.mp4", cut = dir + "/cut.mp4";
    fs::copy_file(file, cut);
    ASSERT_NO_FATAL_FAILURE(file_recording_stop());

    const std::vector<std::string> boxes = top_boxes(cut);
    ASSERT_GE(std::count(boxes.begin(), boxes.end(), "moof"), 3) << "several fragments";
    for (const std::string &f : {cut, file}) {
        SCOPED_TRACE(f);
        std::string errors;
        const std::vector<double> times = packet_times(f, &errors);
        EXPECT_EQ(errors, "");
        ASSERT_GE(times.size(), f == file ? captured.size() : 50u);
        ASSERT_LE(times.size(), captured.size());
        std::string wrong;
        for (size_t k = 0; k < times.size(); k++) {
            const double want = static_cast<double>(captured[k] - captured[0]) / 1e6;
            if (std::fabs(times[k] - times[0] - want) > 2.0 / 90000 && wrong.empty())
                wrong = "picture " + std::to_string(k) + " at " + std::to_string(times[k] - times[0]) +
                        " s, captured at " + std::to_string(want) + " s";
        }
        EXPECT_EQ(wrong, "");
        // Its parameter sets give the rate as a most, not as a fixed rate the pictures do not keep.
        const std::string sps = command_output("ffmpeg -nostdin -v info -i " + f +
                                               " -map 0:v -c copy -bsf:v trace_headers -f null - 2>&1");
        EXPECT_TRUE(std::regex_search(sps, std::regex("time_scale +[01]+ = 100\n"))) << sps;
        EXPECT_TRUE(std::regex_search(sps, std::regex("fixed_frame_rate_flag +0 = 0"))) << sps;
        EXPECT_FALSE(std::regex_search(sps, std::regex("fixed_frame_rate_flag +1 = 1"))) << sps;
    }
    fs::remove_all(dir);
}

// ---------------------------------------------------------------- power cut

// SIGKILL at random moments of a recording: each file left plays up to at most about a second
// before its cut (it is written as half-second fragments), and none is lost.
TEST(PowerCut, RecordingKilledAtRandomMomentsPlaysUpToAboutASecondBeforeTheCut)
{
    const std::string dir = test_root() + "/mnt/ums/Cut";
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::random_device seed_source;
    const unsigned seed = seed_source();
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> moment_ms(100, 1800);
    for (int round = 0; round < 20; round++) {
        SCOPED_TRACE("round " + std::to_string(round) + ", seed " + std::to_string(seed));
        const std::string name = "VID_cut_" + std::to_string(round) + ".mp4";
        const std::string out = dir + "/" + name + ".out";
        TestProcess rec;
        ASSERT_TRUE(rec.start({test_bin("record_until_killed"), "/mnt/ums/Cut/" + name}, {"VR_ROOT=" + test_root()},
                              out));
        ASSERT_TRUE(test_wait_for(
            [&] {
                for (const auto &line : test_lines(test_read_file(out)))
                    if (line == "0")
                        return true;
                return false;
            },
            60s, 10ms))
            << test_read_file(out);
        std::this_thread::sleep_for(std::chrono::milliseconds(moment_ms(rng)));
        // The pictures that had reached the multiplexer when the power went (the coder's own
        // messages share the output).
        std::vector<std::string> lines = test_lines(test_read_file(out));
        kill(rec.pid, SIGKILL);
        rec.wait_for(30s);
        long done = -1;
        static const std::regex count_re("[0-9]+");
        for (const auto &line : lines)
            if (std::regex_match(line, count_re))
                done = std::stol(line);
        ASSERT_GE(done, 0);
        const double handed = done / 25.0;
        const std::string file = dir + "/" + name;
        std::string errors;
        std::vector<double> times = packet_times(file, &errors);
        EXPECT_EQ(errors, "") << name << " after " << handed << " s";
        if (handed < 1.0 && times.empty())
            continue; // cut before its first fragment: a valid file that holds no picture yet
        ASSERT_FALSE(times.empty()) << name << " after " << handed << " s";
        EXPECT_GE(times.back(), handed - 1.0) << name;
        EXPECT_EQ(times.front(), 0.0) << name;
        EXPECT_TRUE(std::is_sorted(times.begin(), times.end())) << name;
    }
}

// A card that fills up during a recording: the recording stops with a write failure, and
// what is left is either no file at all or a file that plays what reached the card; never an
// empty one.
TEST(PowerCut, FullCardLeavesNoEmptyFile)
{
    const std::string dir = test_root() + "/mnt/ums/Full";
    for (long card_bytes : {0L, 300L, 6000L}) {
        SCOPED_TRACE(std::to_string(card_bytes) + " bytes free");
        fs::remove_all(dir);
        fs::create_directories(dir);
        TestProcess rec;
        const std::string out = test_root() + "/full.out";
        ASSERT_TRUE(rec.start({test_bin("record_until_killed"), "/mnt/ums/Full/VID_full.mp4",
                               "--card-bytes=" + std::to_string(card_bytes)},
                              {"VR_ROOT=" + test_root()}, out));
        EXPECT_EQ(rec.wait_for(120s), 0) << test_read_file(out);
        EXPECT_NE(test_read_file(out).find("stopped after a write failure"), std::string::npos);
        const std::string file = dir + "/VID_full.mp4";
        std::vector<std::string> left = files_in("/mnt/ums/Full", ".*");
        if (card_bytes < 1000) {
            EXPECT_EQ(left, std::vector<std::string>{}) << "no room for a picture: no file";
            continue;
        }
        ASSERT_EQ(left, std::vector<std::string>{file});
        EXPECT_GT(fs::file_size(file), 0u);
        std::string errors;
        EXPECT_FALSE(packet_times(file, &errors).empty());
    }
}

// A piece whose name is taken (two starts within one second) is refused; the recording that has
// the name stays as it was.
TEST(Muxer, NameThatIsTakenIsRefusedAndTheFileKept)
{
    fs::create_directories(test_root() + "/mnt/ums/Taken");
    test_write_file(test_root() + "/mnt/ums/Taken/VID_1.mp4", "an earlier recording");
    MUXER_CHN_ATTR_S m{};
    m.enMode = MUXER_TYPE_MP4;
    char output[] = "/mnt/ums/Taken/VID_1.mp4";
    m.pcOutputFile = output;
    m.stVideoStreamParam = {RK_CODEC_TYPE_H264, IMAGE_TYPE_NV12, 320, 240, 1000000, 25, 100, 41};
    ASSERT_EQ(RK_MPI_MUXER_EnableChn(10, &m), 0);
    MPP_CHN_S ev_chn{RK_ID_MUXER, 0, 10};
    {
        std::lock_guard<std::mutex> g(split_lock);
        split_events.clear();
    }
    ASSERT_EQ(RK_MPI_SYS_RegisterEventCb(&ev_chn, nullptr, split_event), 0);
    ASSERT_EQ(RK_MPI_MUXER_StreamStart(10), 0);
    ASSERT_EQ(RK_MPI_MUXER_StreamStop(10), 0);
    EXPECT_EQ(RK_MPI_MUXER_DisableChn(10), 0);
    EXPECT_EQ(test_read_file(test_root() + "/mnt/ums/Taken/VID_1.mp4"), "an earlier recording");
    std::lock_guard<std::mutex> g(split_lock);
    ASSERT_EQ(split_events.size(), 1u);
    EXPECT_EQ(split_events[0],
              std::make_pair(int(MUXER_EVENT_ERR_CREATE_FILE_FAIL), std::string("/mnt/ums/Taken/VID_1.mp4")));
}

// ---------------------------------------------------------------- live stream

TEST_F(Capture, LiveStreamServesH264AndStopsAndStartsAgain)
{
    // The network services start the ONVIF server on its fixed ports: they get a namespace, and
    // there the stream keeps its default port, the one the ONVIF server advertises.
    ASSERT_TRUE(onvif_test_enter_netns());
    std::filesystem::create_directories(test_root() + "/oem");
    test_write_file(test_root() + "/oem/config.xml",
                    "<c><server_ip>127.0.0.1</server_ip><profile><video_source><width>1280</width>"
                    "<height>720</height></video_source></profile></c>");
    const std::string route = "route add -net 239.255.255.250 netmask 255.255.255.255 wlan0";
    test_clear_shell_log();
    VideoFeeder feed;
    set_ui_compose_state(1);

    for (int round = 1; round <= 2; round++) {
        ASSERT_EQ(rtsp_onvif_start(), 0);
        EXPECT_EQ(rtsp_onvif_start(), 0) << "a second start starts nothing";
        EXPECT_EQ(get_rtsp_stop_state(), 0);
        EXPECT_EQ(count_lines_with(test_shell_log(), route), round);

        std::string reply = onvif_test_request(8081, onvif_test_soap("<GetStreamUri><ProfileToken>PROFILE_000"
                                                                     "</ProfileToken></GetStreamUri>"));
        size_t a = reply.find("<tt:Uri>"), b = reply.find("</tt:Uri>");
        ASSERT_TRUE(a != std::string::npos && b != std::string::npos) << reply;
        const std::string url = reply.substr(a + 8, b - a - 8);
        EXPECT_EQ(url, "rtsp://127.0.0.1:8554/stream/av1_0");
        std::string p = command_output("ffprobe -v error -rtsp_transport tcp -show_entries stream=codec_name,width,height "
                            "-of default=noprint_wrappers=1 " + url + " 2>&1");
        EXPECT_NE(p.find("codec_name=h264"), std::string::npos) << p;
        EXPECT_NE(p.find("width=1024"), std::string::npos) << p;
        EXPECT_NE(p.find("height=768"), std::string::npos) << p;
        std::string raw = test_root() + "/sim/frames.raw";
        fs::remove(raw);
        command_output("ffmpeg -v error -rtsp_transport tcp -i " + url + " -frames:v 10 -f rawvideo -pix_fmt gray -y " + raw +
            " 2>&1");
        EXPECT_EQ(fs::exists(raw) ? fs::file_size(raw) : 0u, 10u * 1024 * 768) << "ten decoded frames";
        if (round == 1) {
            // With nobody watching, the stream's encoder codes nothing.
            long coded = -1;
            EXPECT_TRUE(test_wait_for(
                [&] {
                    long now = host_venc_frames(5);
                    bool resting = now == coded;
                    coded = now;
                    return resting;
                },
                60s, 1000ms));
            // A client's packet times rise strictly while other clients come and go (each start
            // has the encoder code an IDR picture).
            std::atomic<bool> done{false};
            std::thread others([&] {
                while (!done.load())
                    command_output("ffmpeg -v quiet -rtsp_transport tcp -i " + url + " -frames:v 3 -f null -");
            });
            std::string errors;
            std::vector<double> dts;
            int no_dts = 0; // the first packet: ffprobe gives it no decoding time of its own
            static const std::regex number("-?[0-9]+(\\.[0-9]+)?");
            const std::string probe_cmd = "timeout 300 ffprobe -v error -rtsp_transport tcp -select_streams v:0 "
                                          "-show_entries packet=dts_time -of csv=p=0 -read_intervals %+#50 " +
                                          url + " 2>&1";
            for (const auto &line : test_lines(command_output(probe_cmd))) {
                if (std::regex_match(line, number))
                    dts.push_back(std::stod(line));
                else if (line == "N/A")
                    no_dts++;
                else if (!line.empty())
                    errors += line + "\n";
            }
            done = true;
            others.join();
            EXPECT_EQ(errors, "");
            EXPECT_LE(no_dts, 1);
            EXPECT_GE(dts.size(), 49u);
            for (size_t i = 1; i < dts.size(); i++)
                EXPECT_GT(dts[i], dts[i - 1]) << "packet " << i;
        }

        ASSERT_EQ(rtsp_onvif_stop(), 0);
        EXPECT_EQ(get_rtsp_stop_state(), 1);
    }
    set_cvbs_vi_state(0);
    m_ui_vi_blend_uninit();
    std::filesystem::remove(test_root() + "/oem/config.xml");
}

// ---------------------------------------------------------------- capture time

// Every frame of the video input keeps its capture time through every stage to the recording's
// file, the stream's encoder and the photo: each stage's picture of input frame n carries frame
// n's capture time (not the moment a stage copied or made it), and the file's picture times are
// the capture times of the frames it holds.
TEST_F(Capture, EveryStageCarriesItsFramesCaptureTimeToTheFileTheStreamAndThePhoto)
{
    ASSERT_TRUE(onvif_test_enter_netns()); // the stream's server binds its port there
    const std::string dir = "/mnt/ums/Video/Times";
    fs::remove_all(test_root() + dir);
    fs::create_directories(test_root() + dir);
    set_ui_compose_state(1);
    host_stamps_take();
    host_stamps_record(true);
    host_vi_set_paused(false); // the video input's own frames, numbered and stamped with their capture time

    ASSERT_EQ(rtsp_venc_init(), 0);
    m_recorder_set_video_time(0);
    ASSERT_EQ(set_record_file_path(dir.c_str()), 0);
    ASSERT_EQ(m_recorder_start(), 0);
    set_video_recorder_state(2);
    char name[RECORD_NAME_LEN] = {0};
    EXPECT_TRUE(test_wait_for([&] { return m_recorder_get_FileName(name) == 0; }, 60s, 20ms));
    ASSERT_EQ(set_photo_file_path("/mnt/ums/Photo"), 0);
    ASSERT_EQ(m_photo_takePhoto(), 0);
    char photo[PHOTO_NAME_LEN] = {0};
    EXPECT_TRUE(test_wait_for([&] { return take_photo_file_name(photo) == 0; }, 60s, 10ms));
    // A second and more of the recording.
    std::vector<HostStageStamp> stamps;
    auto coded_by = [&](int stage, int chn) {
        return std::count_if(stamps.begin(), stamps.end(),
                             [&](const HostStageStamp &s) { return s.stage == stage && s.chn == chn; });
    };
    EXPECT_TRUE(test_wait_for(
        [&] {
            for (const HostStageStamp &s : host_stamps_take())
                stamps.push_back(s);
            return coded_by(HOST_STAGE_VENC, 1) >= 60;
        },
        120s, 50ms));
    set_video_recorder_state(0);
    EXPECT_EQ(m_recorder_stop(), 0);
    EXPECT_EQ(rtsp_venc_uninit(), 0);
    set_cvbs_vi_state(0);
    m_photo_input_pause();
    m_ui_vi_blend_uninit();
    host_vi_set_paused(true);
    host_stamps_record(false);
    for (const HostStageStamp &s : host_stamps_take())
        stamps.push_back(s);

    // The video input's frames: number to capture time.
    std::map<uint64_t, uint64_t> captured;
    for (const HostStageStamp &s : stamps)
        if (s.stage == HOST_STAGE_VI)
            captured[s.seq] = s.capture_us;
    ASSERT_GT(captured.size(), 50u);
    // Every later stage, by frame number and capture time together: the pull thread's input,
    // the blend stage's picture (copied when the pull thread sends it) and its NV12 picture, the
    // stream's picture, the recorder's, the photo's and the stream's encoders.
    const struct {
        int stage, chn;
        const char *what;
        bool must; // the stream's encoder codes only while somebody takes its pictures
    } stages[] = {
        {HOST_STAGE_RGA, 0, "RGA0, the pull thread's input", true},
        {HOST_STAGE_VO, 0, "VO0, the screen", true},
        {HOST_STAGE_RGA, 1, "the blend stage's picture", true},
        {HOST_STAGE_RGA, 2, "the blend stage's NV12 picture", true},
        {HOST_STAGE_RGA, 4, "the stream's picture", true},
        {HOST_STAGE_VENC, 1, "the recorder's encoder", true},
        {HOST_STAGE_VENC, 2, "the photo's encoder", true},
        {HOST_STAGE_VENC, 5, "the stream's encoder", false},
    };
    for (const auto &st : stages) {
        SCOPED_TRACE(st.what);
        long n = 0, wrong = 0;
        std::string first_wrong;
        for (const HostStageStamp &s : stamps) {
            if (s.stage != st.stage || s.chn != st.chn)
                continue;
            n++;
            auto it = captured.find(s.seq);
            if (s.seq == 0 || it == captured.end() || it->second != s.capture_us) {
                if (!wrong++)
                    first_wrong = "frame " + std::to_string(s.seq) + " carries " + std::to_string(s.capture_us) +
                                  ", captured at " +
                                  (it == captured.end() ? std::string("(unknown)") : std::to_string(it->second));
            }
        }
        if (st.must) {
            EXPECT_GT(n, 0);
        }
        EXPECT_EQ(wrong, 0) << first_wrong;
    }

    // The photo: its encoder's picture came with the capture time of a frame of the input.
    std::smatch m;
    const std::string log = app_log();
    ASSERT_TRUE(std::regex_search(log, m, std::regex(std::string(photo) + ",size:[0-9]+, mode:[0-9]+, channel:[0-9]+,"
                                                                         "timestamp:([0-9]+)")))
        << photo;
    const uint64_t photo_time = std::stoull(m[1]);
    EXPECT_TRUE(std::any_of(captured.begin(), captured.end(), [&](const auto &c) { return c.second == photo_time; }))
        << "the photo's time " << photo_time << " is no frame's capture time";

    // The file: its pictures' times are the capture times of the recorder's coded frames, from
    // the first one in the file on (every coded picture after it reaches the file).
    std::vector<uint64_t> coded;
    for (const HostStageStamp &s : stamps)
        if (s.stage == HOST_STAGE_VENC && s.chn == 1 && captured.count(s.seq))
            coded.push_back(captured[s.seq]);
    std::vector<std::string> files = files_in(dir, "VID_.*\\.mp4");
    ASSERT_EQ(files.size(), 1u);
    std::string errors;
    const std::vector<double> times = packet_times(files[0], &errors);
    EXPECT_EQ(errors, "");
    ASSERT_GE(times.size(), 25u);
    ASSERT_LE(times.size(), coded.size());
    // Within two ticks of the file's 90 kHz clock.
    constexpr double kTolerance = 2.0 / 90000;
    size_t matched_from = coded.size();
    for (size_t j0 = 0; j0 + times.size() <= coded.size() && matched_from == coded.size(); j0++) {
        bool all = true;
        for (size_t k = 1; k < times.size() && all; k++)
            all = std::fabs((times[k] - times[0]) - static_cast<double>(coded[j0 + k] - coded[j0]) / 1e6) <= kTolerance;
        if (all)
            matched_from = j0;
    }
    std::string seen;
    for (size_t k = 0; k < std::min<size_t>(8, times.size()); k++)
        seen += std::to_string(times[k] - times[0]) + " ";
    seen += "\ncoded: ";
    for (size_t k = 0; k < std::min<size_t>(12, coded.size()); k++)
        seen += std::to_string(static_cast<double>(coded[k] - coded[0]) / 1e6) + " ";
    EXPECT_LT(matched_from, coded.size()) << "the file's picture times are not the capture times of its frames\n"
                                          << seen;
    fs::remove_all(test_root() + dir);
}

TEST(FrameSlot, ReadFrameCopiesNewFramesWithinTheCapacity)
{
    std::vector<char> buf(16);
    stream_frame_req req{buf.data(), 16, -1, 0};
    EXPECT_EQ(rtsp_readFrame(&req), -3) << "nobody streams";
    EXPECT_EQ(req.len, 0);
    rtsp_stopStream(0); // at 0 it stays 0
    EXPECT_EQ(rtsp_readFrame(&req), -3);

    rtsp_startStream(0);
    req.stream_type = 2;
    EXPECT_EQ(rtsp_readFrame(&req), -1) << "bad type";
    req.stream_type = 0;

    const char small[] = "0123456789";
    ASSERT_EQ(rtsp_slot_store(small, 10), 0);
    req.len = 16;
    EXPECT_EQ(rtsp_readFrame(&req), 0);
    EXPECT_EQ(req.len, 10);
    EXPECT_EQ(std::string(buf.data(), 10), "0123456789");
    req.len = 16;
    EXPECT_EQ(rtsp_readFrame(&req), 0);
    EXPECT_EQ(req.len, 0) << "same frame again";

    std::vector<char> big(17, 'x');
    ASSERT_EQ(rtsp_slot_store(big.data(), 17), 0);
    req.len = 16;
    EXPECT_EQ(rtsp_readFrame(&req), 0);
    EXPECT_EQ(req.len, 0) << "larger than the request's buffer: skipped";
    rtsp_stopStream(0);
    EXPECT_EQ(rtsp_readFrame(&req), -3);
}

// ---------------------------------------------------------------- blend stage life cycle

TEST_F(Capture, BlendStageSecondInitOrStartChangesNothing)
{
    ASSERT_EQ(m_ui_vi_blend_init(), 0);
    EXPECT_EQ(m_ui_vi_blend_init(), -1);
    EXPECT_EQ(m_ui_vi_blend_start(), 0);
    EXPECT_EQ(m_ui_vi_blend_start(), -1);
    EXPECT_EQ(m_ui_vi_blend_stop(), 0);
    EXPECT_EQ(m_ui_vi_blend_stop(), -1);
    EXPECT_EQ(m_ui_vi_blend_uninit(), 0);
    EXPECT_EQ(m_ui_vi_blend_uninit(), -1);
    EXPECT_EQ(m_ui_vi_blend_start(), -1) << "not initialised";
}

TEST_F(Capture, BlendThreadThatGivesUpIsMarkedStoppedAndGoodFramesResetTheCount)
{
    m_ui_vi_blend_set_timing(5, 5); // 101 empty pulls take at least a second
    ASSERT_EQ(m_ui_vi_blend_init(), 0);
    ASSERT_EQ(m_ui_vi_blend_start(), 0);

    // A good frame between two runs of empty pulls keeps the thread going.
    MB_IMAGE_INFO_S info{640, 480, 640, 480, IMAGE_TYPE_RGB888};
    for (int i = 0; i < 8; i++) {
        std::this_thread::sleep_for(150ms);
        MEDIA_BUFFER mb = RK_MPI_MB_CreateImageBuffer(&info, RK_FALSE, 0);
        RK_MPI_SYS_SendMediaBuffer(RK_ID_RGA, get_blend_rga_chn().s32ChnId, mb);
        RK_MPI_MB_ReleaseBuffer(mb);
    }
    EXPECT_EQ(m_ui_vi_blend_start(), -1) << "still running";

    // Left without frames it ends and can be started again.
    EXPECT_TRUE(test_wait_for([] { return m_ui_vi_blend_start() == 0; }, 60s, 10ms));
    EXPECT_NE(app_log().find("loopPull_blend  stRga_viChn  0=== break!!!"), std::string::npos);
    m_ui_vi_blend_set_timing(500, 40);
    EXPECT_EQ(m_ui_vi_blend_uninit(), 0);
}

TEST_F(Capture, BlendUninitReturnsOnlyAfterTheThreadHasEnded)
{
    VideoFeeder feed;
    set_ui_compose_state(1);
    for (int round = 0; round < 3; round++) {
        ASSERT_EQ(m_ui_vi_blend_init(), 0);
        ASSERT_EQ(m_ui_vi_blend_start(), 0);
        set_video_recorder_state(1);
        std::this_thread::sleep_for(150ms);
        int ends = count_in(app_log(), "loopPull_blend:end !!!!");
        ASSERT_EQ(m_ui_vi_blend_uninit(), 0);
        EXPECT_EQ(count_in(app_log(), "loopPull_blend:end !!!!"), ends + 1);
        set_video_recorder_state(0);
    }
}

// An init that fails part-way takes down what it made: with the channel in its way gone, the
// next init succeeds instead of finding its own leftovers.
TEST_F(Capture, InitThatFailsPartWayLeavesItsChannelsFree)
{
    RGA_ATTR_S attr{};
    attr.stImgIn = {IMAGE_TYPE_RGB888, 0, 0, 640, 480, 640, 480};
    attr.stImgOut = {IMAGE_TYPE_RGB888, 0, 0, 640, 480, 640, 480};
    attr.bEnBufPool = RK_TRUE;
    attr.u16BufPoolCnt = 1;
    struct Case {
        const char *what;
        int blocked_rga; // a channel of someone else's where the init wants one
        int (*init)();
        int (*uninit)();
    } cases[] = {
        {"blend stage", get_blend_enc_chn().s32ChnId, m_ui_vi_blend_init, m_ui_vi_blend_uninit},
        {"photo encoder", get_blend_rga_chn().s32ChnId, m_photo_init, m_photo_uninit},
        {"recorder", get_blend_rga_chn().s32ChnId, m_recorder_init, m_recorder_uninit},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(RK_MPI_RGA_CreateChn(c.blocked_rga, &attr), 0) << c.what;
        EXPECT_EQ(c.init(), -1) << c.what;
        ASSERT_EQ(RK_MPI_RGA_DestroyChn(c.blocked_rga), 0) << c.what;
        EXPECT_EQ(c.init(), 0) << c.what;
        EXPECT_EQ(c.uninit(), 0) << c.what;
        m_ui_vi_blend_uninit();
    }
}

// ---------------------------------------------------------------- what a cut leaves

namespace {

// Two seconds of the test picture at 50 a second (100 pictures, a key picture every 25), made by
// ffmpeg with the layout flags given; its bytes.
std::string clip(const std::string &name, const std::string &flags)
{
    const std::string dir = test_root() + "/media";
    fs::create_directories(dir);
    const std::string path = dir + "/" + name;
    if (!fs::exists(path) &&
        test_sh("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=50:d=2 "
                "-c:v libx264 -bf 0 -g 25 -pix_fmt yuv420p " + flags + " '" + path + "'") != 0)
        return "";
    return test_read_file(path);
}

// The layouts a card meets: ours while recording (fragments), an ordinary file with its index
// last (ours once finished, most tools) and first (made for streaming).
std::string fragmented()
{
    return clip("fragmented.mp4", "-movflags +frag_keyframe+empty_moov+default_base_moof");
}
std::string index_last()
{
    return clip("index_last.mp4", "");
}
std::string index_first()
{
    return clip("index_first.mp4", "-movflags +faststart");
}

// The pictures ffprobe decodes from the bytes: what a player makes of them.
int pictures_decoded(const std::string &bytes)
{
    const std::string path = test_root() + "/media/decoded_check.mp4";
    test_write_file(path, bytes);
    std::string out = command_output("ffprobe -v quiet -count_frames -select_streams v:0 -show_entries "
                                     "stream=nb_read_frames -of csv=p=0 '" + path + "' 2>/dev/null");
    fs::remove(path);
    return atoi(out.c_str());
}

int picture_in(const std::string &bytes)
{
    const std::string path = test_root() + "/mnt/ums/picture_check.mp4";
    test_write_file(path, bytes);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    int r = m_recorder_mp4_has_picture(fd);
    close(fd);
    fs::remove(path);
    return r;
}

struct CutCase {
    const char *what;
    std::string bytes;
    int want; // 1 a picture, 0 none can be decoded, -1 not ours to judge
};

// Every way a file reaches the card cut short, with what the check makes of it.
std::vector<CutCase> cut_cases()
{
    const std::string frag = fragmented(), last = index_last(), first = index_first();
    std::vector<CutCase> out;
    if (frag.empty() || last.empty() || first.empty())
        return out;
    const Mp4Box moof = mp4_top(frag, "moof").at(0), fmdat = mp4_top(frag, "mdat").at(0);
    const Mp4Box lmoov = mp4_top(last, "moov").at(0), fmoov_first = mp4_top(first, "moov").at(0);
    const Mp4Box first_mdat = mp4_top(first, "mdat").at(0), last_mdat = mp4_top(last, "mdat").at(0);
    std::string past_end = last;
    mp4_put32(past_end, lmoov.at, static_cast<uint32_t>(lmoov.size + 4096));
    (void)fmoov_first;
    out = {
        {"empty", "", 0},
        {"cut inside the first box header", frag.substr(0, 6), 0},
        {"not an MP4", "RIFF" + std::string(100, 'x'), -1},
        // Ours while recording: the header, then fragments of an index and its pictures.
        {"recording: the header alone", frag.substr(0, moof.at), 0},
        {"recording: the first fragment's index cut", frag.substr(0, moof.at + moof.size / 2), 0},
        {"recording: cut inside the first picture", frag.substr(0, fmdat.body() + 10), 0},
        {"recording: the first fragment short of its end", frag.substr(0, fmdat.end() - 1), 1},
        {"recording: whole", frag, 1},
        // Copied from a computer, index first: what reached the card plays.
        {"index first: whole", first, 1},
        {"index first: copied half-way", first.substr(0, first.size() / 2), 1},
        {"index first: cut inside the first picture", first.substr(0, first_mdat.body() + 10), 0},
        {"index first: cut after the index", first.substr(0, first_mdat.body()), 0},
        // Index last: whole, its index claiming to run past the end, its index's tail cut.
        {"index last: whole", last, 1},
        {"index last: the index claims to run past the end", past_end, 1},
        {"index last: the index's last bytes cut", last.substr(0, last.size() - 12), 1},
        // Pictures no index places (a copy cut before its index): not a cut recording of ours.
        {"index last: copied half-way", last.substr(0, last.size() / 2), -1},
        {"index last: cut inside the first picture", last.substr(0, last_mdat.body() + 10), -1},
    };
    return out;
}

} // namespace

// A file stays when a player can decode a picture of it; it is judged "no picture" only when
// nothing of it decodes (checked against ffprobe for every case).
TEST(CutRecording, PictureCheckKeepsWhatAPlayerDecodes)
{
    const std::vector<CutCase> cases = cut_cases();
    ASSERT_FALSE(cases.empty()) << "ffmpeg could not make the clips";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const int decoded = pictures_decoded(c.bytes);
        const int r = picture_in(c.bytes);
        EXPECT_EQ(r, c.want) << decoded << " pictures decode";
        if (decoded > 0) {
            EXPECT_EQ(r, 1) << decoded << " pictures decode, yet no picture was found";
        }
        if (r == 0) {
            EXPECT_EQ(decoded, 0);
        }
    }
}

// After the storage is mounted, the folder of the recordings keeps only what plays: a VID file
// with no whole picture goes, an interrupted finish's copy goes beside its recording or takes
// its place when the recording is gone; nothing else is touched, and nothing blocks.
// A photo cut between its write and its rename leaves its copy: it goes after the mount, whole
// or not (it was never posted); nothing else in the folder is touched.
TEST(CutPhoto, CleanupAfterMountRemovesOnlyTheCopiesOfPhotos)
{
    const std::string dir = "/mnt/ums/CutPhotos";
    const std::string host = test_root() + dir;
    fs::remove_all(host);
    fs::create_directories(host + "/IMG_20260101_000004.jpg.tmp"); // a folder of that name
    const std::string outside = test_temp_dir("vr_cut_photo_outside") + "/IMG_x.jpg.tmp";
    test_write_file(outside, "outside the root");
    fs::create_symlink(outside, host + "/IMG_20260101_000005.jpg.tmp");
    ASSERT_EQ(mkfifo((host + "/IMG_20260101_000006.jpg.tmp").c_str(), 0644), 0);
    struct {
        const char *name;
        bool stays;
    } cases[] = {
        {"IMG_20260101_000001.jpg.tmp", false}, {"IMG_20260101_000002.jpg.tmp", false},
        {"IMG_20260101_000001.jpg", true},      {"notes.jpg.tmp", true},
        {"IMG_20260101_000003.jpg.tmp.old", true}, {"VID_20260101_000001.mp4.tmp", true},
    };
    for (const auto &c : cases)
        test_write_file(host + "/" + c.name, "\xff\xd8 part of a picture");
    std::string log_before = app_log();

    EXPECT_EQ(m_photo_clean_cut_files(dir.c_str()), 2);

    for (const auto &c : cases)
        EXPECT_EQ(fs::exists(host + "/" + c.name), c.stays) << c.name;
    EXPECT_TRUE(fs::is_directory(host + "/IMG_20260101_000004.jpg.tmp"));
    EXPECT_TRUE(fs::is_symlink(host + "/IMG_20260101_000005.jpg.tmp"));
    EXPECT_EQ(test_read_file(outside), "outside the root");
    EXPECT_EQ(fs::status(host + "/IMG_20260101_000006.jpg.tmp").type(), fs::file_type::fifo);
    std::string log = app_log().substr(std::min(log_before.size(), app_log().size()));
    EXPECT_EQ(count_in(log, "a photo cut before it took its name"), 2) << log;
    EXPECT_EQ(m_photo_clean_cut_files(dir.c_str()), 0) << "a second pass finds nothing to do";
    fs::remove_all(host);
    fs::remove(outside);
}

// A card's file names are the card's: one with a line break or a terminal control adds no line
// of its own to the log when the start-up check removes it.
TEST(CutPhoto, CardNamesAddNoLineToTheLog)
{
    const std::string dir = "/mnt/ums/CutNames";
    const std::string host = test_root() + dir;
    fs::remove_all(host);
    fs::create_directories(host);
    const char *breaks[] = {"\n", "\r", "\r\n", "\x1b[2J", "\x07", "\x7f", "\xc2\x9b"};
    for (const char *brk : breaks)
        test_write_file(host + "/IMG_" + brk + "12:00:00.000 <6> [x][y:1]:F.jpg.tmp", "part");
    std::string log_before = app_log();
    EXPECT_EQ(m_photo_clean_cut_files(dir.c_str()), (int)std::size(breaks));
    std::string log = app_log().substr(std::min(log_before.size(), app_log().size()));
    EXPECT_EQ(count_in(log, "a photo cut before it took its name"), (int)std::size(breaks)) << log;
    EXPECT_EQ(test_log_foreign_lines(log, "12:00:00.000 <6> [x][y:1]:F"), std::vector<std::string>{}) << log;
    fs::remove_all(host);
}

TEST(CutRecording, CleanupAfterMountRemovesOnlyWhatCannotPlay)
{
    const std::string dir = "/mnt/ums/CutFolder";
    const std::string host = test_root() + dir;
    fs::remove_all(host);
    fs::create_directories(host);
    const std::vector<CutCase> cut = cut_cases();
    ASSERT_FALSE(cut.empty()) << "ffmpeg could not make the clips";
    const std::string frag = fragmented(), last = index_last();
    const Mp4Box moof = mp4_top(frag, "moof").at(0);
    struct Row {
        std::string name;
        std::string bytes;
        std::string left; // the name it is left under, "" when it goes
    };
    std::vector<Row> rows;
    // Every cut case as a recording: it goes only when nothing of it decodes.
    for (size_t i = 0; i < cut.size(); i++) {
        char name[40];
        snprintf(name, sizeof(name), "VID_20260101_%06zu.mp4", i + 100);
        rows.push_back({name, cut[i].bytes, cut[i].want == 0 ? "" : name});
    }
    // The copies of an interrupted finish: beside their recording they go; alone, a whole one
    // takes the recording's place and any other goes.
    rows.push_back({"VID_20260101_000003.mp4", frag, "VID_20260101_000003.mp4"});
    rows.push_back({"VID_20260101_000003.mp4.tmp", last.substr(0, last.size() / 2), ""});
    rows.push_back({"VID_20260101_000004.mp4.tmp", last, "VID_20260101_000004.mp4"});
    rows.push_back({"VID_20260101_000005.mp4.tmp", frag.substr(0, moof.at), ""});
    rows.push_back({"VID_20260101_000006.mp4.tmp", last.substr(0, last.size() / 2), ""});
    rows.push_back({"VID_20260101_000007.mp4.tmp", "not a recording of ours", "VID_20260101_000007.mp4.tmp"});
    rows.push_back({"notes.txt", "", "notes.txt"});
    rows.push_back({"IMG_20260101_000001.mp4", "", "IMG_20260101_000001.mp4"});
    int removed = 0, copies_removed = 0;
    for (const auto &r : rows) {
        test_write_file(host + "/" + r.name, r.bytes);
        if (r.left.empty())
            (r.name.ends_with(".tmp") ? copies_removed : removed)++;
    }
    ASSERT_EQ(mkfifo((host + "/VID_20260101_000008.mp4").c_str(), 0644), 0);
    ASSERT_EQ(mkfifo((host + "/VID_20260101_000009.mp4.tmp").c_str(), 0644), 0);
    std::string log_before = app_log();

    EXPECT_EQ(m_recorder_clean_cut_files(dir.c_str()), removed + copies_removed + 1);

    std::vector<std::string> want{"VID_20260101_000008.mp4", "VID_20260101_000009.mp4.tmp"};
    for (const auto &r : rows)
        if (!r.left.empty())
            want.push_back(r.left);
    std::sort(want.begin(), want.end());
    std::vector<std::string> left;
    for (const auto &f : files_in(dir, ".*"))
        left.push_back(fs::path(f).filename().string());
    EXPECT_EQ(left, want);
    // What stays is untouched, byte for byte.
    for (const auto &r : rows) {
        if (r.left == r.name) {
            EXPECT_EQ(test_read_file(host + "/" + r.name), r.bytes) << r.name;
        }
    }
    EXPECT_EQ(test_read_file(host + "/VID_20260101_000004.mp4"), last);
    std::string log = app_log().substr(std::min(log_before.size(), app_log().size()));
    EXPECT_EQ(count_in(log, "the recording was cut before its first picture"), removed) << log;
    EXPECT_EQ(count_in(log, "the copy of an interrupted finish"), copies_removed) << log;
    EXPECT_EQ(count_in(log, "completed " + dir + "/VID_20260101_000004.mp4"), 1) << log;
    EXPECT_EQ(m_recorder_clean_cut_files(dir.c_str()), 0) << "a second pass finds nothing to do";
    fs::remove_all(host);
}

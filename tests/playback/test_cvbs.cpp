// Analogue/USB video output over the adapter stand-in: the adapter's set-up order, one bulk
// transfer of a PAL UYVY frame for every second composed frame, the stop, and the bus without
// an adapter.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "lvgl/lvgl_test_display.h"
#include "ms91xx/host_ms91xx.h"
#include "rkmedia/host_rkmedia.h"
#include "rkmedia_api.h"
#include "sensor/m_cvbs.h"
#include "sensor/m_uiBuff_to_viBuff.h"
#include "support/test_png.h"
#include "support/test_process.h"
#include "support/test_root.h"

using namespace std::chrono_literals;

namespace {

const std::vector<std::string> kInitCalls = {
    "libusb_open_device_with_vid_pid(0x345f,0x9132)",
    "ms91xx_claimInterface(0)",
    "ms91xx_set_start_trans(0)",
    "ms91xx_set_power_on(1)",
    "ms91xx_set_transfer_mode_frame()",
    "ms91xx_set_video_in(720,576,0x22,0)",
    "ms91xx_set_video_out(17,1,720,576)",
    "ms91xx_set_start_trans(1)",
    "ms91xx_set_video_on(1)",
};

const std::vector<std::string> kStopCalls = {
    "ms91xx_set_video_on(0)",
    "ms91xx_set_power_on(0)",
    "ms91xx_releaseInterface(0)",
    "libusb_close()",
};

std::string gpio_file(int n, const char *name)
{
    return test_root() + "/sys/class/gpio/gpio" + std::to_string(n) + "/" + name;
}

// A sysfs GPIO file's text without its line end.
std::string gpio_read(int n, const char *name)
{
    std::string s = test_read_file(gpio_file(n, name));
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

// The sysfs GPIO lines of the output stage: presence line 3 (fitted), enable line 16 raised by
// the settings screen before it starts the output.
void make_gpio_lines()
{
    test_write_file(test_root() + "/sys/class/gpio/export", "");
    test_write_file(gpio_file(3, "direction"), "in\n");
    test_write_file(gpio_file(3, "value"), "1\n");
    test_write_file(gpio_file(16, "direction"), "out\n");
    test_write_file(gpio_file(16, "value"), "1\n");
}


// One live frame of one colour (B, G, R) into the blend stage, as the display pull thread sends it.
void send_live_frame(uint8_t b, uint8_t g, uint8_t r)
{
    MB_IMAGE_INFO_S info{640, 480, 640, 480, IMAGE_TYPE_RGB888};
    MEDIA_BUFFER mb = RK_MPI_MB_CreateImageBuffer(&info, RK_TRUE, 0);
    ASSERT_NE(mb, nullptr);
    auto *p = static_cast<uint8_t *>(RK_MPI_MB_GetPtr(mb));
    for (size_t i = 0; i < 640u * 480; i++) {
        p[i * 3] = b;
        p[i * 3 + 1] = g;
        p[i * 3 + 2] = r;
    }
    media_chn blend = get_blend_rga_chn();
    RK_MPI_SYS_SendMediaBuffer(blend.enModId, blend.s32ChnId, mb);
    RK_MPI_MB_ReleaseBuffer(mb);
}

size_t count_in_log(const std::string &text)
{
    std::string log = test_read_file(test_root() + "/var/log/vr_app.log");
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
        n++;
    return n;
}

std::vector<std::string> calls_from(const std::vector<std::string> &calls, size_t from, size_t n)
{
    if (from >= calls.size())
        return {};
    return std::vector<std::string>(calls.begin() + static_cast<long>(from),
                                    calls.begin() + static_cast<long>(std::min(calls.size(), from + n)));
}

class Cvbs : public ::testing::Test {
protected:
    void SetUp() override
    {
        make_gpio_lines();
        host_ms91xx_clear();
        host_ms91xx_set_present(true);
    }
    void TearDown() override
    {
        if (get_cvbs_media_state())
            cvbs_media_uninit();
        host_ms91xx_set_present(false);
    }
    test_display display{320, 240};
};

} // namespace

TEST_F(Cvbs, SetsTheAdapterUpSendsEverySecondFrameAndPowersDownAtStop)
{
    ASSERT_EQ(cvbs_media_init(), 0);
    EXPECT_EQ(get_cvbs_media_state(), 1);
    EXPECT_EQ(host_ms91xx_calls(), kInitCalls);

    host_ms91xx_clear();
    // Every frame gets through, however busy the machine: the count below depends on it.
    host_rkmedia_set_lossless(true);
    for (int i = 0; i < 6; i++) {
        send_live_frame(0, 0, 255); // red
        std::this_thread::sleep_for(40ms);
    }
    ASSERT_TRUE(test_wait_for([] { return host_ms91xx_frames() >= 3; }, 60s));
    std::this_thread::sleep_for(100ms);
    host_rkmedia_set_lossless(false);
    EXPECT_EQ(host_ms91xx_frames(), 3);

    // Each frame: one bulk transfer of 720 x 576 UYVY, the trigger toggled, the frame register set.
    std::vector<std::string> calls = host_ms91xx_calls();
    ASSERT_EQ(calls.size(), 9u);
    for (int f = 0; f < 3; f++) {
        SCOPED_TRACE(f);
        std::vector<std::string> want = {"ms91xx_usbBulkTransfer(4,829440,300)",
                                         "ms91xx_frame_trigger_switch(" + std::to_string(f % 2 == 0 ? 1 : 0) + ")",
                                         "ms91xx_xdata_write(0xF202,1)"};
        EXPECT_EQ(calls_from(calls, static_cast<size_t>(f) * 3, 3), want);
    }
    std::vector<uint8_t> frame;
    ASSERT_TRUE(host_ms91xx_last_frame(&frame));
    ASSERT_EQ(frame.size(), 720u * 576 * 2);
    // Red in studio-range UYVY: U about 90, Y about 82, V about 240.
    for (size_t at : {size_t{0}, frame.size() / 2, frame.size() - 4}) {
        EXPECT_NEAR(frame[at], 90, 8);
        EXPECT_NEAR(frame[at + 1], 82, 8);
        EXPECT_NEAR(frame[at + 2], 240, 8);
    }

    host_ms91xx_clear();
    size_t empty_pulls = count_in_log("loopPull_cvbsThread  src_mb");
    ASSERT_EQ(cvbs_media_uninit(), 0);
    EXPECT_EQ(get_cvbs_media_state(), 0);
    // The destroyed channel woke the waiting pull at once (one empty pull, no time-out), and
    // the thread was gone before the adapter closed.
    EXPECT_EQ(count_in_log("loopPull_cvbsThread  src_mb"), empty_pulls + 1);
    EXPECT_EQ(count_in_log("loopPull_cvbsThread still running"), 0u);
    EXPECT_EQ(host_ms91xx_calls(), kStopCalls);
    EXPECT_EQ(host_ms91xx_open_handles(), 0);
    EXPECT_EQ(gpio_read(16, "value"), "0");
    // The channel and, with no recording or stream, the blend stage are gone.
    EXPECT_EQ(RK_MPI_RGA_DestroyChn(6), RK_ERR_SYS_UNEXIST);
    EXPECT_EQ(m_ui_vi_blend_uninit(), -1);
    // Frames after the stop go nowhere.
    send_live_frame(0, 0, 255);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(host_ms91xx_frames(), 0);
}

// The stand-in's record of calls stays bounded however long the output runs: it keeps the
// latest calls, in order (the last frames' triples, then the stop), and counts what it left out.
TEST_F(Cvbs, TheAdaptersRecordOfCallsStaysBoundedWhileTheOutputRuns)
{
    ASSERT_EQ(cvbs_media_init(), 0);
    host_rkmedia_set_lossless(true);
    constexpr long kFrames = 2 * kHostMs91xxCallsKept; // three calls each: far past the bound
    for (long i = 0; i < 2 * kFrames; i++)
        send_live_frame(0, 255, 0);
    ASSERT_TRUE(test_wait_for([] { return host_ms91xx_frames() >= kFrames; }, 120s)) << host_ms91xx_frames();
    host_rkmedia_set_lossless(false);
    ASSERT_EQ(cvbs_media_uninit(), 0);

    const long frames = host_ms91xx_frames();
    const std::vector<std::string> calls = host_ms91xx_calls();
    ASSERT_EQ(calls.size(), kHostMs91xxCallsKept);
    // Everything since the clear: the set-up, three calls a frame and the stop.
    EXPECT_EQ(host_ms91xx_calls_dropped() + static_cast<long>(calls.size()),
              static_cast<long>(kInitCalls.size() + kStopCalls.size()) + 3 * frames);
    EXPECT_EQ(calls_from(calls, calls.size() - kStopCalls.size(), kStopCalls.size()), kStopCalls);
    // The frames' triples end in the trigger of the last frame sent (1 for odd frame counts).
    const size_t last = calls.size() - kStopCalls.size() - 3;
    EXPECT_EQ(calls_from(calls, last, 3),
              (std::vector<std::string>{"ms91xx_usbBulkTransfer(4,829440,300)",
                                        "ms91xx_frame_trigger_switch(" + std::to_string(frames % 2) + ")",
                                        "ms91xx_xdata_write(0xF202,1)"}));
    // A clear starts the record afresh.
    host_ms91xx_clear();
    EXPECT_TRUE(host_ms91xx_calls().empty());
    EXPECT_EQ(host_ms91xx_calls_dropped(), 0);
}

// What an analogue monitor shows, visible on the host: the adapter's frames as sim/cvbs.png at
// the output's resolution, replaced when the picture changes.
TEST_F(Cvbs, TheAdaptersPictureIsWrittenAsCvbsPng)
{
    const std::string path = test_root() + "/sim/cvbs.png";
    std::filesystem::remove(path);
    ASSERT_EQ(cvbs_media_init(), 0);
    const struct {
        const char *name;
        uint8_t b, g, r;
        uint32_t want;
    } colours[] = {{"red", 0, 0, 255, 0xFF0000}, {"blue", 255, 0, 0, 0x0000FF}};
    for (const auto &c : colours) {
        SCOPED_TRACE(c.name);
        TestPicture pic;
        auto shows = [&] {
            send_live_frame(c.b, c.g, c.r);
            if (!test_read_png(path, &pic) || pic.w != CVBS_WIDTH || pic.h != CVBS_HEIGHT)
                return false;
            for (auto [x, y] : {std::pair{0, 0}, {CVBS_WIDTH / 2, CVBS_HEIGHT / 2}, {CVBS_WIDTH - 1, CVBS_HEIGHT - 1}}) {
                uint32_t px = pic.rgb(x, y);
                for (int shift : {16, 8, 0})
                    if (std::abs(static_cast<int>((px >> shift) & 0xFF) - static_cast<int>((c.want >> shift) & 0xFF)) >
                        40)
                        return false;
            }
            return true;
        };
        EXPECT_TRUE(test_wait_for(shows, 60s)) << pic.w << "x" << pic.h << " " << std::hex << pic.rgb(0, 0);
    }
    EXPECT_EQ(cvbs_media_uninit(), 0);
    // A stopped output shows nothing: its last picture is gone with it, not left to pass for a
    // live one.
    EXPECT_FALSE(std::filesystem::exists(path));
    // Nothing of the writer's is left beside it once it is done.
    EXPECT_TRUE(test_wait_for([&] { return !std::filesystem::exists(test_root() + "/sim/.cvbs.png.tmp"); }, 10s));
}

TEST_F(Cvbs, ASecondInitSwitchesTheOutputOff)
{
    ASSERT_EQ(cvbs_media_init(), 0);
    EXPECT_EQ(cvbs_media_init(), -1);
    EXPECT_EQ(get_cvbs_media_state(), 0);
    EXPECT_EQ(host_ms91xx_open_handles(), 0);
    EXPECT_EQ(gpio_read(16, "value"), "0");
    EXPECT_EQ(cvbs_media_uninit(), -1);
}

TEST_F(Cvbs, WithoutAnAdapterNothingStarts)
{
    host_ms91xx_set_present(false);
    testing::internal::CaptureStdout();
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(cvbs_media_init(), -1);
    auto took = std::chrono::steady_clock::now() - t0;
    std::string out = testing::internal::GetCapturedStdout();

    EXPECT_NE(out.find("not ms9123 = -1"), std::string::npos) << out;
    EXPECT_GE(took, 290ms); // three tries, 100 ms apart
    std::vector<std::string> opens(6, "libusb_open_device_with_vid_pid(0x345f,0x9132)");
    EXPECT_EQ(host_ms91xx_calls(), opens);
    EXPECT_EQ(get_cvbs_media_state(), 0);
    EXPECT_EQ(RK_MPI_RGA_DestroyChn(6), RK_ERR_SYS_UNEXIST);
    EXPECT_EQ(m_ui_vi_blend_uninit(), -1) << "the blend stage was started for nothing";
    EXPECT_EQ(cvbs_media_uninit(), -1);
}

TEST_F(Cvbs, AChannelThatCannotBeMadeClosesTheAdapterAgain)
{
    // Another user holds the output's RGA channel.
    RGA_ATTR_S attr{};
    attr.stImgIn = {IMAGE_TYPE_RGB888, 0, 0, 64, 48, 64, 48};
    attr.stImgOut = attr.stImgIn;
    ASSERT_EQ(RK_MPI_RGA_CreateChn(6, &attr), RK_ERR_SYS_OK);
    EXPECT_EQ(cvbs_media_init(), -1);
    EXPECT_EQ(get_cvbs_media_state(), 0);
    EXPECT_EQ(host_ms91xx_open_handles(), 0);
    EXPECT_EQ(gpio_read(16, "value"), "0");
    EXPECT_EQ(RK_MPI_RGA_DestroyChn(6), RK_ERR_SYS_OK);
    // The next start works.
    EXPECT_EQ(cvbs_media_init(), 0);
}

TEST(CvbsGpio, EnableLineIsAnOutputDrivenLow)
{
    make_gpio_lines();
    EXPECT_EQ(get_cvbs_dev_state(), 1);
    EXPECT_GE(cvbs_engpio_init(), 0);
    EXPECT_EQ(gpio_read(16, "direction"), "out");
    EXPECT_EQ(gpio_read(16, "value"), "0");
    EXPECT_GE(cvbs_engpio_ctl(1), 0);
    EXPECT_EQ(gpio_read(16, "value"), "1");
}

TEST(CvbsConvert, Rgb24ToUyvyAlternatesChromaAcrossRows)
{
    struct Px {
        uint8_t b, g, r;
        uint8_t chroma, y; // chroma: U on even pixels of the call, V on odd ones
    };
    // 3 x 2 pixels: the fourth pixel starts the second row and still carries V.
    const Px cases[] = {
        {255, 255, 255, 128, 235}, // white, U
        {0, 0, 0, 128, 16},        // black, V
        {0, 0, 255, 90, 82},       // red, U
        {0, 0, 255, 240, 82},      // red, V (second row)
        {255, 0, 0, 240, 41},      // blue, U = 0.439 * 255 + 128
        {0, 255, 0, 34, 145},      // green, V = -0.368 * 255 + 128
    };
    std::vector<uint8_t> src, dst(6 * 2);
    for (const auto &c : cases)
        src.insert(src.end(), {c.b, c.g, c.r});
    rgb24_to_uyvy(3, 2, src.data(), dst.data());
    for (size_t i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(dst[i * 2], cases[i].chroma);
        EXPECT_EQ(dst[i * 2 + 1], cases[i].y);
    }
}

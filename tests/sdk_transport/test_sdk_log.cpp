// The library as a program finds it at load: silent sinks, no transport, the level switch and
// the banner; and libuvc over the system's libusb, where no camera is attached.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <regex>

#include "sdk_fixture.h"
#include "support/test_temp.h"
#include "tool/m_adc_i2c.h"

namespace {

std::vector<std::string> split_lines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

} // namespace

// What the library shows before anything set it up: 0 when all is as loaded.
int load_state_check()
{
    std::string path_s = test_temp_dir("sdk_stdout") + "/stdout.XXXXXX";
    char *path = path_s.data();
    int fd = mkstemp(path);
    fflush(stdout);
    dup2(fd, STDOUT_FILENO);
    bool ok = zuvivedo_log.debug == sdk_log_silent_sink && zuvivedo_log.error == sdk_log_silent_sink;
    m_i2c_set_transfer_hook(vdmodule_i2c_transfer);
    uint8_t h[16] = {};
    uint8_t buf[8] = {};
    ok &= set_prop_image_params(3, 256) == -1; // an error message, to a silent sink
    ok &= vdcmd_init(3) == -14;
    const int codes[] = {short_cmd_read(h, 4, buf),         short_cmd_write(h, 4, buf),
                         standard_cmd_read(h, 4, buf),      standard_cmd_write(h, 4, buf),
                         long_cmd_read(h, 0, 0, 0, 4, buf), long_cmd_write(h, 0, 0, 0, 4, buf),
                         preview_stop(0),                   cmd_0c0d_send()};
    for (int code : codes)
        ok &= code == -13;
    ok &= vdmodule_accesses().empty();
    fflush(stdout);
    struct stat st = {};
    fstat(fd, &st);
    unlink(path);
    return ok && st.st_size == 0 ? 0 : 1;
}

// Runs in a fresh process (the threadsafe death-test style starts the program anew), so the
// library is seen exactly as loaded.
TEST(SdkLoadTest, SilentAndWithoutTransportUntilInitialised)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(_exit(load_state_check()), ::testing::ExitedWithCode(0), "");
}

TEST(SdkLogTest, LevelSwitch)
{
    struct Case {
        int level;
        bool errors;
        bool debug;
    };
    const Case cases[] = {{0, true, true}, {1, true, false}, {2, false, false}, {7, false, false}};
    const std::regex error_line(
        R"(zuvivedo error \[falcon_cmd\.cpp:[0-9]+/set_prop_image_params\] parameter BRIGHTNESS out of range)");
    const std::regex debug_line(R"(zuvivedo debug \[zuvivedo\.cpp:[0-9]+/uvc_frame_get\] overtime!)");
    uint8_t frame[4];
    for (const Case &c : cases) {
        SCOPED_TRACE(c.level);
        EXPECT_EQ(mzuvc_log_level_set(c.level), c.level);
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(set_prop_image_params(3, 256), -1);
        EXPECT_EQ(uvc_frame_get(frame), -12); // no stream: a frame wait of 0
        auto lines = split_lines(::testing::internal::GetCapturedStdout());
        std::vector<std::string> expected;
        size_t n = 0;
        if (c.errors) {
            ASSERT_GT(lines.size(), n);
            EXPECT_TRUE(std::regex_match(lines[n++], error_line)) << lines[0];
        }
        if (c.debug) {
            ASSERT_GT(lines.size(), n);
            EXPECT_TRUE(std::regex_match(lines[n++], debug_line)) << lines[n - 1];
        }
        EXPECT_EQ(lines.size(), n);
    }
    mzuvc_log_level_set(2);
}

TEST(SdkLogTest, PrintSinkKeeps199Characters)
{
    mzuvc_log_level_set(1);
    ::testing::internal::CaptureStdout();
    zuvivedo_log.error("%s", std::string(300, 'x').c_str());
    std::string out = ::testing::internal::GetCapturedStdout();
    mzuvc_log_level_set(2);
    EXPECT_EQ(out, std::string(199, 'x'));
}

TEST(SdkLogTest, Banner)
{
    EXPECT_TRUE(std::regex_match(mzuvc_version_get(), std::regex(R"(zuvivedo dara2121v 1\.10\.6 alpha [^ ]+)")));
    EXPECT_EQ(std::string(mzuvc_version_number_get()),
              std::string(mzuvc_version_get()).substr(sizeof("zuvivedo dara2121v ") - 1));
    EXPECT_STREQ(mzuvc_chip_name_get(), "VODERI");
}

TEST(SdkLogTest, DelayWaitsAndReturnsAtOnceForNothing)
{
    auto t0 = std::chrono::steady_clock::now();
    mzuvc_delay_ms(0);
    mzuvc_delay_ms(-5);
    auto t1 = std::chrono::steady_clock::now();
    mzuvc_delay_ms(30);
    auto t2 = std::chrono::steady_clock::now();
    EXPECT_LT(t1 - t0, std::chrono::seconds(10)); // a negative delay taken as unsigned never ends
    EXPECT_GE(t2 - t1, std::chrono::milliseconds(30));
}

// Over the system's libusb (as vr_app has it) libuvc sees no module camera.
TEST(SdkSystemUsbTest, NoCameraAndNoVendorTransport)
{
    int init = uvc_camera_init();
    EXPECT_TRUE(init == 0 || init == -2) << init;
    if (init == 0) {
        EXPECT_EQ(uvc_camera_open(0xFEED, 0xBEEF, "no such module"), -4);
    }
    EXPECT_EQ(uvc_camera_usb_handle(), nullptr);
    uint8_t buf[4] = {};
    EXPECT_EQ(usb_vendor_request(0xC1, 0x44, 0x78, 0x0200, buf, 1, 1000), -15);
    ASSERT_EQ(vdcmd_init_usb(), 0);
    EXPECT_EQ(cmd_0c0d_send(), -15);
    EXPECT_EQ(uvc_camera_release(), 0);
    EXPECT_EQ(uvc_camera_close(), 0);
    EXPECT_EQ(uvc_camera_reset(), -18);
    EXPECT_EQ(uvc_control_clear_halt(), -19);
}

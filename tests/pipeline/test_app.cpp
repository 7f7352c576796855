// vr_app with ircore_sim on a fresh root: the thermal picture reaches the host screen.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "support/test_png.h"
#include "support/test_process.h"
#include "support/test_root.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Range of the green level over the middle of the screen.
int picture_spread(const TestPicture &s)
{
    int lo = 255, hi = 0;
    for (int y = s.h / 8; y < s.h * 7 / 8; y += 7)
        for (int x = s.w / 8; x < s.w * 7 / 8; x += 7) {
            int g = s.rgba[(static_cast<size_t>(y) * s.w + x) * 4 + 1];
            lo = std::min(lo, g);
            hi = std::max(hi, g);
        }
    return hi - lo;
}

} // namespace

TEST(PipelineApp, ThermalSceneFromTheCoreReachesTheScreen)
{
    std::string root = fs::temp_directory_path().string() + "/vr_pipeline_app_" + std::to_string(getpid());
    fs::remove_all(root);
    ASSERT_EQ(test_sh(test_bin("vr_mkroot") + " " + root + " >/dev/null"), 0);

    TestProcess sim;
    ASSERT_TRUE(sim.start({test_bin("ircore_sim")}, {"VR_ROOT=" + root}, root + "/../" + fs::path(root).filename().string() + ".sim"));
    struct stat st;
    for (int i = 0; i < 200 && stat((root + "/dev/ttyS1").c_str(), &st) != 0; i++)
        std::this_thread::sleep_for(10ms);

    TestProcess app;
    ASSERT_TRUE(app.start({test_bin("vr_app"), "nousb"}, {"VR_ROOT=" + root, "VR_WINDOW"},
                          root + "/../" + fs::path(root).filename().string() + ".out"));
    // The screen is written at most once a second, once the picture has changed.
    TestPicture s;
    bool got = false;
    for (int i = 0; i < 60; i++) {
        std::this_thread::sleep_for(250ms);
        if (i >= 12 && test_read_png(root + "/sim/screen.png", &s) && picture_spread(s) > 60) {
            got = true;
            break;
        }
    }
    kill(app.pid, SIGINT);
    int status = app.wait_for(20s);
    std::string log = test_read_file(root + "/var/log/vr_app.log");
    ASSERT_TRUE(got) << "no picture on sim/screen.png";
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_NE(log.find("jl_uart_Init success: 30217"), std::string::npos) << "the core answered";

    // The core's scene with its white-hot palette: grey levels, neither uniform nor the
    // colour bars shown without a core.
    int lo = 255, hi = 0, coloured = 0, samples = 0;
    for (int y = s.h / 8; y < s.h * 7 / 8; y += 7)
        for (int x = s.w / 8; x < s.w * 7 / 8; x += 7) {
            const uint8_t *p = &s.rgba[(static_cast<size_t>(y) * s.w + x) * 4];
            lo = std::min<int>(lo, p[1]);
            hi = std::max<int>(hi, p[1]);
            coloured += std::abs(p[0] - p[1]) > 24 || std::abs(p[2] - p[1]) > 24;
            samples++;
        }
    EXPECT_GT(hi - lo, 60) << "a picture, not a flat plane";
    EXPECT_LT(coloured, samples / 10) << "grey scene expected, not the test bars";
    fs::remove_all(root);
}

// vr_app with ircore_sim on a fresh root: the thermal picture reaches the host screen.
#include <gtest/gtest.h>

#include <png.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "support/test_process.h"
#include "support/test_root.h"
#include "support/test_mkroot.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct Screen {
    int w = 0, h = 0;
    std::vector<uint8_t> rgba;
};

bool read_png(const std::string &path, Screen *s)
{
    png_image img;
    memset(&img, 0, sizeof(img));
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path.c_str()))
        return false;
    img.format = PNG_FORMAT_RGBA;
    s->w = static_cast<int>(img.width);
    s->h = static_cast<int>(img.height);
    s->rgba.resize(PNG_IMAGE_SIZE(img));
    bool ok = png_image_finish_read(&img, nullptr, s->rgba.data(), 0, nullptr) != 0;
    png_image_free(&img);
    return ok;
}

// Grey levels with some spread (a picture, not a flat plane), and hardly a coloured sample
// (not the test bars).
bool grey_scene(const Screen &s)
{
    int lo = 255, hi = 0, coloured = 0, samples = 0;
    for (int y = s.h / 8; y < s.h * 7 / 8; y += 7)
        for (int x = s.w / 8; x < s.w * 7 / 8; x += 7) {
            const uint8_t *p = &s.rgba[(static_cast<size_t>(y) * s.w + x) * 4];
            lo = std::min<int>(lo, p[1]);
            hi = std::max<int>(hi, p[1]);
            coloured += std::abs(p[0] - p[1]) > 24 || std::abs(p[2] - p[1]) > 24;
            samples++;
        }
    return samples > 0 && hi - lo > 60 && coloured < samples / 10;
}

} // namespace

TEST(PipelineApp, ThermalSceneFromTheCoreReachesTheScreen)
{
    // The root and the programs' output share a folder that goes with the process.
    std::string root = test_temp_dir("vr_pipeline_app") + "/root";
    ASSERT_EQ(test_mkroot(root), 0);

    TestProcess sim;
    ASSERT_TRUE(sim.start({test_bin("ircore_sim")}, {"VR_ROOT=" + root}, root + ".sim"));
    struct stat st;
    ASSERT_TRUE(test_wait_for([&] { return stat((root + "/dev/ttyS1").c_str(), &st) == 0; }, 30s));

    TestProcess app;
    ASSERT_TRUE(app.start({test_bin("vr_app"), "nousb"}, {"VR_ROOT=" + root, "VR_WINDOW"}, root + ".out"));
    // The screen is written at most once a second, once the picture has changed; the colour
    // bars come first, until the core has answered.
    Screen s;
    bool got = test_wait_for([&] { return read_png(root + "/sim/screen.png", &s) && grey_scene(s); }, 120s, 250ms);
    kill(app.pid, SIGINT);
    int status = app.wait_for(60s);
    std::string log = test_read_file(root + "/var/log/vr_app.log");
    ASSERT_TRUE(got) << "no picture on sim/screen.png";
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_NE(log.find("jl_uart_Init success: 30217"), std::string::npos) << "the core answered";

    // The core's scene with its white-hot palette: grey levels, neither uniform nor the
    // colour bars shown without a core.
    EXPECT_TRUE(grey_scene(s));
}

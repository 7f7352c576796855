// vr_app with VR_IR_MODULE=zevoc beside ir256_sim on a fresh root: the module's picture reaches
// the screen over SPI, and SIGINT stops the module's video.
#include <png.h>

#include <cstring>

#include "support/test_mkroot.h"
#include "zevoc_fixture.h"

namespace fs = std::filesystem;

namespace {

// Luma of the screen's brightest and darkest sample over its middle; false when unreadable.
bool screen_range(const std::string &path, int *lo, int *hi)
{
    png_image img;
    memset(&img, 0, sizeof(img));
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path.c_str()))
        return false;
    img.format = PNG_FORMAT_GRAY;
    std::vector<uint8_t> px(PNG_IMAGE_SIZE(img));
    bool ok = png_image_finish_read(&img, nullptr, px.data(), 0, nullptr) != 0;
    int w = static_cast<int>(img.width), h = static_cast<int>(img.height);
    png_image_free(&img);
    *lo = 255, *hi = 0;
    for (int y = h / 8; ok && y < h * 7 / 8; y += 5)
        for (int x = w / 8; x < w * 7 / 8; x += 5) {
            *lo = std::min<int>(*lo, px[static_cast<size_t>(y) * w + x]);
            *hi = std::max<int>(*hi, px[static_cast<size_t>(y) * w + x]);
        }
    return ok;
}

} // namespace

TEST(ZevocApp, ModulePictureOnScreenAndPreviewStopOnSigint)
{
    std::string root = fs::temp_directory_path().string() + "/vr_zevoc_app_" + std::to_string(getpid());
    fs::remove_all(root);
    struct Cleanup {
        std::string r;
        ~Cleanup() { fs::remove_all(r); }
    } cleanup{root};
    ASSERT_EQ(test_mkroot(root), 0);

    TestProcess sim;
    ASSERT_TRUE(sim.start({test_bin("ir256_sim"), "--hot", "120,80,90,24"}, {"VR_ROOT=" + root}, root + "/sim.out"));
    std::string log = root + "/sim/ir256.log";
    ASSERT_TRUE(test_wait_for([&] { return test_read_file(log).find("ready") != std::string::npos; }, 20s));

    TestProcess app;
    ASSERT_TRUE(app.start({test_bin("vr_app"), "nousb"}, {"VR_ROOT=" + root, "VR_IR_MODULE=zevoc", "VR_WINDOW"},
                          root + "/app.out"));
    int lo = 0, hi = 0;
    // A scene: the hot square white over a dark ramp (the video input alone stays silent).
    bool scene = test_wait_for([&] {
        return screen_range(root + "/sim/screen.png", &lo, &hi) && hi > 200 && lo < 120;
    }, 60s);
    std::string sim_log = test_read_file(log);
    EXPECT_TRUE(scene) << "screen luma " << lo << ".." << hi;
    EXPECT_NE(sim_log.find("cmd 0xC10F arg=0x00000000 len=8 data=00 00 01 00 01 80 19 08"), std::string::npos);
    EXPECT_NE(sim_log.find("cmd 0xC214 p16=6 p1=0 p2=0"), std::string::npos);
    EXPECT_NE(sim_log.find("cmd 0xC814 p16=0 p1=0 p2=0 len=1 data=01"), std::string::npos);

    kill(app.pid, SIGINT);
    EXPECT_NE(app.wait_for(60s), -1);
    EXPECT_NE(test_read_file(log).find("cmd 0x020F arg=0x00000000"), std::string::npos);
    kill(sim.pid, SIGTERM);
    sim.wait_for(20s);
}

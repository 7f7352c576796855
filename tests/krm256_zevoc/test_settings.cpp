// Image settings of the 256x192 module against the simulated module: what each setting sends.
#include <unistd.h>

#include "krm256/TinySensor.h"
#include "ui/common.h"
#include "vdcmd.h"
#include "zevoc_fixture.h"

namespace {

std::string image_param(int number, int value)
{
    return "cmd 0xC314 p16=" + std::to_string(number) + " p1=" + std::to_string(value) + " p2=0 len=0";
}

} // namespace

class StartedModule : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(chdir(zroot().c_str()), 0); // the start writes its library versions here
        sim_ = std::make_unique<SimModule>();
        ASSERT_TRUE(sim_->ready());
        ASSERT_EQ(init_mini_256(), 0);
        ASSERT_EQ(mini256_started.load(), 1);
        // A refused command gives up after these polls rather than the start's 20000.
        vdcmd_poll_count_set(30);
        SimModule::mark();
    }
    std::unique_ptr<SimModule> sim_;
};

TEST_F(StartedModule, BrightnessAndContrastMapTheirSettingsToModuleValues)
{
    struct Case {
        int setting, brightness, contrast;
    };
    const Case cases[] = {{0, 0, 69},     {1, 16, 80},    {3, 64, 101},   {4, 96, 114},  {5, 128, 128},
                          {6, 144, 144},  {9, 192, 192},  {10, 240, 240}, {11, 128, 128}, {-1, 128, 128}};
    for (const Case &c : cases) {
        SimModule::mark();
        EXPECT_EQ(ir256_imageBrightness(c.setting), c.brightness) << c.setting;
        EXPECT_EQ(ir256_imageContrast(c.setting), c.contrast) << c.setting;
        EXPECT_EQ(SimModule::with("cmd "), (std::vector<std::string>{image_param(3, c.brightness), image_param(4, c.contrast)}))
            << c.setting;
    }
}

TEST_F(StartedModule, PaletteSendsTheModuleCodeOrNothing)
{
    struct Case {
        int palette;
        const char *code; // data byte sent, null: nothing sent
    };
    const Case cases[] = {{1, "01"}, {2, "0b"}, {3, "0f"}, {4, "05"}, {5, "04"}, {6, "12"}, {0, nullptr}, {7, nullptr}};
    for (const Case &c : cases) {
        SimModule::mark();
        EXPECT_EQ(ir256_set_Pallet(c.palette), 0) << c.palette;
        std::vector<std::string> want;
        if (c.code)
            want.push_back(std::string("cmd 0xC409 arg=0x00000000 len=1 data=") + c.code);
        EXPECT_EQ(SimModule::with("cmd "), want) << c.palette;
    }
}

TEST_F(StartedModule, DetailModesSetTheirParametersInCallOrder)
{
    struct Case {
        int mode;
        int dde_mode, dde_val, denoise; // the stored custom scene
        std::vector<std::pair<int, int>> sent; // (parameter, value) in order
    };
    const Case cases[] = {
        {2, 0, 0, 0, {{2, 2}, {5, 2}, {0, 3}, {1, 3}}},
        {3, 0, 0, 0, {{2, 3}, {5, 3}, {0, 2}, {1, 2}}},
        // Other modes ask for noise reduction 4, which the SDK refuses (0 to 3) before the bus.
        {1, 0, 0, 0, {{2, 2}, {5, 4}}},
        {4, 0, 3, 3, {{2, 3}, {0, 1}, {1, 2}, {5, 2}}},
        {4, 1, 1, 5, {{2, 1}, {0, 3}, {1, 3}, {5, 4}}},
        // A noise level without a row and a detail mode without an AGC leave those alone.
        {4, 2, 2, 6, {{2, 2}}},
    };
    for (const Case &c : cases) {
        ini_int[INI_IMAGE_DDE_MODE] = c.dde_mode;
        ini_int[INI_IMAGE_DDE_VAL] = c.dde_val;
        ini_int[INI_IMAGE_DENOISING] = c.denoise;
        SimModule::mark();
        EXPECT_EQ(ir256_set_imageDDE_mode(c.mode), 1);
        std::vector<std::string> want;
        for (auto [number, value] : c.sent)
            want.push_back(image_param(number, value));
        EXPECT_EQ(SimModule::with("cmd "), want) << "mode " << c.mode << " denoise " << c.denoise;
    }
}

TEST_F(StartedModule, RefusedValueLeavesTheCacheAndAnswersMinusOne)
{
    ASSERT_EQ(ir256_set_imageAgc(3), 3);
    EXPECT_EQ(ir256_get_imageAgc(), 3);
    sim_.reset();
    EXPECT_EQ(ir256_set_imageAgc(5), -1);
    EXPECT_EQ(ir256_get_imageAgc(), 3);
}

TEST(ImageSettings, SettersAnswerMinusOneWithoutBusTrafficBeforeAStart)
{
    SimModule sim;
    ASSERT_TRUE(sim.ready());
    SimModule::mark();
    set_mini256_stop();
    const std::pair<const char *, int (*)()> setters[] = {
        {"palette", [] { return ir256_set_Pallet(1); }},
        {"brightness", [] { return ir256_imageBrightness(5); }},
        {"contrast", [] { return ir256_imageContrast(0); }},
        {"agc", [] { return ir256_set_imageAgc(2); }},
        {"dde", [] { return ir256_set_imageDde(2); }},
        {"snr", [] { return ir256_set_imageSnr(2); }},
        {"tnr", [] { return ir256_set_imageTnr(2); }},
        {"flyer", [] { return ir256_set_imageFlyerMode(1); }},
        {"shutter", [] { return ir_256setShutter(1); }},
        {"hot spot", [] { return mini256_refresh_temp(); }},
    };
    for (auto [name, setter] : setters)
        EXPECT_EQ(setter(), -1) << name;
    EXPECT_TRUE(SimModule::lines().empty());
}

TEST(ImageSettings, HotSpotRectangleIsClampedToThePipelineFrame)
{
    struct Case {
        int x, y, w, h;
        uint16_t want[4];
    };
    const Case cases[] = {
        {600, 400, 100, 100, {600, 400, 640, 480}},
        {10, 20, 30, 40, {10, 20, 40, 60}},
        {641, 481, 10, 10, {0, 0, 640, 480}},
        {640, 480, 0, 0, {640, 480, 640, 480}},
        {70000, 10, 5, 5, {0, 10, 640, 15}}, // truncated to 16 bits first: 4464, off the frame
    };
    for (const Case &c : cases) {
        set_host_pot_rect(c.x, c.y, c.w, c.h);
        uint16_t got[4];
        get_host_pot_rect(got);
        EXPECT_EQ(std::vector<uint16_t>(got, got + 4), std::vector<uint16_t>(c.want, c.want + 4))
            << c.x << "," << c.y << " " << c.w << "x" << c.h;
    }
}

TEST(ImageSettings, NoModuleOnTheBusLeavesTheStartUndone)
{
    ASSERT_EQ(chdir(zroot().c_str()), 0);
    test_write_file(zroot() + "/dev/i2c-3", "");
    EXPECT_LT(init_mini_256(), 0);
    EXPECT_EQ(mini256_started.load(), 0);
    EXPECT_EQ(ir256_imageBrightness(5), -1);
}

TEST_F(StartedModule, HotSpotRefreshReadsTheHottestPointForTheMarker)
{
    // Whole frame at zoom 1, the kept rectangle otherwise; the simulated module answers in
    // 640x480 coordinates.
    ini_int[INI_ZOOM] = 1;
    EXPECT_EQ(mini256_refresh_temp(), 0);
    ini_int[INI_ZOOM] = 2;
    set_host_pot_rect(100, 50, 200, 100);
    EXPECT_EQ(mini256_refresh_temp(), 0);
    EXPECT_EQ(SimModule::with("cmd "),
              (std::vector<std::string>{"cmd 0x8311 p16=0 p1=0 p2=0 len=12",
                                        "cmd 0x8C11 p16=0 p1=" + std::to_string(100u << 16 | 50u) +
                                            " p2=" + std::to_string(300u << 16 | 150u) + " len=14"}));
}

TEST(ImageSettings, VersionTestReadsTheVersionKeptByTheStart)
{
    ASSERT_EQ(chdir(zroot().c_str()), 0);
    struct Case {
        const char *version;
        int want;
    };
    for (Case c : {Case{"0.6.1.3", 1}, Case{"2.0.1.3", 1}, Case{"0.6.10.1", 0}, Case{"0.6.1.4", 0}}) {
        SimModule sim({"--version", c.version});
        ASSERT_TRUE(sim.ready());
        set_mini256_stop();
        ASSERT_EQ(init_mini_256(), 0);
        EXPECT_EQ(get_mini256_version(), c.want) << c.version;
    }
}

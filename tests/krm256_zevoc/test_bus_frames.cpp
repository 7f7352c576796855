// The bus link to the simulated module and the SPI frame reader.
#include <linux/spi/spidev.h>
#include <unistd.h>

#include <cstring>

#include "krm256/TinySensor.h"
#include "krm256/zevoc/camera.h"
#include "tool/m_adc_i2c.h"
#include "tool/m_bus.h"
#include "tool/m_path.h"
#include "zevoc_fixture.h"

namespace {

int open_node(const char *node)
{
    return open(m_path(node).c_str(), O_RDWR | O_CLOEXEC);
}

// Status register 0x0200 of the module's command window, read over the bus link.
int read_window_status(int fd)
{
    uint8_t reg[2] = {0x02, 0x00}, value = 0xEE;
    i2c_msg msgs[2] = {{0x3C, 0, 2, reg}, {0x3C, I2C_M_RD, 1, &value}};
    return m_i2c_transfer(fd, msgs, 2) == 2 ? value : -1;
}

} // namespace

TEST(BusLink, I2cAndSpiReachTheSimulatorOnlyWhileItServes)
{
    int i2c = -1, spi = -1;
    {
        SimModule sim;
        ASSERT_TRUE(sim.ready());
        i2c = open_node("/dev/i2c-3");
        spi = open_node("/dev/spidev1.0");
        ASSERT_GE(i2c, 0);
        ASSERT_GE(spi, 0);
        EXPECT_EQ(read_window_status(i2c), 0);
        // A slave the bus does not have is refused.
        uint8_t reg[2] = {0x02, 0x00}, value = 0;
        i2c_msg msgs[2] = {{0x50, 0, 2, reg}, {0x50, I2C_M_RD, 1, &value}};
        EXPECT_LT(m_i2c_transfer(i2c, msgs, 2), 0);
        uint8_t mode = 3, back = 0;
        uint32_t speed = 25000000, speed_back = 0;
        EXPECT_EQ(m_spi_request(spi, SPI_IOC_WR_MODE, &mode), 0);
        EXPECT_EQ(m_spi_request(spi, SPI_IOC_RD_MODE, &back), 0);
        EXPECT_EQ(back, 3);
        EXPECT_EQ(m_spi_request(spi, SPI_IOC_WR_MAX_SPEED_HZ, &speed), 0);
        EXPECT_EQ(m_spi_request(spi, SPI_IOC_RD_MAX_SPEED_HZ, &speed_back), 0);
        EXPECT_EQ(speed_back, 25000000u);
        EXPECT_EQ(SimModule::count("w 3c 02 00"), 1u);
    }
    // Without the simulator the plain files answer as a board without the chips.
    EXPECT_EQ(read_window_status(i2c), -1);
    uint8_t mode = 3;
    EXPECT_LT(m_spi_request(spi, SPI_IOC_WR_MODE, &mode), 0);
    close(i2c);
    close(spi);
}

class FrameRead : public ::testing::Test {
protected:
    void SetUp() override
    {
        zroot();
        sim_ = std::make_unique<SimModule>(std::vector<std::string>{"--hot", "40,30,300,8"});
        ASSERT_TRUE(sim_->ready());
        zevoc_globals_init();
        ASSERT_EQ(ZevoC_init(), 0);
    }
    std::unique_ptr<SimModule> sim_;
};

TEST_F(FrameRead, ImageHalfTakesTwentyFiveTransfersAndShowsTheHotSquare)
{
    std::vector<uint8_t> image(ZEVOC_HALF_BYTES);
    ASSERT_EQ(zevoc_spi_read_frame(image.data(), ZEVOC_HALF_BYTES, 0), 0);
    ASSERT_TRUE(test_wait_for([] { return SimModule::count("spi 0xAA") >= 1; }, 10s));
    EXPECT_NE(SimModule::with("spi 0xAA")[0].find(": 25 transfers"), std::string::npos);
    // YUYV: the hot square is the brightest thing in the scene.
    auto luma = [&](int x, int y) { return image[static_cast<size_t>(y * ZEVOC_W + x) * 2]; };
    EXPECT_GT(luma(44, 34), 200);
    EXPECT_LT(luma(200, 10), luma(44, 34));
}

TEST_F(FrameRead, TemperatureHalfIsTurnedAndInSixtyFourthsOfAKelvin)
{
    std::vector<uint16_t> temp(ZEVOC_W * ZEVOC_H);
    ASSERT_EQ(zevoc_spi_read_frame(reinterpret_cast<uint8_t *>(temp.data()), ZEVOC_HALF_BYTES, 1), 0);
    struct Case {
        int x, y;
        double celsius;
    };
    // Picture points; the module sends the half turned by 180 degrees.
    const Case cases[] = {{40, 30, 300}, {47, 37, 300}, {48, 30, 20}, {0, 0, 20}, {255, 191, 20}};
    for (const Case &c : cases)
        EXPECT_EQ(temp[static_cast<size_t>((191 - c.y) * ZEVOC_W + (255 - c.x))], kelvin64(c.celsius))
            << c.x << "," << c.y;
}

TEST_F(FrameRead, ShortReadStopsAtItsSizeAndFailedTransferDropsTheFrame)
{
    // 5000 bytes: the first transfer's 3,584 and 1,416 of the second; the guard behind stays.
    std::vector<uint8_t> buf(5000 + 64, 0x5A);
    ASSERT_EQ(zevoc_spi_read_frame(buf.data(), 5000, 0), 0);
    for (size_t i = 5000; i < buf.size(); i++)
        ASSERT_EQ(buf[i], 0x5A) << i;
    sim_->stop();
    EXPECT_EQ(zevoc_spi_read_frame(buf.data(), 5000, 0), -1);
}

TEST(FrameHelpers, PixelTemperatureAndGreyConversion)
{
    std::vector<uint16_t> frame(ZEVOC_W * ZEVOC_H, static_cast<uint16_t>(kelvin64(20)));
    frame[191 * 256 + 255] = 17482; // 0.0 degrees
    struct Case {
        int w, x, y;
        float want;
    };
    const Case cases[] = {{256, 255, 191, 0.0f}, {256, 0, 0, 20.0f}, {256, 256, 0, 0}, {256, 0, 192, 0},
                          {255, 0, 0, 0},        {256, -1, 0, 0}};
    for (const Case &c : cases)
        EXPECT_NEAR(temp_val(frame.data(), c.w, 192, c.x, c.y), c.want, 0.05f) << c.w << " " << c.x << "," << c.y;

    const uint16_t grey_in[] = {0, 8191, 16383, 16384, 65535};
    const uint8_t grey_out[] = {0, 127, 255, 255, 255};
    uint8_t rgb[15];
    zevoc_y14_to_gray(rgb, grey_in, 5);
    for (int i = 0; i < 5; i++)
        for (int k = 0; k < 3; k++)
            EXPECT_EQ(rgb[i * 3 + k], grey_out[i]) << grey_in[i];
}

TEST(FrameHelpers, QuadrantIndexOutsideTheFourIsRefused)
{
    zevoc_temp_stats s{};
    for (int index : {-1, 4, 100})
        EXPECT_EQ(zevoc_quad_temp_get(&s, index), -1) << index;
    for (int index = 0; index < 4; index++)
        EXPECT_EQ(zevoc_quad_temp_get(&s, index), 0);
}

TEST(FrameGuards, GainDetectionLeavesItsFlagZeroWhenItHandsOverOrFails)
{
    std::vector<uint16_t> frame(ZEVOC_W * ZEVOC_H, static_cast<uint16_t>(kelvin64(20)));
    const uint32_t res = ZEVOC_W | ZEVOC_H << 16;
    struct Case {
        uint16_t hot_value; // one pixel of it at the centre, 0: none
        float high_prop;
        int want_ret, want_flag;
    };
    const Case cases[] = {
        {0, 0.05f, 0, 2},      // all cold
        {52672, 0.05f, 0, 0},  // beyond the low gain: handed to the shutter guard
        {0, 1.5f, -1, 0},      // a share above 1
    };
    for (const Case &c : cases) {
        std::vector<uint16_t> f = frame;
        if (c.hot_value)
            f[96 * 256 + 128] = c.hot_value;
        int flag = 7;
        EXPECT_EQ(gain_switch_detect_function(f.data(), res, c.high_prop, 25792, 0.95f, 24512, &flag), c.want_ret);
        EXPECT_EQ(flag, c.want_flag) << c.hot_value;
    }
    EXPECT_EQ(gain_switch_detect_function(nullptr, res, 0.05f, 25792, 0.95f, 24512, nullptr), -1);
}

TEST(FrameHelpers, LibraryVersionsFileThatCannotBeWrittenGivesMinusOne)
{
    std::string dir = zroot() + "/versions";
    std::filesystem::create_directories(dir + "/libs_version.txt"); // a folder in its place
    ASSERT_EQ(chdir(dir.c_str()), 0);
    EXPECT_EQ(mini256_write_lib_version(), -1);
    std::filesystem::remove(dir + "/libs_version.txt");
    EXPECT_EQ(mini256_write_lib_version(), 0);
    EXPECT_EQ(test_lines(test_read_file(dir + "/libs_version.txt")).front(), "libmzsample 1.3.0");
    EXPECT_EQ(test_lines(test_read_file(dir + "/libs_version.txt")).size(), 5u);
}

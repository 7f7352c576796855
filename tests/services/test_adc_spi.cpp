// The ADS converter over recorded I2C transfers, the generic register access, and the SPI
// brightness device on a host without it.
#include <gtest/gtest.h>

#include <linux/i2c.h>

#include <cmath>
#include <filesystem>
#include <vector>

#include "support/test_root.h"
#include "tool/m_adc_i2c.h"
#include "tool/m_spi_brightness.h"

namespace fs = std::filesystem;

namespace {

// An ADS converter at 0x48: a conversion takes `busy_polls` status reads.
struct FakeAds {
    // Holds the last word written to register 1. Its bits 12 to 14 later decide which input a
    // result read returns.
    uint16_t config = 0;
    int busy_left = 0;
    int busy_polls = 3;
    // Indexed by the selector field less 4, so result[0] answers the word 0xC383 and result[3] the
    // word 0xF383.
    uint16_t result[4] = {};
    bool fail_all = false;
    std::vector<uint16_t> configs; // every configuration word written
} ads;

// Stands in for the bus transfer and returns the number of messages carried out, or -1. Two shapes
// are accepted: a single three-byte write to register 1, which starts a conversion, and a register
// write paired with a two-byte read.
int fake_ads_bus(int, struct i2c_msg *msgs, int count)
{
    if (ads.fail_all || msgs[0].addr != 0x48)
        return -1;
    uint8_t reg = msgs[0].buf[0];
    if (count == 1 && msgs[0].len == 3 && reg == 1) {
        ads.config = static_cast<uint16_t>(msgs[0].buf[1] << 8 | msgs[0].buf[2]);
        ads.configs.push_back(ads.config);
        ads.busy_left = ads.busy_polls;
        return 1;
    }
    if (count == 2 && (msgs[1].flags & I2C_M_RD) && msgs[1].len == 2) {
        uint16_t v;
        if (reg == 1) {
            // Bit 15 reads 0 while a conversion runs and 1 when it is done. The driver writes its
            // words with that bit set, so it has to be masked off here or the first poll would
            // look finished.
            v = ads.busy_left > 0 ? ads.config & 0x7FFF : ads.config | 0x8000;
            if (ads.busy_left > 0)
                ads.busy_left--;
        } else {
            // For 0xD383 the field is 5, giving result[1]. A field below 4 gets the fixed 0x1111,
            // which lets a test recognise that such a word was sent.
            int mux = (ads.config >> 12) & 7;
            v = mux >= 4 ? ads.result[mux - 4] : 0x1111;
        }
        msgs[1].buf[0] = static_cast<uint8_t>(v >> 8);
        msgs[1].buf[1] = static_cast<uint8_t>(v);
        return 2;
    }
    return -1;
}

class Adc : public ::testing::Test {
protected:
    void SetUp() override
    {
        test_write_file(test_root() + "/dev/i2c-5", "");
        // The fake is shared by the tests, so it is reset before the bus is opened; a left-over
        // fail_all or busy count would leak into the next test.
        ads = FakeAds{};
        m_i2c_set_transfer_hook(fake_ads_bus);
        ASSERT_EQ(ads_open_bus(), 0);
    }
    void TearDown() override
    {
        ads_close_bus();
        m_i2c_set_transfer_hook(nullptr);
    }
};

} // namespace

TEST_F(Adc, ChannelsConvertWithTheirConfigurationWords)
{
    ads.result[0] = 0;
    ads.result[1] = 0xFFFF; // -1 as a signed reading
    ads.result[2] = 0;
    ads_raw raw{};
    ASSERT_EQ(ads_read_channels(&raw), 0);
    // The three words differ in the selector field alone, 4, 5 and 6, and show the order in which
    // the channels are converted.
    EXPECT_EQ(ads.configs, (std::vector<uint16_t>{0xC383, 0xD383, 0xE383}));
    EXPECT_EQ(raw.ch[1], 0xFFFF);

    ads_temps t{};
    ASSERT_EQ(ads_read_temperatures(&t), 0);
    EXPECT_NEAR(t.ch[0], 127.361304901973, 1e-4);
    // At reading 0 the polynomial leaves just its constant. At -1 the further terms add their
    // magnitudes, so this value also proves that 0xFFFF is taken as signed and not as 65535.
    EXPECT_NEAR(t.ch[1], 127.361304901973 + 0.018218076216914 + 1.218402729e-6 + 4.0235e-11, 1e-4);
    // The same reading of 0 gives 127.36 on channel 0, so the third channel goes through a
    // different formula.
    EXPECT_FLOAT_EQ(t.ch[2], -158.0f);

    ads.configs.clear();
    ads.result[3] = 1234;
    EXPECT_EQ(ads_read_channel(3), 1234);
    // Channel 5 does not get a selector of its own: the word sent is 0x8383, whose field is 0,
    // hence the marker value.
    EXPECT_EQ(ads_read_channel(5), 0x1111); // inputs 0 and 1 differential
    EXPECT_EQ(ads.configs, (std::vector<uint16_t>{0xF383, 0x8383}));
}

TEST_F(Adc, ConversionThatNeverEndsIsNotAReading)
{
    ads.result[0] = 500;
    // The count is reloaded by every configuration write. With 200 the 201st poll sees the bit
    // set; with 201 that poll is still busy and the read gives up.
    ads.busy_polls = 200; // the 200th busy poll still passes
    EXPECT_EQ(ads_read_channel(0), 500);
    ads.busy_polls = 201;
    EXPECT_EQ(ads_read_channel(0), -1);

    ads_temps t{{1.5f, 2.5f, 3.5f}};
    EXPECT_EQ(ads_read_temperatures(&t), -1);
    EXPECT_EQ(t.ch[0], 1.5f); // left as it was
    EXPECT_EQ(t.ch[2], 3.5f);
    // A voltage has no spare value to signal failure, so NaN is returned in place of -1.
    EXPECT_TRUE(std::isnan(ads_read_volts(0)));
}

TEST_F(Adc, FailedTransfersAreNotReadings)
{
    ads.fail_all = true;
    EXPECT_EQ(ads_read_channel(0), -1);
    // Filled with recognisable values to show that a failed read leaves the caller's structure
    // alone.
    ads_raw raw{{7, 8, 9}};
    EXPECT_EQ(ads_read_channels(&raw), -1);
    EXPECT_EQ(raw.ch[0], 7);
    int16_t v = 42;
    EXPECT_EQ(ads_read_reg(0, &v), -1);
    EXPECT_EQ(v, 42);
}

TEST(I2cRegisters, WordsAreBigEndianAndFailuresReported)
{
    // Answers any register of chip 0x30 and ignores the bus handle, so the 3 passed below need not
    // be an open descriptor.
    m_i2c_set_transfer_hook([](int, struct i2c_msg *msgs, int count) -> int {
        if (count != 2 || msgs[0].addr != 0x30)
            return -1;
        msgs[1].buf[0] = 0x12;
        if (msgs[1].len == 2)
            msgs[1].buf[1] = 0x34;
        return 2;
    });
    uint16_t word = 0;
    EXPECT_EQ(i2c_rdwr_read_word(3, 0x30, 0x00, &word), 0);
    EXPECT_EQ(word, 0x1234);
    uint8_t byte = 0;
    EXPECT_EQ(i2c_rdwr_read_byte(3, 0x30, 0x00, &byte), 0);
    EXPECT_EQ(byte, 0x12);
    EXPECT_EQ(i2c_rdwr_write_byte(3, 0x30, 0x01, 0x02), -1); // a single message is refused here
    m_i2c_set_transfer_hook(nullptr);

    // Without the hook a plain file stands for a bus without the chip.
    test_write_file(test_root() + "/dev/i2c-2", "");
    int fd = i2c_bus_open("/dev/i2c-2");
    ASSERT_GE(fd, 0);
    // A regular file opens like a bus but rejects the transfer request, so the error comes from
    // the transfer and not from the open.
    EXPECT_EQ(i2c_rdwr_write_word(fd, 0x30, 0x01, 0xBEEF), -1);
    EXPECT_EQ(i2c_bus_close(fd), 0);
    EXPECT_EQ(i2c_bus_open("/dev/i2c-9"), -1);
    // This test never called ads_open_bus, so there is no bus to close.
    EXPECT_EQ(ads_close_bus(), -1);
}

TEST(Spi, FailuresAreReturnedNeverFatal)
{
    fs::remove(test_root() + "/dev/spi-lcd-brightness");
    EXPECT_EQ(m_spi_init(), -1);
    EXPECT_EQ(spi_lcd_set_brightness(5), -1);
    EXPECT_EQ(spi_lcd_reset(), -1);

    test_write_file(test_root() + "/dev/spi-lcd-brightness", "");
    // Init succeeds on a plain file, so the failures that follow come from the transfers
    // themselves.
    ASSERT_EQ(m_spi_init(), 0);
    EXPECT_EQ(spi_lcd_reset(), -1);
    EXPECT_EQ(spi_lcd_set_brightness(500), -1);

    // A second descriptor, separate from the one init opened, for the helpers that take the
    // descriptor as an argument.
    int fd = open((test_root() + "/dev/spi-lcd-brightness").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(transfer(fd, 3), -1);
    EXPECT_EQ(transfer_lcd_reset(fd), -1);
    EXPECT_EQ(spi_read_data(fd), -1);
    EXPECT_EQ(spi_send_0804(fd), -1);
    uint8_t tx[65] = {};
    uint8_t rx[4];
    EXPECT_EQ(spi_xfer(fd, tx, 65, nullptr, 0), -1); // more than the transfer buffer holds
    EXPECT_EQ(spi_write(fd, tx, 2), -1);
    EXPECT_EQ(spi_read(fd, rx, 4), -1);
    // A transfer with nothing to send and nothing to receive is refused as well.
    EXPECT_EQ(spi_xfer(fd, nullptr, 0, nullptr, 0), -1);
    close(fd);

    EXPECT_EQ(m_spi_unit(), 0);
    // Closing twice is allowed and still returns 0.
    EXPECT_EQ(m_spi_unit(), 0);
    EXPECT_EQ(test_read_file(test_root() + "/dev/spi-lcd-brightness"), "");
}

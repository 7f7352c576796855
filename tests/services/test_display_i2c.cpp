// The micro-display controllers: set-up table through i2cset, brightness and SeeYA commands
// through the recorded I2C transfers.
#include <gtest/gtest.h>

#include <linux/i2c.h>

#include <filesystem>
#include <vector>

#include "support/test_root.h"
#include "tool/m_adc_i2c.h"
#include "tool/m_seeya_brightness.h"

namespace fs = std::filesystem;

namespace {

// One message sent to a chip: its address and the raw bytes, register first. The comparison lets
// whole sequences be checked with EXPECT_EQ, order included.
struct Write {
    int addr;
    std::vector<uint8_t> bytes;
    bool operator==(const Write &o) const { return addr == o.addr && bytes == o.bytes; }
};

std::vector<Write> writes;
bool bus_fails = false;

// Logs what is written, in bus order, and reports success by returning the message count. Read
// messages are neither logged nor given data, and a failing bus logs nothing.
int recording_bus(int, struct i2c_msg *msgs, int count)
{
    if (bus_fails)
        return -1;
    for (int i = 0; i < count; i++)
        if (!(msgs[i].flags & I2C_M_RD))
            writes.push_back({msgs[i].addr, std::vector<uint8_t>(msgs[i].buf, msgs[i].buf + msgs[i].len)});
    return count;
}

class DisplayI2c : public ::testing::Test {
protected:
    void SetUp() override
    {
        test_write_file(test_root() + "/dev/i2c-1", "");
        // The shell log is cleared too, because the controllers are reached by two routes, i2cset
        // commands and direct transfers, and the tests check which one was used.
        test_clear_shell_log();
        writes.clear();
        bus_fails = false;
        m_i2c_set_transfer_hook(recording_bus);
    }
    void TearDown() override { m_i2c_set_transfer_hook(nullptr); }
};

// Builds the expected four-byte messages for chip 0x54, register and value both high byte first:
// {0xF001, 0x15} becomes F0 01 00 15.
std::vector<Write> seeya_writes(std::initializer_list<std::pair<uint16_t, uint16_t>> rows)
{
    std::vector<Write> out;
    for (auto [reg, value] : rows)
        out.push_back({0x54, {uint8_t(reg >> 8), uint8_t(reg), uint8_t(value >> 8), uint8_t(value)}});
    return out;
}

} // namespace

TEST_F(DisplayI2c, SetupTableGoesTo0x54Then0x55)
{
    EXPECT_EQ(configure_i2c_device(), 0);
    // Eight rows for each of two chips give 16 commands, with the first chip finished before the
    // second begins.
    std::vector<std::string> expected;
    for (const char *dev : {"0x54", "0x55"})
        for (const char *rv : {"0x07 0x63", "0x94 0xda", "0x7d 0x90", "0x7f 0x30", "0xb6 0x00", "0xb9 0x00",
                               "0xbc 0x00", "0xbd 0x00"})
            expected.push_back(std::string("i2cset -f -y 1 ") + dev + " " + rv);
    EXPECT_EQ(test_shell_log(), expected);
}

TEST_F(DisplayI2c, FailingI2csetIsReportedAndTheRestStillRuns)
{
    // A rule is a command pattern, a tab and the exit status to return. This one matches a single
    // row of the table, the second one for 0x54.
    test_write_file(test_root() + "/sim/shell.rules", "i2cset -f -y 1 0x54 0x94 *\t1\n");
    EXPECT_EQ(configure_i2c_device(), -1);
    EXPECT_EQ(test_shell_log().size(), 16u);
    // Level 0 is sent as the i2cset command for register 0x94, so the same rule makes it fail.
    EXPECT_EQ(set_display_brightness(0), -1);
    fs::remove(test_root() + "/sim/shell.rules");
}

TEST_F(DisplayI2c, BrightnessLevels)
{
    struct Case {
        int level;
        uint8_t value;
    };
    // The byte falls as the level rises, from 0xBF at 1 to 0x2F at 10. Levels outside the range,
    // here 11 and -1, get 0x64, the byte of level 7.
    const Case cases[] = {{1, 0xBF}, {2, 0xA2}, {3, 0x96}, {4, 0x8A}, {5, 0x7F}, {6, 0x70},
                          {7, 0x64}, {8, 0x4F}, {9, 0x3F}, {10, 0x2F}, {11, 0x64}, {-1, 0x64}};
    for (const Case &c : cases) {
        writes.clear();
        EXPECT_EQ(set_display_brightness(c.level), 0) << c.level;
        EXPECT_EQ(writes, (std::vector<Write>{{0x54, {0xCE, c.value}}})) << c.level;
    }
    EXPECT_TRUE(test_shell_log().empty());

    writes.clear();
    // Level 0 has no byte for register 0xCE: it makes no transfer and runs one shell command
    // instead.
    EXPECT_EQ(set_display_brightness(0), 0);
    EXPECT_TRUE(writes.empty());
    EXPECT_EQ(test_shell_log(), (std::vector<std::string>{"i2cset -f -y 1 0x54 0x94 0xda"}));
}

TEST_F(DisplayI2c, BrightnessFailuresAreReturned)
{
    m_i2c_set_transfer_hook(nullptr); // a plain file: the controller does not answer
    EXPECT_EQ(set_display_brightness(5), -1);
    // With the file gone the open fails, where the call before failed in the transfer; both give
    // -1.
    fs::remove(test_root() + "/dev/i2c-1");
    EXPECT_EQ(set_display_brightness(5), -1);
    EXPECT_EQ(m_seeya_brightness_on(), -1);
}

TEST_F(DisplayI2c, SeeyaTables)
{
    const std::initializer_list<std::pair<uint16_t, uint16_t>> colour_head = {{0xF000, 0xAA}, {0xF001, 0x15}};
    // Builds the part of the sequence that varies. Just the value for 0xB900 depends on the type;
    // the other ten rows after the head are fixed.
    auto colour = [&](uint16_t b900) {
        auto w = seeya_writes(colour_head);
        auto rest = seeya_writes({{0xB900, b900}, {0xB901, 0x31}, {0xB902, 0xFF}, {0xB903, 0xD9}, {0xB904, 0xC0},
                                  {0xB905, 0xFF}, {0xB906, 0xFF}, {0xB907, 0xFF}, {0xB908, 0xDD}, {0xB909, 0xCD},
                                  {0xB90A, 0xFF}});
        w.insert(w.end(), rest.begin(), rest.end());
        return w;
    };
    auto end = seeya_writes({{0xF000, 0xAA}, {0xF001, 0x11}, {0xC000, 0xFF}});
    auto off = seeya_writes({{0xC200, 0}, {0xC201, 0}, {0xC202, 0}, {0xC203, 0},
                             {0xC204, 0}, {0xC205, 0}, {0xC206, 0}, {0xC207, 0}});

    struct Case {
        int type;
        uint16_t b900;
    };
    // Types 5 and 0 share 0x0F. Each call is expected to make 16 writes: 2 head rows, 11 colour
    // rows and 3 closing rows.
    for (Case c : {Case{5, 0x0F}, Case{0, 0x0F}, Case{1, 0x0A}, Case{2, 0x15}}) {
        writes.clear();
        EXPECT_EQ(m_seeya_set_colorTemperature(c.type), 0);
        auto expected = colour(c.b900);
        expected.insert(expected.end(), end.begin(), end.end());
        EXPECT_EQ(writes, expected) << c.type;
    }

    writes.clear();
    EXPECT_EQ(m_seeya_brightness_off(), 0);
    EXPECT_EQ(writes, off);
    // The log holds this one command although four colour calls came before, so those used
    // transfers alone.
    EXPECT_EQ(test_shell_log(), (std::vector<std::string>{"i2cset -f -y 1 0x54 0x94 0xda"}));

    writes.clear();
    EXPECT_EQ(m_seeya_sleep_on(), 0);
    auto sleep = off;
    // Sleep repeats the eight zero writes of the off sequence and then writes 0 to register
    // 0x1000, in that order.
    sleep.push_back({0x54, {0x10, 0x00, 0x00, 0x00}});
    EXPECT_EQ(writes, sleep);

    writes.clear();
    bus_fails = true;
    EXPECT_EQ(m_seeya_brightness_0(), -1);
}

TEST_F(DisplayI2c, RegisterReadAndTableStopAtTheFirstFailure)
{
    const i2c_reg8 rows[] = {{0x01, 0x02}, {0x03, 0x04}};
    EXPECT_EQ(i2c_write_array(3, 0x55, rows, 2), 0);
    EXPECT_EQ(writes, (std::vector<Write>{{0x55, {0x01, 0x02}}, {0x55, {0x03, 0x04}}}));
    bus_fails = true;
    EXPECT_EQ(i2c_write_array(3, 0x55, rows, 2), -1);
    uint8_t v = 0x77;
    // The output byte keeps its old value when the read fails, so a caller must look at the return
    // code.
    EXPECT_EQ(i2c_read_8bit(3, 0x54, 0x94, &v), -1);
    EXPECT_EQ(v, 0x77);
}

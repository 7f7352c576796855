// Composite module operations over plain I2C: firmware update, calibration tables, automatic
// defective-pixel calibration and the flash status check.
#include <chrono>
#include <filesystem>
#include <random>

#include "sdk_fixture.h"
#include "support/test_root.h"
#include "tool/m_adc_i2c.h"

namespace {

class ModuleOpsTest : public ::testing::Test {
protected:
    void SetUp() override { sdk_bus_attach(SdkBus::i2c); }
    void TearDown() override { sdk_bus_detach(SdkBus::i2c); }
};

std::vector<uint8_t> random_image(uint32_t size, unsigned seed)
{
    std::mt19937 gen(seed);
    std::vector<uint8_t> image(size);
    for (auto &b : image)
        b = static_cast<uint8_t>(gen());
    return image;
}

// The commands the module ran, consecutive repeats folded: "0x8201x16".
std::vector<std::string> command_runs()
{
    std::vector<std::string> runs;
    uint16_t last = 0;
    int count = 0;
    auto flush = [&] {
        if (count == 0)
            return;
        char text[32];
        snprintf(text, sizeof(text), count > 1 ? "%04x x%d" : "%04x", last, count);
        runs.emplace_back(text);
    };
    for (const auto &cmd : vdmodule_commands()) {
        if (count && cmd.word == last) {
            count++;
            continue;
        }
        flush();
        last = cmd.word;
        count = 1;
    }
    flush();
    return runs;
}

bool ran(uint16_t word)
{
    for (const auto &cmd : vdmodule_commands())
        if (cmd.word == word)
            return true;
    return false;
}

} // namespace

TEST_F(ModuleOpsTest, FirmwareUpdateFromTheRunningStateToTheRomReset)
{
    auto image = random_image(UPDATE_FW_SIZE, 1);
    vdmodule_with([](vdmodule_state &m) {
        std::fill(m.flash.begin(), m.flash.begin() + UPDATE_FW_SIZE, 0x00); // the old firmware
        m.update_entry_reads = 3; // the loader shows up after a few polls
    });
    mzuvc_log_level_set(0);
    sdk_log_capture();
    ASSERT_EQ(update_fw(image.data(), UPDATE_FW_SIZE), 0);

    // Per 4 KiB sector: sixteen 256-byte writes, then sixteen reads back.
    std::vector<std::string> expected = {"0080", "0705", "0080 x3", "8101", "c601", "8601", "0801 x8", "8201 x32"};
    for (int s = 0; s < 64; s++) {
        expected.push_back("c201 x16");
        expected.push_back("8201 x16");
    }
    // Consecutive sectors' reads and writes alternate, so the list is already folded right.
    expected.push_back("0901");
    expected.push_back("0805");
    EXPECT_EQ(command_runs(), expected);
    vdmodule_with([&](vdmodule_state &m) {
        EXPECT_TRUE(std::equal(image.begin(), image.end(), m.flash.begin()));
        EXPECT_TRUE(m.tag_written);
        EXPECT_EQ(m.rom_resets, 1);
        EXPECT_EQ(m.flash_status[1], 0);
    });
    EXPECT_TRUE(sdk_log_has("update started"));
    EXPECT_TRUE(sdk_log_has("current device status:2"));
    EXPECT_TRUE(sdk_log_has("cur sector:63"));
    EXPECT_TRUE(sdk_log_has("update finished"));
}

TEST_F(ModuleOpsTest, FirmwareUpdateFailures)
{
    struct Case {
        const char *name;
        std::function<void(vdmodule_state &)> script;
        int code;
        const char *message;
        bool erased; // whether the flash was touched
    };
    const Case cases[] = {
        {"a flipped byte", [](vdmodule_state &m) { m.flash_faults.insert(0x12345); }, -26, "data compare failed", true},
        {"the loader never shows", [](vdmodule_state &m) { m.update_entry_reads = -1; }, -26, "error status:2", false},
        {"an unknown state", [](vdmodule_state &m) { m.xdata[VDMODULE_STATE_ADDRESS] = 3; }, -26, "error status:3",
         false},
        {"an unknown flash maker", [](vdmodule_state &m) { m.jedec[2] = 0x20; }, -26, "flash status check failed",
         false},
        {"a protected flash", [](vdmodule_state &m) { m.replies = {{0, 0, 0xC2, 0, 0, 0}, {0x1C}}; }, -26,
         "flash status check failed", false},
    };
    auto image = random_image(UPDATE_FW_SIZE, 2);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        vdmodule_reset();
        vdmodule_with(c.script);
        sdk_log_capture();
        EXPECT_EQ(update_fw(image.data(), UPDATE_FW_SIZE), c.code);
        EXPECT_TRUE(sdk_log_has(c.message));
        EXPECT_EQ(ran(0x0801), c.erased);
        EXPECT_FALSE(ran(0x0901));
        EXPECT_FALSE(ran(0x0805));
    }
}

TEST_F(ModuleOpsTest, FirmwareUpdateFromTheLoaderSkipsTheReset)
{
    auto image = random_image(UPDATE_FW_SIZE, 3);
    vdmodule_with([](vdmodule_state &m) { m.xdata[VDMODULE_STATE_ADDRESS] = 1; });
    ASSERT_EQ(update_fw(image.data(), UPDATE_FW_SIZE), 0);
    EXPECT_FALSE(ran(0x0705));
}

TEST_F(ModuleOpsTest, FlashStatusCheckByMaker)
{
    struct Case {
        uint8_t maker;
        uint8_t status; // what the status register reads back
        int code;
        int index;      // the status register cleared; -1 none
    };
    const Case cases[] = {
        {0xC2, 0x00, 0, 0}, {0xC2, 0x02, -26, 0}, {0xEF, 0x02, 0, 1},
        {0xEF, 0x04, -26, 1}, {0xC8, 0x02, -26, 1}, {0xC8, 0x00, 0, 1}, {0x20, 0x00, -26, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.maker);
        SCOPED_TRACE(c.status);
        vdmodule_reset();
        vdmodule_with([&](vdmodule_state &m) {
            m.replies = {{0, 0, c.maker, 0x40, 0x14, 0}, {c.status}};
        });
        EXPECT_EQ(flash_status_check(), c.code);
        auto cmds = vdmodule_commands();
        if (c.index < 0) {
            EXPECT_EQ(cmds.size(), 1u);
            continue;
        }
        ASSERT_EQ(cmds.size(), 3u);
        EXPECT_EQ(cmds[1].word, 0xC601);
        EXPECT_EQ(cmds[1].arg >> 24, static_cast<uint32_t>(c.index));
        EXPECT_EQ(cmds[1].data, std::vector<uint8_t>{0});
        EXPECT_EQ(cmds[2].word, 0x8601);
        EXPECT_EQ(cmds[2].arg >> 24, static_cast<uint32_t>(c.index));
    }
}

TEST_F(ModuleOpsTest, CorrectionTablesRoundTripBigEndianAtTheGainsAddress)
{
    struct Case {
        const char *name;
        int (*set)(const uint16_t *);
        int (*get)(uint16_t *);
        int gain;
        uint32_t address;
        uint32_t size;
        int isp_type;
        uint32_t erased; // bytes erased before the write
    };
    const Case cases[] = {
        {"KT high gain", set_tpd_kt_array, get_tpd_kt_array, 1, 0xD8000, TPD_KT_BT_SIZE, 1, 0x1000},
        {"KT low gain", set_tpd_kt_array, get_tpd_kt_array, 0, 0xD1000, TPD_KT_BT_SIZE, 1, 0x1000},
        {"BT high gain", set_tpd_bt_array, get_tpd_bt_array, 1, 0xD9000, TPD_KT_BT_SIZE, 0, 0x1000},
        {"BT low gain", set_tpd_bt_array, get_tpd_bt_array, 0, 0xD2000, TPD_KT_BT_SIZE, 0, 0x1000},
        {"NUC-T high gain", set_tpd_nuc_t_array, get_tpd_nuc_t_array, 1, 0xDA000, TPD_NUC_T_SIZE, 2, 0x4000},
        {"NUC-T low gain", set_tpd_nuc_t_array, get_tpd_nuc_t_array, 0, 0xD3000, TPD_NUC_T_SIZE, 2, 0x4000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        vdmodule_reset();
        vdmodule_with([&](vdmodule_state &m) {
            m.props[{0x05, 5}] = c.gain;
            // Old contents under the table's sectors and just behind them.
            std::fill(m.flash.begin() + c.address, m.flash.begin() + c.address + c.erased + 16, 0x11);
        });
        std::vector<uint16_t> table(c.size / 2);
        for (size_t i = 0; i < table.size(); i++)
            table[i] = static_cast<uint16_t>(0x1234 + i * 7);
        ASSERT_EQ(c.set(table.data()), 0);
        vdmodule_with([&](vdmodule_state &m) {
            EXPECT_EQ(m.flash[c.address], 0x12);
            EXPECT_EQ(m.flash[c.address + 1], 0x34);
            EXPECT_EQ(m.flash[c.address + c.size - 2], static_cast<uint8_t>(table.back() >> 8));
            // The erased rest of the last sector, and the old bytes just behind it.
            if (c.size < c.erased) {
                EXPECT_EQ(m.flash[c.address + c.size], 0xFF);
            }
            EXPECT_EQ(m.flash[c.address + c.erased], 0x11);
            const auto &isp = m.isp[c.isp_type];
            EXPECT_EQ(isp[0], 0x12);
            EXPECT_EQ(isp[1], 0x34);
        });
        std::vector<uint16_t> back(c.size / 2);
        ASSERT_EQ(c.get(back.data()), 0);
        EXPECT_EQ(back, table);
    }
}

TEST_F(ModuleOpsTest, TableReadsNeedTheGain)
{
    vdmodule_with([](vdmodule_state &m) { m.silence = vdmodule_silence::all; });
    std::vector<uint16_t> out(TPD_KT_BT_SIZE / 2);
    EXPECT_EQ(get_tpd_kt_array(out.data()), -1);
    EXPECT_TRUE(sdk_log_has("get current gain failed"));
}

TEST_F(ModuleOpsTest, NucTableAndCalibrationParameters)
{
    vdmodule_with([](vdmodule_state &m) {
        for (uint32_t i = 0; i < TPD_NUC_T_SIZE; i++)
            m.flash[0xDA000 + i] = static_cast<uint8_t>(i * 3);
        m.flash[0xDE000] = 0x01;
        m.flash[0xDE001] = 0x02;
        m.flash[0xDE004] = 0xFF;
        m.flash[0xDE005] = 0x00;
    });
    std::vector<uint8_t> nuc(TPD_NUC_T_SIZE);
    ASSERT_EQ(get_tpd_nuc_t(nuc.data()), 0);
    EXPECT_EQ(nuc[1], 3);
    EXPECT_EQ(nuc[TPD_NUC_T_SIZE - 1], static_cast<uint8_t>((TPD_NUC_T_SIZE - 1) * 3));
    uint16_t params[3] = {};
    ASSERT_EQ(get_tpd_calib_param(params), 0);
    EXPECT_EQ(params[0], 0x0102);
    EXPECT_EQ(params[2], 0xFF00);

    struct Case {
        uint8_t main_id, sub_id;
        int code;
        const char *message;
    };
    const Case cases[] = {
        {0, 0x23, 0, nullptr},
        {1, 0x22, -26, "CUSTOMER_MAIN_ID is wrong"},
        {0, 0x24, -26, "CUSTOMER_SUB_ID is wrong"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sub_id);
        vdmodule_with([&](vdmodule_state &m) {
            m.device_info[0][3] = c.main_id;
            m.device_info[0][2] = c.sub_id;
        });
        sdk_log_capture();
        EXPECT_EQ(get_tpd_nuc_t(nuc.data()), c.code);
        if (c.message) {
            EXPECT_TRUE(sdk_log_has(c.message));
        }
    }
}

TEST_F(ModuleOpsTest, AutomaticDefectCalibrationInOrder)
{
    vdmodule_with([](vdmodule_state &m) {
        m.sdpc = {9, 0, 7, 7, 7};
        m.ddpc = std::vector<uint8_t>(14, 5);
    });
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(dpc_auto_calibration(1), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    auto cmds = vdmodule_commands();
    ASSERT_EQ(cmds.size(), 6u);
    const uint16_t words[] = {0x8109, 0xC109, 0x8109, 0xC109, 0xC109, 0xC109};
    const uint32_t blocks[] = {2, 2, 10, 10, 2, 10};
    for (size_t i = 0; i < 6; i++) {
        EXPECT_EQ(cmds[i].word, words[i]);
        EXPECT_EQ(cmds[i].arg >> 24, blocks[i]);
    }
    EXPECT_EQ(cmds[1].data, (std::vector<uint8_t>{9, 1, 7, 7, 7}));
    EXPECT_EQ(cmds[3].data[0], 1);
    EXPECT_EQ(cmds[3].data[1], 5);
    EXPECT_EQ(cmds[4].data, (std::vector<uint8_t>{9, 0, 7, 7, 7}));
    EXPECT_EQ(cmds[5].data[0], 0);
    EXPECT_EQ(cmds[5].data.size(), 14u);
}

TEST_F(ModuleOpsTest, DirectStreamFrames)
{
    ASSERT_EQ(i2c_start_stream(1, 0, 256, 192, 25, 8), 0);
    ASSERT_EQ(i2c_stop_stream(), 0);
    EXPECT_EQ(sdk_bus_lines(),
              (std::vector<std::string>{"w 1d00 0fc10000000000080100010000c01908", "w 1d00 0f0200"}));
    EXPECT_EQ(sdk_status_reads(), 0);
    // Without the module: a device file that refuses the transfer, then no device file.
    m_i2c_set_transfer_hook(nullptr);
    sdk_log_capture();
    EXPECT_EQ(i2c_start_stream(1, 0, 256, 192, 25, 8), -24);
    EXPECT_TRUE(sdk_log_has("Unable to send data"));
    EXPECT_EQ(config_save(0), -24);
    EXPECT_EQ(get_sn(std::vector<uint8_t>(64).data()), -24);
    std::filesystem::remove(test_root() + "/dev/i2c-3");
    sdk_log_capture();
    EXPECT_EQ(i2c_start_stream(1, 0, 256, 192, 25, 8), -22);
    EXPECT_TRUE(sdk_log_has("Unable to open i2c control file"));
    EXPECT_TRUE(sdk_log_has("i2c start stream failed"));
}

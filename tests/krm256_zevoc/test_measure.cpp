// Measurement settings, calibrations, correction tables, firmware and defective pixels of the
// 256x192 module against the simulated module.
#include <unistd.h>

#include <climits>

#include "falcon_cmd.h"
#include "krm256/TinySensor.h"
#include "vdcmd.h"
#include "zevoc_fixture.h"

namespace {

// Starts the module (DVP path) on a simulator with the given options.
std::unique_ptr<SimModule> started(std::vector<std::string> options = {})
{
    EXPECT_EQ(chdir(zroot().c_str()), 0);
    auto sim = std::make_unique<SimModule>(std::move(options));
    EXPECT_TRUE(sim->ready());
    EXPECT_EQ(init_mini_256(), 0);
    vdcmd_poll_count_set(30);
    SimModule::mark();
    return sim;
}

// The command words run by the module, in order.
std::vector<std::string> words()
{
    std::vector<std::string> out;
    for (const std::string &l : SimModule::with("cmd "))
        out.push_back(l.substr(4, 6));
    return out;
}

std::string write_file(const std::string &name, size_t bytes, uint8_t seed)
{
    std::string data(bytes, '\0');
    for (size_t i = 0; i < bytes; i++)
        data[i] = static_cast<char>(seed + i * 7 + (i >> 8));
    std::string path = zroot() + "/mnt/ums/" + name;
    test_write_file(path, data);
    return path;
}

} // namespace

TEST(Calibration, OnePointRunsItsStepsInOrderRetryingWhileRefused)
{
    auto sim = started({"--refuse", "0xC10D:2", "--refuse", "0xC40E:1"});
    EXPECT_EQ(setOnecalibration(25), 298);
    EXPECT_EQ(words(), (std::vector<std::string>{"0x0E01", "0xC214", "0xC10D", "0xC10D", "0xC10D", "0xC40E",
                                                 "0xC40E", "0xC214"}));
    auto shutter = SimModule::with("cmd 0xC214");
    ASSERT_EQ(shutter.size(), 2u);
    EXPECT_NE(shutter[0].find("p16=0 p1=0 "), std::string::npos);
    EXPECT_NE(shutter[1].find("p16=0 p1=1 "), std::string::npos);
    EXPECT_EQ(zevoc_auto_gain, 1);
}

TEST(Calibration, TwoPointAlternatesLowAndHigh)
{
    auto sim = started({"--refuse", "0xC50E:3"});
    struct Step {
        int celsius;
        int want;
        std::vector<std::string> words;
    };
    const Step steps[] = {
        // Low point: its recalibration refused three times, then taken; the error flag back.
        {20, 0, {"0x0E01", "0xC214", "0xC10D", "0xC50E", "0xC50E", "0xC50E", "0xC50E"}},
        {80, 353, {"0xC10D", "0xC50E", "0xC214"}},
        {20, 0, {"0x0E01", "0xC214", "0xC10D", "0xC50E"}},
    };
    for (const Step &s : steps) {
        SimModule::mark();
        EXPECT_EQ(setTwocalibration(s.celsius), s.want) << s.celsius;
        EXPECT_EQ(words(), s.words) << s.celsius;
    }
}

TEST(Calibration, GainEmissivityAndDistance)
{
    auto sim = started();
    struct Case {
        int distance, written;
    };
    for (Case c : {Case{250, 320}, Case{1, 1}, Case{100, 128}, Case{0, 0}}) {
        SimModule::mark();
        EXPECT_EQ(setDistance(c.distance), c.written) << c.distance;
        EXPECT_EQ(SimModule::count("cmd 0xC514 p16=0 p1=" + std::to_string(c.written) + " "), 1u) << c.distance;
    }
    // Distances whose module value does not fit an int are refused without a command.
    SimModule::mark();
    EXPECT_EQ(setDistance(INT_MAX), -1);
    EXPECT_EQ(setDistance(INT_MIN), -1);
    EXPECT_EQ(SimModule::count("cmd 0xC514"), 0u);
    SimModule::mark();
    EXPECT_EQ(setTempRange(2), 0);
    EXPECT_TRUE(SimModule::lines().empty());
    int params[IR256_PARAM_COUNT];
    getImage_param(nullptr);
    ir256_params_get(params);
    EXPECT_EQ(params[2], 2);
    EXPECT_EQ(setTempRange(0), 0);
    EXPECT_EQ(zevoc_auto_gain, 0);
    EXPECT_EQ(setEmissivity(95), 95);
    int err = 7;
    EXPECT_EQ(ir256_error_take(&err), 0);
    // Out of the module's range: the write never happens, the read-back differs.
    EXPECT_EQ(setEmissivity(200), -1);
    EXPECT_EQ(ir256_error_take(&err), -1);
    EXPECT_EQ(err, -1);
    EXPECT_EQ(ir256_error_take(&err), 0);
}

TEST(Tables, UploadWritesTheModuleAndReadsBack)
{
    auto sim = started();
    struct Case {
        int (*upload)(const char *);
        size_t bytes;
        int (*get)(uint16_t *);
    };
    const Case cases[] = {{ir256_set_new_kt, 2402, get_tpd_kt_array},
                          {ir256_set_new_bt, 2402, get_tpd_bt_array},
                          {ir256_set_new_nuc, 16384, get_tpd_nuc_t_array}};
    uint8_t seed = 1;
    for (const Case &c : cases) {
        std::string path = write_file("table.bin", c.bytes, seed++);
        ASSERT_EQ(c.upload(path.c_str()), 0) << c.bytes;
        std::vector<uint16_t> back(c.bytes / 2);
        ASSERT_EQ(c.get(back.data()), 0);
        std::string file = test_read_file(path);
        EXPECT_EQ(memcmp(back.data(), file.data(), c.bytes), 0) << c.bytes;
        unlink(path.c_str());
    }
}

TEST(Tables, ShortOrMissingFilesAreRefusedBeforeTheModuleIsWritten)
{
    auto sim = started();
    std::string short_kt = write_file("short.bin", 2401, 3);
    struct Case {
        int (*upload)(const char *);
        std::string path;
    };
    const Case cases[] = {{ir256_set_new_kt, short_kt},
                          {ir256_set_new_nuc, short_kt},
                          {ir256_set_new_kt, zroot() + "/mnt/ums/none.bin"},
                          {ir256_set_new_bt, zroot() + "/mnt/ums/none.bin"}};
    for (const Case &c : cases)
        EXPECT_EQ(c.upload(c.path.c_str()), -1) << c.path;
    EXPECT_TRUE(SimModule::lines().empty());
    EXPECT_EQ(ir256_load_nuc_from_storage(0), 0);
    EXPECT_EQ(ir256_load_nuc_from_storage(1), -3);
}

TEST(Firmware, ShortImageLandsInTheFlashPaddedWithZeros)
{
    std::string flash = zroot() + "/sim/flash.bin";
    auto sim = started({"--flash", flash});
    std::string path = write_file("fw.bin", 100000, 9);
    EXPECT_EQ(ir256_update_fw(path.c_str()), 1);
    sim->stop();
    std::string image = test_read_file(flash);
    ASSERT_GE(image.size(), 262144u);
    EXPECT_EQ(image.substr(0, 100000), test_read_file(path));
    EXPECT_EQ(image.substr(100000, 262144 - 100000), std::string(262144 - 100000, '\0'));
}

TEST(Firmware, EmptyOrMissingImageNeverReachesTheModule)
{
    auto sim = started();
    std::string empty = zroot() + "/mnt/ums/empty.bin";
    test_write_file(empty, "");
    EXPECT_EQ(ir256_update_fw(empty.c_str()), -1);
    EXPECT_EQ(ir256_update_fw((zroot() + "/mnt/ums/none.bin").c_str()), -1);
    EXPECT_TRUE(SimModule::lines().empty());
}

TEST(BadPixels, AddAndRemoveThenSaveTheConfiguration)
{
    auto sim = started();
    EXPECT_EQ(ir256_set_dpc_bad_point(10, 20), 0);
    EXPECT_EQ(ir256_remove_dpc_bad_point(30, 40), 0);
    EXPECT_EQ(SimModule::with("cmd "), (std::vector<std::string>{
                                           "cmd 0x0113 p16=0 p1=10 p2=20 len=0",
                                           "cmd 0x0B01 arg=0x05000000 len=0",
                                           "cmd 0x0213 p16=0 p1=30 p2=40 len=0",
                                           "cmd 0x0B01 arg=0x05000000 len=0",
                                       }));
}

TEST(BadPixels, WithoutATransportEachAnswersMinusOne)
{
    // As on the device: nothing has selected the module's transport when the list is applied.
    for (auto [x, y] : {std::pair{1, 2}, {255, 191}, {0, 0}}) {
        EXPECT_EQ(ir256_set_dpc_bad_point(x, y), -1);
        EXPECT_EQ(ir256_remove_dpc_bad_point(x, y), -1);
    }
}

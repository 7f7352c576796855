// The link against the simulated core (build/bin/ircore_sim).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "ircore_link_fixture.h"
#include "sensor/jl_uart.h"
#include "support/test_process.h"
#include "tool/m_thread.h"

namespace {

// Runs the link functions against the simulator program and checks them by return value, by the
// request frames the simulator logged and by the state file it writes. Each SimTest starts a
// sim_process, waits for ready() and calls jl_uart_init() before other commands, since the link
// answers -2 while it is disconnected. Options given to sim_process choose the core's identity,
// the commands it refuses, or complete silence. The SimProgram tests start the binary through a
// shell and do not use the link.
class SimTest : public ShortWaitTest {};

// Looks up one "key=value" line. The newline put before both strings ties the key to the start of
// a line, the first line included, and a missing key gives "?" so that the comparison fails
// visibly.
std::string state_value(const std::string &state, const std::string &key)
{
    size_t at = ("\n" + state).find("\n" + key + "=");
    if (at == std::string::npos)
        return "?";
    // The position found in the padded string is the key's own position in state, so adding the
    // key length and 1 skips the "=". For "freeze=1" at the top, at is 0 and start is 7.
    size_t start = at + key.size() + 1;
    return state.substr(start, state.find('\n', start) - start);
}

TEST_F(SimTest, StartUpReadsChipWordAndSize)
{
    sim_process sim;
    ASSERT_TRUE(sim.ready());
    EXPECT_EQ(jl_uart_init(), 0x7609);
    uint16_t w = 0, h = 0;
    jl_get_sensor_size(&w, &h);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 512);
    auto lines = sim.frame_lines();
    ASSERT_GE(lines.size(), 2u);
    // Bytes 6 and 7 hold the sum of the other bytes, low byte first: 68 + 01 + 01 = 6A here, and
    // 68 + 20 + 02 + 01 + 01 + 01 = 8D in the next frame. Byte 2 is the number of data bytes after
    // the eight-byte header.
    EXPECT_EQ(lines[0], "68 01 00 01 00 00 6A 00");
    EXPECT_EQ(lines[1], "68 20 02 01 00 00 8D 00 01 01");
}

TEST_F(SimTest, IdentityFollowsTheOptions)
{
    sim_process sim({"--size", "384x288", "--chip", "0x1234", "--maker", "0x12,0x34", "--mode", "1,1",
                     "--sw-version", "0A0B0C0D", "--bad-count", "77"});
    ASSERT_TRUE(sim.ready());
    EXPECT_EQ(jl_uart_init(), 0x1234);
    uint16_t w = 0, h = 0;
    EXPECT_EQ(get_pixels(&w, &h), 0);
    EXPECT_EQ(w, 384);
    EXPECT_EQ(h, 288);
    EXPECT_EQ(get_ir_mode(), 1);
    uint32_t v = 0;
    EXPECT_EQ(jl_get_manufacturers(&v), 4);
    // The two maker bytes come first and the two mode bytes last: 0x12, 0x34, 1, 1.
    EXPECT_EQ(v, 0x12340101u);
    EXPECT_EQ(jl_get_sw_version(&v), 4);
    EXPECT_EQ(v, 0x0A0B0C0Du);
    EXPECT_EQ(jl_get_bad_pixel_num(), 77);
    EXPECT_EQ(get_shutter_state(), 0);
    int x = 0, y = 0;
    EXPECT_EQ(jl_get_HotSpot_Point(384, 288, 0, &x, &y), 0);
    // The simulator reports its hot spot in the middle of the picture: 384 / 2 and 288 / 2.
    EXPECT_EQ(x, 192);
    EXPECT_EQ(y, 144);
}

TEST_F(SimTest, SettingsReachTheStateFile)
{
    sim_process sim;
    ASSERT_TRUE(sim.ready());
    ASSERT_EQ(jl_uart_init(), 0x7609);
    // The setters return the caller's value, while the state file holds what was sent to the core,
    // so the two differ below.
    EXPECT_EQ(jl_set_Pallet(2), 2);
    EXPECT_EQ(jl_set_imageBrightness(5), 5);
    EXPECT_EQ(jl_set_imageContrast(7), 7);
    EXPECT_EQ(jl_set_imageDDE(3), 3);
    EXPECT_EQ(jl_set_imageDenoise(4), 4);
    EXPECT_EQ(jl_close_shutter(), 0);
    EXPECT_EQ(jl_set_frame_static(1), 0);
    EXPECT_EQ(jl_set_HotSpot(1), 1);
    EXPECT_EQ(jl_set_zone_HotSpot(100, 50, 300, 200), 0);
    std::string st = sim.state_file();
    struct row { const char *key, *value; };
    // The link converts before sending: palette 2 becomes 1, brightness 5 becomes 30, contrast 7
    // becomes 42 and dde 3 becomes 6, while denoise stays as given. The zone shrinks by 16 on each
    // side, so 100,50,300,200 arrives as 116,66,284,184.
    for (row r : {row{"palette", "1"}, {"brightness", "30"}, {"contrast", "42"}, {"dde", "6"}, {"denoise", "4"},
                  {"shutter", "closed"}, {"freeze", "1"}, {"hotspot", "1"}, {"zone", "116,66,284,184"},
                  {"width", "640"}, {"height", "512"}})
        EXPECT_EQ(state_value(st, r.key), r.value) << r.key << "\n" << st;

    EXPECT_EQ(jl_set_shutter_state(1), 0);
    EXPECT_EQ(jl_set_frame_static(0), 0);
    // st is a copy of the earlier text and has to be read again to show the new settings.
    st = sim.state_file();
    EXPECT_EQ(state_value(st, "shutter"), "open");
    EXPECT_EQ(state_value(st, "shutter_corrections"), "1");
    EXPECT_EQ(state_value(st, "freeze"), "0");
}

TEST_F(SimTest, FirmwareUploadIsCheckedByTheCore)
{
    std::string path = test_root() + "/fw_sim.bin";
    // 1000 bytes make seven chunks of 128 and a last one of 104, so a short final chunk is covered
    // too.
    bytes data(1000);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = static_cast<uint8_t>(i * 13);
    write_file(path, data);
    {
        // The block ends this simulator before the next one starts with other options.
        sim_process sim;
        ASSERT_TRUE(sim.ready());
        ASSERT_EQ(jl_uart_init(), 0x7609);
        EXPECT_EQ(jl_firmware_update(path.c_str()), 0);
        EXPECT_EQ(jl_pallet_update(path.c_str()), 0);
        EXPECT_EQ(jl_set_zoom(1), 0) << "the link is usable after transfers";
    }
    {
        // A class alone refuses all its commands, here those of the firmware upload; a form such
        // as "27:03" refuses a single command of a class.
        sim_process sim({"--refuse", "09"});
        ASSERT_TRUE(sim.ready());
        ASSERT_EQ(jl_uart_init(), 0x7609);
        EXPECT_EQ(jl_firmware_update(path.c_str()), -1);
    }
}

TEST_F(SimTest, AutomaticBadPixelCalibration)
{
    {
        sim_process sim;
        ASSERT_TRUE(sim.ready());
        ASSERT_EQ(jl_uart_init(), 0x7609);
        EXPECT_EQ(jl_auto_bad_pixel_calibration(), 0);
    }
    {
        sim_process sim({"--refuse", "27:03"});
        ASSERT_TRUE(sim.ready());
        ASSERT_EQ(jl_uart_init(), 0x7609);
        EXPECT_EQ(jl_auto_bad_pixel_calibration(), -1);
        EXPECT_EQ(bad_clean(), 0) << "only the store is refused";
    }
}

TEST_F(SimTest, RefusedCommandsAnswerFailureOrNothing)
{
    sim_process sim({"--refuse", "11", "--refuse", "24:03"});
    ASSERT_TRUE(sim.ready());
    ASSERT_EQ(jl_uart_init(), 0x7609);
    uart_set_wait_divisor(1000); // the palette waits 70 s per try
    EXPECT_EQ(jl_set_Pallet(2), -1) << "no status in the reply: no reply";
    // At 1000 the 3 s wait would shrink to 3 ms, too short to rely on for commands that do get a
    // reply; at 10 it is 300 ms.
    uart_set_wait_divisor(10);
    EXPECT_EQ(get_shutter_state(), -1) << "state 0";
    EXPECT_EQ(jl_set_zoom(2), 0) << "other commands of the class still answer";
}

TEST_F(SimTest, SilentSimulatorLeavesTheLinkDisconnected)
{
    uart_set_wait_divisor(100);
    sim_process sim({"--silent"});
    ASSERT_TRUE(sim.ready());
    EXPECT_EQ(jl_uart_init(), -1);
    // -2 means the link is not connected, as opposed to -1 for an exchange that failed.
    EXPECT_EQ(jl_set_zoom(1), -2);
    EXPECT_EQ(sim.frame_lines().size(), 15u);
}

TEST_F(SimTest, TableDownloads)
{
    sim_process sim({"--size", "16x8"});
    ASSERT_TRUE(sim.ready());
    ASSERT_EQ(jl_uart_init(), 0x7609);
    std::string g = test_root() + "/g_sim.bin", o = test_root() + "/o_sim.bin";
    EXPECT_EQ(get_G_data(g.c_str()), 0);
    // (16 x 8 + 512) x 2 = 1280 data bytes travel in ten frames of 128, and the file keeps each
    // eight-byte header: 1280 + 80 = 1360. The O table has 256 data bytes in two frames, giving
    // 272.
    EXPECT_EQ(read_file(g).size(), 1360u);
    EXPECT_EQ(get_O_data(o.c_str()), 0);
    EXPECT_EQ(read_file(o).size(), 272u);
    EXPECT_EQ(jl_set_zoom(1), 0);
}

// Both threads use the one link at the same time. If a request and its reply were not kept
// together, one thread would pick up the other's answer, so each checks for values only its own
// command can return.
TEST_F(SimTest, TwoThreadsGetTheirOwnReplies)
{
    sim_process sim({"--size", "384x288", "--sw-version", "11223344"});
    ASSERT_TRUE(sim.ready());
    ASSERT_EQ(jl_uart_init(), 0x7609);
    // failed counts calls that report an error, wrong counts answers with unexpected content. They
    // are atomic because both threads add to them.
    std::atomic<int> wrong{0}, failed{0};
    constexpr int rounds = 150;
    std::thread a([&] {
        for (int i = 0; i < rounds; i++) {
            uint32_t v = 0;
            int r = jl_get_sw_version(&v);
            if (r != 4)
                failed++;
            else if (v != 0x11223344u)
                wrong++;
        }
    });
    std::thread b([&] {
        for (int i = 0; i < rounds; i++) {
            uint16_t w = 0, h = 0;
            int r = get_pixels(&w, &h);
            if (r != 0)
                failed++;
            else if (w != 384 || h != 288)
                wrong++;
            if (jl_checkConnect() != 0x7609)
                wrong++;
        }
    });
    a.join();
    b.join();
    // Read only after both joins, when the counts are final.
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(failed.load(), 0);
}

TEST(SimProgram, HelpDescribesTheStateFile)
{
    std::string cmd = test_bin("ircore_sim") + " --help";
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[256];
    while (fgets(buf, sizeof(buf), p))
        out += buf;
    EXPECT_EQ(pclose(p), 0);
    for (const char *want : {"--size", "--chip", "--maker", "--mode", "--refuse", "--silent", "--frame-log",
                             "ircore.state", "palette", "shutter"})
        EXPECT_NE(out.find(want), std::string::npos) << want;
}

TEST(SimProgram, RefusesToRunWithoutARoot)
{
    // env removes VR_ROOT for this one command, as the shell would otherwise inherit it from the
    // test program.
    std::string cmd = "env -u VR_ROOT " + test_bin("ircore_sim") + " 2>/dev/null";
    int status = system(cmd.c_str());
    // The exact status matters: a binary that cannot be found would give 127 and must not pass for
    // a refusal.
    EXPECT_EQ(WEXITSTATUS(status), 2);
}

} // namespace

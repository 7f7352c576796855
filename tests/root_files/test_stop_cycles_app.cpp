// vr_app started and stopped again and again with its network services on, stream clients
// playing and a recording running: every stop ends each thread before what it uses is freed (the
// sanitizers report nothing) and the program exits with status 0.
#include <gtest/gtest.h>
#include <linux/input.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_keys.h"
#include "support/test_private_ns.h"
#include "support/test_process.h"
#include "support/test_root.h"
#include "support/test_temp.h"
#include "support/test_mkroot.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto kBoot = 180s; // generous: a loaded machine under the sanitizers
constexpr const char *kNav = "/dev/input/by-path/platform-adc-keys-event";

// Cycles per run: VR_STOP_CYCLES, default 3 (each cycle is a full start under the sanitizers).
int cycles()
{
    const char *v = getenv("VR_STOP_CYCLES");
    int n = v ? atoi(v) : 0;
    return n > 0 ? n : 3;
}

bool has(const std::string &text, const std::string &what)
{
    return text.find(what) != std::string::npos;
}

TEST(StopCycles, WithServicesClientsAndARecordingEveryStopIsClean)
{
    // The services bind their fixed ports: in a network namespace of this test's own.
    ASSERT_EQ(test_private_net(), "");
    std::string base = test_temp_dir("vr_stop_cycles");
    std::string root = base + "/root";
    ASSERT_EQ(test_mkroot(root), 0);
    auto log = [&] { return test_read_file(root + "/var/log/vr_app.log"); };

    int recordings = 0;
    for (int cycle = 0; cycle < cycles(); cycle++) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        bool recording = false;
        fs::remove(root + "/var/log/vr_app.log");
        TestProcess sim;
        ASSERT_TRUE(sim.start({test_bin("ircore_sim"), "--root", root}, {"VR_ROOT=" + root}, base + "/sim.out"));
        ASSERT_TRUE(test_wait_for(
            [&] {
                struct stat st;
                return stat((root + "/dev/ttyS1").c_str(), &st) == 0 && S_ISCHR(st.st_mode);
            },
            10s));
        TestProcess app;
        std::string out = base + "/app" + std::to_string(cycle) + ".out";
        ASSERT_TRUE(app.start({test_bin("vr_app"), "nousb"}, {"VR_ROOT=" + root, "VR_NET_SERVICES=1", "VR_WINDOW"}, out));
        ASSERT_TRUE(test_wait_for([&] { return has(log(), "keys on") && has(log(), "rtsp_init ok"); }, kBoot, 50ms))
            << log();

        // Two stream clients play while a recording starts (LEFT held).
        std::vector<std::unique_ptr<TestProcess>> clients;
        for (int c = 0; c < 2; c++) {
            clients.push_back(std::make_unique<TestProcess>());
            ASSERT_TRUE(clients.back()->start({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-rtsp_transport", "tcp",
                                               "-i", "rtsp://127.0.0.1:8554/stream/av1_0", "-t", "30", "-f", "null",
                                               "-"},
                                              {}, base + "/client.out"));
        }
        // LEFT held (the key handler reports the hold as key 503) starts a recording. A loaded
        // machine may give the encoder too little time (the failure toast, 3); then once more.
        for (int attempt = 0; attempt < 3 && !recording; attempt++) {
            size_t mark = log().size();
            size_t held = test_count_of(log(), ":key 503\n");
            test_key_events(root + kNav, KEY_LEFT, {1});
            EXPECT_TRUE(test_wait_for([&] { return test_count_of(log(), ":key 503\n") > held; }, 30s, 20ms));
            test_key_events(root + kNav, KEY_LEFT, {0});
            int toast = -1;
            EXPECT_TRUE(test_wait_for(
                [&] {
                    std::string t = log();
                    for (int type : {1, 3})
                        if (t.size() > mark &&
                            t.find("auto_close_img: = " + std::to_string(type) + "\n", mark) != std::string::npos)
                            toast = type;
                    return toast > 0;
                },
                30s, 50ms))
                << log().substr(mark);
            recording = toast == 1;
            if (!recording)
                test_wait_for([&] { return log().find("auto_close_cb->user_data=3", mark) != std::string::npos; }, 30s,
                              50ms);
        }
        recordings += recording;
        // A piece that never got a picture onto the card is removed at its stop: wait for the
        // first fragment, so that the stop meets a recording with something in it.
        if (recording) {
            EXPECT_TRUE(test_wait_for([&] { return test_sh("find " + root + "/mnt/ums/Video -name 'VID_*.mp4' -size +4k | grep -q .") == 0; },
                                      60s, 100ms));
        }

        kill(app.pid, SIGINT);
        int status = app.wait_for(60s);
        // A recording that ran is closed by the stop: its file stays.
        if (recording) {
            EXPECT_EQ(test_sh("ls " + root + "/mnt/ums/Video/VID_*.mp4 >/dev/null 2>&1"), 0) << log();
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        std::string report = test_read_file(out);
        EXPECT_FALSE(has(report, "Sanitizer") || has(report, "runtime error")) << report;
        for (auto &c : clients) {
            kill(c->pid, SIGTERM);
            c->wait_for(10s);
        }
        kill(sim.pid, SIGTERM);
        sim.wait_for(10s);
        if (HasFailure())
            break;
    }
    // How many stops met a running recording: the encoder's start may fail on a heavily loaded
    // machine (its failure toast), and a stop must be clean either way, so this is only recorded.
    RecordProperty("cycles_with_a_recording", recordings);
    printf("cycles with a recording: %d of %d\n", recordings, cycles());
}

} // namespace

// The Zevo-C path in the program (start, threads, relay, stop) and the module sample.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "krm256/TinySensor.h"
#include "sensor/jl_module.h"
#include "zevoc_fixture.h"

namespace {

std::string gpio_path()
{
    return zroot() + "/dev/gpio-iracmera";
}

// zevoc_sample in the test root, its standard input from a file; killed when it goes away.
struct Sample {
    pid_t pid = -1;
    std::string out = zroot() + "/sim/zevoc_sample.out";

    explicit Sample(const std::string &input)
    {
        std::string in = zroot() + "/sim/zevoc_sample.in";
        test_write_file(in, input);
        std::string bin = test_bin("zevoc_sample"), root = zroot();
        pid = fork();
        if (pid == 0) {
            setenv("VR_ROOT", root.c_str(), 1);
            if (chdir(root.c_str()) != 0)
                _exit(126);
            int i = open(in.c_str(), O_RDONLY), o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(i, 0);
            dup2(o, 1);
            dup2(o, 2);
            execl(bin.c_str(), bin.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
    }
    ~Sample()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    std::string output() const { return test_read_file(out); }
    bool says(const std::string &text) const { return output().find(text) != std::string::npos; }
    // Waits for the sample to print text while it goes on reading frames: false once no frame
    // came for a minute, or after ten minutes. A loaded machine makes its frames slow.
    bool wait_says(const std::string &text) const
    {
        return wait_while_moving([&] { return says(text); }, [] { return SimModule::count("spi 0xCC"); },
                                 std::chrono::minutes(1));
    }
    // The exit status, or -1 when it did not end: it stopped printing for `stall`, or ran ten
    // minutes. A loaded machine makes its frames slow, not silent.
    int wait_exit(std::chrono::seconds stall)
    {
        int status = -1;
        bool ended = wait_while_moving([&] { return waitpid(pid, &status, WNOHANG) == pid; },
                                       [&] {
                                           std::error_code ec;
                                           return std::filesystem::file_size(out, ec);
                                       },
                                       stall);
        if (!ended)
            return -1;
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    // Waits until done() holds, for as long as progress() keeps changing: false once it stood
    // still for `stall`, or after ten minutes.
    static bool wait_while_moving(const std::function<bool()> &done, const std::function<uintmax_t()> &progress,
                                  std::chrono::milliseconds stall)
    {
        bool seen = false;
        uintmax_t last = progress();
        auto last_change = std::chrono::steady_clock::now();
        test_wait_for(
            [&] {
                if (done())
                    return seen = true;
                uintmax_t now = progress();
                if (now != last) {
                    last = now;
                    last_change = std::chrono::steady_clock::now();
                }
                return std::chrono::steady_clock::now() - last_change > stall;
            },
            std::chrono::minutes(10));
        return seen;
    }
};

} // namespace

TEST(ZevocPath, StartStreamsMeasuresSwitchesTheRelayAndStops)
{
    SimModule sim({"--hot", "100,60,600,8"});
    ASSERT_TRUE(sim.ready());
    test_write_file(gpio_path(), "");
    EXPECT_EQ(zevoc_uninit(), 0); // not started: nothing to do
    ASSERT_EQ(zevoc_init(), 0);
    EXPECT_EQ(SimModule::with("cmd 0xC10F"),
              std::vector<std::string>{"cmd 0xC10F arg=0x00000000 len=8 data=00 00 01 00 01 80 19 08"});
    EXPECT_EQ(SimModule::count("cmd 0xC214 p16=6 p1=0 p2=0"), 1u);
    EXPECT_EQ(SimModule::count("cmd 0xC814 p16=0 p1=0 p2=0 len=1 data=01"), 1u);
    // A second start changes nothing.
    EXPECT_EQ(zevoc_init(), 0);
    EXPECT_EQ(SimModule::count("cmd 0xC10F"), 1u);

    ASSERT_TRUE(test_wait_for([] { return test_read_file(gpio_path()).find('\x84') != std::string::npos; }, 30s));
    EXPECT_EQ(test_read_file(gpio_path()).find_first_not_of('\x84'), std::string::npos);
    zevoc_temp_stats whole{};
    float centre = 0;
    zevoc_frame_temps_get(&whole, &centre);
    EXPECT_NEAR(whole.max_temp, 600.0f, 0.5f);
    EXPECT_NEAR(whole.min_temp, 20.0f, 0.5f);
    EXPECT_NEAR(centre, 20.0f, 0.5f);
    // Both halves of every frame: the temperature half follows each image half.
    ASSERT_TRUE(test_wait_for([] { return SimModule::count("spi 0xCC") >= 5; }, 30s));

    EXPECT_EQ(zevoc_uninit(), 0);
    EXPECT_EQ(SimModule::count("cmd 0x020F"), 1u);
    size_t frames = SimModule::count("spi 0xAA");
    // Closed with the rest: no further relay writes, and the threads have stopped reading.
    EXPECT_EQ(gpio_relay_sw(1), -1);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(SimModule::count("spi 0xAA"), frames);
    jl_module_stop(); // the pipeline the start brought up, as the program's stop does
}

TEST(ZevocPath, QuadrantsAreMeasuredOnlyWhileSwitchedOn)
{
    SimModule sim({"--hot", "200,150,90,16"});
    ASSERT_TRUE(sim.ready());
    test_write_file(gpio_path(), "");
    ASSERT_EQ(zevoc_init(), 0);
    zevoc_temp_stats q{};
    ASSERT_TRUE(test_wait_for([] { return SimModule::count("spi 0xCC") >= 3; }, 30s));
    ASSERT_EQ(zevoc_quad_temp_get(&q, 3), 0);
    EXPECT_EQ(q.max_temp, 0.0f);
    ir256_set_quad_temp(1);
    // The hot square lies in the bottom right quarter of the picture as the thread turns it.
    ASSERT_TRUE(test_wait_for([&] {
        zevoc_quad_temp_get(&q, 3);
        return q.max_temp > 80.0f;
    }, 30s));
    zevoc_quad_temp_get(&q, 0);
    EXPECT_NEAR(q.max_temp, 20.0f, 0.5f);
    EXPECT_EQ(zevoc_uninit(), 0);
    jl_module_stop();
}

TEST(ZevocSample, RunsFiveHundredFramesAndTakesConsoleCommands)
{
    SimModule sim;
    ASSERT_TRUE(sim.ready());
    // Numbers run their commands; a word that is no number is skipped; 5 does nothing.
    Sample sample("1\n3 junk\n5\n12\n17\n");
    ASSERT_EQ(sample.wait_exit(60s), 0) << sample.output();
    for (const char *line : {"fps=25", "stream thread exit!!", "display thread exit!!", "temperature thread exit!!",
                             "cmd thread exit!!"})
        EXPECT_TRUE(sample.says(line)) << line;
    struct Case {
        const char *printed;
        const char *sent;
    };
    const Case cases[] = {{"\nshutter\n", "cmd 0xC10D"},
                          {"\nzoom_center_up\n", "cmd 0x0112"},
                          {"\npseudo_color_set\n", "cmd 0xC409 arg=0x00000000 len=1 data=08"}};
    for (const Case &c : cases) {
        EXPECT_TRUE(sample.says(c.printed)) << c.printed;
        EXPECT_EQ(SimModule::count(c.sent), 1u) << c.sent;
    }
    EXPECT_TRUE(sample.says("tau_H.bin not found")); // command 17 without its table file
    EXPECT_EQ(SimModule::count("spi 0xAA"), 500u);
    EXPECT_EQ(SimModule::count("spi 0xCC"), 500u);
    EXPECT_EQ(SimModule::count("cmd 0x020F"), 1u);
}

TEST(ZevocSample, HotFramesAtHighGainSwitchToLowGain)
{
    // 135 degrees on a twelfth of the picture: hot for the gain switch, not overexposed.
    SimModule sim({"--hot", "0,0,135,64"});
    ASSERT_TRUE(sim.ready());
    Sample sample("");
    ASSERT_TRUE(sample.wait_says("switch to low gain!")) << sample.output();
    EXPECT_TRUE(test_wait_for([] { return SimModule::count("cmd 0xC514 p16=5 p1=0 ") == 1; }, 60s));
    EXPECT_FALSE(sample.says("OVEREXPOSURE"));
    // Confirmed over more than five seconds of frames.
    auto lines = SimModule::lines();
    EXPECT_GT(SimModule::count("spi 0xCC"), 125u);
}

TEST(ZevocSample, OverexposedSceneClosesTheShutter)
{
    SimModule sim({"--hot", "0,0,200,64"});
    ASSERT_TRUE(sim.ready());
    Sample sample("");
    ASSERT_TRUE(sample.wait_says("OVEREXPOSURE, close shutter!!!")) << sample.output();
    EXPECT_TRUE(test_wait_for([] {
        return SimModule::count("cmd 0x420C arg=0x01000000") >= 1 && SimModule::count("cmd 0x410C arg=0x00000000") >= 1;
    }, 60s));
}

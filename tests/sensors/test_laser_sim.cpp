// laser_sim as the program meets it: the link's own functions talk to the simulator over its
// pseudo-terminal, and its frame log and event log say what it received and did.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "sensor_fixture.h"
#include "support/test_process.h"
#include "tool/m_laser_rang.h"

using namespace std::chrono_literals;

namespace {

class LaserSim {
public:
    explicit LaserSim(std::vector<std::string> args)
    {
        sensor_root();
        laser_gpio_files();
        std::filesystem::remove(sensor_root() + "/sim/laser_frames.log");
        std::vector<std::string> argv = {test_bin("laser_sim"), "--root", sensor_root()};
        argv.insert(argv.end(), args.begin(), args.end());
        EXPECT_TRUE(proc_.start(argv, {}, sensor_root() + "/laser_sim.out"));
        EXPECT_TRUE(test_wait_for(
            [] {
                struct stat st;
                return stat((sensor_root() + "/dev/ttyS2").c_str(), &st) == 0 && S_ISCHR(st.st_mode);
            },
            10s));
    }
    ~LaserSim()
    {
        laser_rang_close();
        if (proc_.pid > 0) {
            kill(proc_.pid, SIGTERM);
            proc_.wait_for(10s);
        }
    }
    std::vector<std::string> frames() const { return test_lines(test_read_file(sensor_root() + "/sim/laser_frames.log")); }
    std::string log() const { return test_read_file(sensor_root() + "/sim/laser_sim.log"); }

private:
    TestProcess proc_;
};

struct measure_case {
    const char *what;
    std::vector<std::string> args;
    bool powered;
    int result;
    int distance; // -1: untouched
    int check;    // rang_checkConnect
};

TEST(LaserSimulator, AnswersAsItsOptionsSay)
{
    const measure_case cases[] = {
        {"default 100.0 m", {}, true, 0, 1000, 0},
        {"--distance", {"--distance", "123.4"}, true, 0, 1234, 0},
        {"--status 0: no distance, the link still answers", {"--status", "0"}, true, LASER_BAD_REPLY, -1, 0},
        {"--bad-sum", {"--bad-sum"}, true, LASER_BAD_REPLY, -1, LASER_BAD_REPLY},
        {"--length 6 cuts the reply", {"--length", "6"}, true, LASER_BAD_REPLY, -1, LASER_BAD_REPLY},
        {"--length 12 pads before the distance", {"--length", "12", "--distance", "7.5"}, true, 0, 75, 0},
        {"--length 100 overflows the reply buffer", {"--length", "100"}, true, LASER_BAD_REPLY, -1, LASER_BAD_REPLY},
        {"not powered: silence", {}, false, LASER_NO_REPLY, -1, LASER_NO_REPLY},
        {"--no-gpio answers unpowered", {"--no-gpio", "--distance", "2"}, false, 0, 20, 0},
        {"--silent", {"--silent"}, true, LASER_NO_REPLY, -1, LASER_NO_REPLY},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        LaserSim sim(c.args);
        ASSERT_EQ(laser_rang_init(), 0);
        if (c.powered)
            rang_engpio_ctl(1);
        int d = -1;
        EXPECT_EQ(one_gauge(&d), c.result);
        EXPECT_EQ(d, c.distance);
        EXPECT_EQ(rang_checkConnect(), c.check);
        auto frames = sim.frames();
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ(frames[0], "55 AA 88 FF FF FF FF 84");
        EXPECT_EQ(frames[1], "55 AA 88 FF FF FF FF 84");
    }
}

TEST(LaserSimulator, ReadsTheDistanceFileForEveryReply)
{
    std::string file = sensor_root() + "/distance.txt";
    test_write_file(file, "42.0\n");
    LaserSim sim({"--distance-file", file, "--distance", "9"});
    ASSERT_EQ(laser_rang_init(), 0);
    rang_engpio_ctl(1);
    struct row {
        const char *content; // null: file removed
        int distance;
    };
    const row rows[] = {{"42.0\n", 420}, {"0.5", 5}, {"nonsense", 90}, {nullptr, 90}, {"1500", 15000}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.content ? r.content : "(no file)");
        if (r.content)
            test_write_file(file, r.content);
        else
            std::filesystem::remove(file);
        int d = -1;
        EXPECT_EQ(one_gauge(&d), 0);
        EXPECT_EQ(d, r.distance);
    }
}

TEST(LaserSimulator, ContinuousRepliesFollowUntilTheStop)
{
    LaserSim sim({"--period", "100", "--distance", "55.5"});
    ASSERT_EQ(laser_rang_init(), 0);
    rang_engpio_ctl(1);
    int d = -1;
    ASSERT_EQ(continuous_gauge_once(&d), 0);
    EXPECT_EQ(d, 555);
    for (int i = 0; i < 3; i++) {
        d = -1;
        EXPECT_EQ(rec_continuous_val(&d), 0);
        EXPECT_EQ(d, 555);
    }
    EXPECT_EQ(stop_continuous_gauge(), 0);
    ASSERT_TRUE(test_wait_for([&] { return sim.log().find("recv stop") != std::string::npos; }, 10s));
    // What was sent before the stop arrived may still be there; after it nothing comes.
    while (rec_continuous_val(&d) == 0) {
    }
    EXPECT_EQ(rec_continuous_val(&d), LASER_NO_REPLY);
    auto frames = sim.frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], "55 AA 89 FF FF FF FF 85");
    EXPECT_EQ(frames[1], "55 AA 8E FF FF FF FF 8A");
}

TEST(LaserSimulator, HelpAndBadOptions)
{
    sensor_root();
    struct row {
        std::vector<std::string> args;
        int status;
        const char *says;
    };
    const row rows[] = {
        {{"--help"}, 0, "--distance-file"},
        {{"--distance", "-3"}, 2, "bad --distance"},
        {{"--length", "0"}, 2, "bad --length"},
        {{"--status", "300"}, 2, "bad --status"},
        {{"--root", "/nonexistent/root"}, 2, "VR_ROOT"},
    };
    for (const auto &r : rows) {
        TestProcess p;
        std::vector<std::string> argv = {test_bin("laser_sim")};
        argv.insert(argv.end(), r.args.begin(), r.args.end());
        std::string out = sensor_root() + "/help.out";
        ASSERT_TRUE(p.start(argv, {"VR_ROOT=" + sensor_root()}, out));
        int status = p.wait_for(10s);
        ASSERT_TRUE(WIFEXITED(status)) << r.args[0];
        EXPECT_EQ(WEXITSTATUS(status), r.status) << r.args[0];
        EXPECT_NE(test_read_file(out).find(r.says), std::string::npos) << r.args[0];
    }
}

} // namespace

// vr_app with the core, laser and inertial-sensor simulators, driven as a user drives the sight:
// keys through the key devices; what happens is read from sim/ui-tree.txt, sim/shell.log, the
// simulators' logs, the sysfs files and the program's log.
#include <gtest/gtest.h>
#include <linux/input.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "support/test_process.h"
#include "support/test_keys.h"
#include "support/test_root.h"
#include "support/test_mkroot.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char *kNav = "/dev/input/by-path/platform-adc-keys-event";
constexpr const char *kPower = "/dev/input/by-path/platform-gpio-keys-event";
constexpr auto kBoot = 90s; // generous: a loaded machine under the sanitizers
const std::string kIio = "/sys/bus/iio/devices/iio:device1/";
// The ballistic values are kept in the factory copy of the fixed file; the user copy follows it.
const std::string kFixedFactory = "/oem/qox_res/ini/config_ranging_fixed.ini";

std::string trimmed(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

struct sims {
    std::vector<std::string> laser; // empty: no laser module; {""}: laser_sim without options
    std::vector<std::string> imu;   // empty: no imu_sim
};

class Sight {
public:
    Sight(const std::string &name, const sims &s, const std::function<void(Sight &)> &prepare = {})
    {
        root_ = fs::temp_directory_path().string() + "/vr_sensors_" + name + "_" + std::to_string(getpid());
        fs::remove_all(root_);
        EXPECT_EQ(test_mkroot(root_), 0);
        fs::copy_file(root_ + "/oem/qox_res/ini/config.ini", root_ + "/cfg/ini/config.ini");
        fs::copy_file(root_ + "/oem/qox_res/ini/config_ranging_fixed.ini", root_ + "/cfg/ini/config_ranging_fixed.ini");
        if (prepare)
            prepare(*this);
        start_sim(ircore_, {test_bin("ircore_sim")}, "/dev/ttyS1");
        if (!s.laser.empty()) {
            std::vector<std::string> argv = {test_bin("laser_sim")};
            for (const auto &a : s.laser)
                if (!a.empty())
                    argv.push_back(a);
            start_sim(laser_, argv, "/dev/ttyS2");
        }
        if (!s.imu.empty()) {
            std::vector<std::string> argv = {test_bin("imu_sim")};
            argv.insert(argv.end(), s.imu.begin(), s.imu.end());
            EXPECT_TRUE(imu_.start(argv, {"VR_ROOT=" + root_}, root_ + ".imu.out"));
            EXPECT_TRUE(wait([&] { return file("/sim/imu_sim.log").find("started") != std::string::npos; }, 10s));
        }
        EXPECT_TRUE(app_.start({test_bin("vr_app"), "nousb"}, {"VR_ROOT=" + root_, "VR_WINDOW"}, root_ + ".out"));
    }

    ~Sight()
    {
        if (app_.pid > 0) {
            kill(app_.pid, SIGINT);
            app_.wait_for(20s);
        }
        for (TestProcess *p : {&laser_, &imu_, &ircore_})
            stop_sim(*p);
        fs::remove_all(root_);
        for (const char *out : {".out", ".ircore.out", ".laser.out", ".imu.out"})
            fs::remove(root_ + out);
    }

    std::string file(const std::string &device_path) const { return test_read_file(root_ + device_path); }
    bool exists(const std::string &device_path) const { return fs::exists(root_ + device_path); }
    void write(const std::string &device_path, const std::string &text) const { test_write_file(root_ + device_path, text); }
    std::string tree() const { return file("/sim/ui-tree.txt"); }
    std::string log() const { return file("/var/log/vr_app.log"); }
    std::vector<std::string> shell() const { return test_lines(file("/sim/shell.log")); }
    std::vector<std::string> frames() const { return test_lines(file("/sim/laser_frames.log")); }
    // A setting of a configuration file, as "key = value" in its section.
    void set_ini(const std::string &device_path, const std::string &key, const std::string &value) const
    {
        std::string text = file(device_path);
        std::regex line("(\\n" + key + "\\s*=)[^\\n]*");
        ASSERT_TRUE(std::regex_search(text, line)) << key;
        write(device_path, std::regex_replace(text, line, "$1 " + value));
    }

    bool wait(const std::function<bool()> &cond, std::chrono::milliseconds timeout = 20s) const
    {
        return test_wait_for(cond, timeout);
    }
    bool wait_tree(const std::string &what, std::chrono::milliseconds timeout = 20s) const
    {
        return wait([&] { return tree().find(what) != std::string::npos; }, timeout);
    }
    bool wait_log(const std::string &what, std::chrono::milliseconds timeout = 20s) const
    {
        return wait([&] { return log().find(what) != std::string::npos; }, timeout);
    }
    // The main screen is up and, when a laser module is fitted, the start-up check is done.
    // The main screen takes keys: the start-up settings worker has given them back.
    bool ready() const
    {
        return wait_log("main view start", kBoot) && wait_log("g_close_app_logo_flag", kBoot) &&
               wait_log("keys on", kBoot);
    }
    bool laser_checked() const { return wait_log("is_laser_rang_module:", kBoot); }

    // The tree line of an object with that text or picture ("" when none), and whether it is shown.
    std::string tree_line(const std::string &what) const
    {
        for (const auto &line : test_lines(tree()))
            if (line.find(what) != std::string::npos)
                return line;
        return "";
    }
    bool shown(const std::string &what) const
    {
        std::string l = tree_line(what);
        return !l.empty() && l.find(" shown") != std::string::npos;
    }

    void key_event(int code, int value) const
    {
        test_key_events(root_ + (code == KEY_POWER ? kPower : kNav), code, {value});
    }
    // A short press, down and up in one write.
    void tap(int code) const { test_key_events(root_ + (code == KEY_POWER ? kPower : kNav), code, {1, 0}); }
    // A short press; waits until a key handler has logged a key.
    void press(int code, const char *handled = ":key ") const
    {
        size_t before = test_count_of(log(), handled);
        tap(code);
        EXPECT_TRUE(wait([&] { return test_count_of(log(), handled) > before; }, 30s))
            << "key " << code << " not taken: no \"" << handled << "\" logged";
    }
    // A held key: down until the log shows the held code reached a handler, then up.
    bool hold(int code, const std::string &seen_line, std::chrono::milliseconds timeout = 30s) const
    {
        size_t before = test_count_of(log(), seen_line);
        key_event(code, 1);
        bool seen = wait([&] { return test_count_of(log(), seen_line) > before; }, timeout);
        key_event(code, 0);
        return seen;
    }

    // SIGINT, as Ctrl-C; the wait status, -1 when it did not end in time.
    int interrupt(std::chrono::milliseconds timeout)
    {
        kill(app_.pid, SIGINT);
        return app_.wait_for(timeout);
    }
    void stop_laser() { stop_sim(laser_); }

private:
    void start_sim(TestProcess &p, const std::vector<std::string> &argv, const std::string &link)
    {
        std::string name = fs::path(argv[0]).filename().string();
        EXPECT_TRUE(p.start(argv, {"VR_ROOT=" + root_}, root_ + "." + name.substr(0, name.find('_')) + ".out"));
        EXPECT_TRUE(wait(
            [&] {
                struct stat st;
                return stat((root_ + link).c_str(), &st) == 0 && S_ISCHR(st.st_mode);
            },
            10s));
    }
    static void stop_sim(TestProcess &p)
    {
        if (p.pid > 0) {
            kill(p.pid, SIGTERM);
            p.wait_for(10s);
        }
    }

    std::string root_;
    TestProcess ircore_, laser_, imu_, app_;
};

int measurements(const Sight &s)
{
    auto f = s.frames();
    return static_cast<int>(std::count(f.begin(), f.end(), "55 AA 88 FF FF FF FF 84"));
}

// ---------------------------------------------------------------- laser start-up

TEST(SensorsApp, StartUpFindsTheLaserModuleAndLeavesItOff)
{
    Sight s("found", {{""}, {}});
    ASSERT_TRUE(s.laser_checked());
    ASSERT_TRUE(s.wait([&] {
        auto sh = s.shell();
        auto at = std::find(sh.begin(), sh.end(), "touch /cfg/laser_is_flag");
        return at != sh.end() && std::find(at, sh.end(), "sync") != sh.end();
    }));
    EXPECT_TRUE(s.exists("/cfg/laser_is_flag"));
    EXPECT_EQ(s.frames().front(), "55 AA 88 FF FF FF FF 84");
    EXPECT_EQ(trimmed(s.file("/sys/class/gpio/gpio0/value")), "0");
    EXPECT_NE(s.log().find("Open laser_rang module OK"), std::string::npos);

    // Ctrl-C with the sensor on and no sensor simulator: the stop path ends in time, sensor off.
    int status = s.interrupt(10s);
    ASSERT_NE(status, -1);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    for (const char *a : {"buffer/enable", "in_accel_enable", "in_anglvel_enable"})
        EXPECT_EQ(trimmed(s.file(kIio + a)), "0") << a;
}

TEST(SensorsApp, ASilentModuleRemovesTheMarkerFile)
{
    Sight s("silent", {{"--silent"}, {}}, [](Sight &x) { x.write("/cfg/laser_is_flag", ""); });
    ASSERT_TRUE(s.laser_checked());
    ASSERT_TRUE(s.wait([&] {
        auto sh = s.shell();
        return std::find(sh.begin(), sh.end(), "rm /cfg/laser_is_flag") != sh.end();
    }));
    EXPECT_EQ(measurements(s), 2); // the check tried twice
    EXPECT_EQ(trimmed(s.file("/sys/class/gpio/gpio0/value")), "0");
}

// ---------------------------------------------------------------- ranging

TEST(SensorsApp, DownMeasuresOnceShowsTheDistanceAndHidesOnTheSeventhTick)
{
    Sight s("single", {{"--distance", "123.4"}, {}});
    ASSERT_TRUE(s.ready());
    ASSERT_TRUE(s.laser_checked());
    ASSERT_TRUE(s.wait([&] { return measurements(s) == 1; }));
    s.press(KEY_DOWN);
    ASSERT_TRUE(s.wait_tree("text=\"123.4m\""));
    EXPECT_TRUE(s.shown("text=\"Single mode\""));
    EXPECT_TRUE(s.shown("icon_laser_target.png"));
    EXPECT_EQ(measurements(s), 2);
    // The panel closes itself; one measurement was all it took.
    ASSERT_TRUE(s.wait_log("laser_rang_display_time_handler pause!!!", 40s));
    ASSERT_TRUE(s.wait([&] { return !s.shown("text=\"Single mode\""); }));
    EXPECT_EQ(measurements(s), 2);
    EXPECT_EQ(trimmed(s.file("/sys/class/gpio/gpio0/value")), "0");
    const std::string log = s.log();
    auto start = log.find("lv_timer_reset:laser_rang_get_data_timer");
    ASSERT_NE(start, std::string::npos);
    EXPECT_EQ(test_count_of(log.substr(start), "rang_engpio_ctl val:1"), 0u); // powered before, not after

    // Without an answer the panel shows dots.
    s.stop_laser();
    s.press(KEY_DOWN);
    ASSERT_TRUE(s.wait_tree("text=\"......\""));
    ASSERT_TRUE(s.wait_log("rang_state:-")); // the port's other end is gone: nothing sent or read
    EXPECT_TRUE(s.shown("text=\"......\""));
}

TEST(SensorsApp, RangeInFeetAndABadReply)
{
    struct row {
        const char *name;
        std::vector<std::string> laser;
        const char *units;
        const char *text;
        const char *state;
    };
    const row rows[] = {
        {"feet", {"--distance", "123.4"}, "1", "404.8ft", nullptr},
        {"status0", {"--status", "0"}, "0", "......", "rang_state:-1"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        Sight s(r.name, {r.laser, {}}, [&](Sight &x) { x.set_ini("/cfg/ini/config.ini", "ini_laser_units_type", r.units); });
        ASSERT_TRUE(s.ready());
        ASSERT_TRUE(s.laser_checked());
        s.press(KEY_DOWN);
        ASSERT_TRUE(s.wait([&] { return measurements(s) == 2; }));
        if (r.state) {
            ASSERT_TRUE(s.wait_log(r.state));
        }
        ASSERT_TRUE(s.wait_tree(std::string("text=\"") + r.text + "\""));
    }
}

TEST(SensorsApp, ScanModeMeasuresUntilALaterDown)
{
    Sight s("scan", {{"--distance-file", "/dev/null", "--distance", "50"}, {}},
            [](Sight &x) { x.set_ini("/cfg/ini/config.ini", "ini_laser_ranging", "2"); });
    ASSERT_TRUE(s.ready());
    ASSERT_TRUE(s.laser_checked());
    s.press(KEY_DOWN);
    ASSERT_TRUE(s.wait_tree("text=\"Scan mode \""));
    ASSERT_TRUE(s.wait_tree("text=\"50.0m\""));
    // A measurement every 468 ms: well past a 1.8 s display tick after six of them.
    ASSERT_TRUE(s.wait([&] { return measurements(s) >= 1 + 6; }, 30s));
    s.press(KEY_DOWN);
    ASSERT_TRUE(s.wait([&] { return !s.shown("text=\"Scan mode \""); }));
    EXPECT_NE(s.log().rfind("g_laser_rang_display 0"), std::string::npos);
    EXPECT_EQ(trimmed(s.file("/sys/class/gpio/gpio0/value")), "0");
}

TEST(SensorsApp, BallisticModeLabelsTheReticleWithTheMeasuredDistance)
{
    Sight s("ballistic", {{"--distance", "100"}, {}},
            [](Sight &x) { x.set_ini(kFixedFactory, "ini_bc_sw", "1"); });
    ASSERT_TRUE(s.ready());
    ASSERT_TRUE(s.laser_checked());
    s.press(KEY_DOWN);
    ASSERT_TRUE(s.wait_tree("100.0m"));
    ASSERT_TRUE(s.wait_tree("--100.00m\""));
    EXPECT_TRUE(s.wait_log("pos_y :"));
}

// ---------------------------------------------------------------- tilt and roll

TEST(SensorsApp, TiltAndRollFollowTheSensor)
{
    std::string attitude_file = fs::temp_directory_path().string() + "/vr_sensors_attitude_" + std::to_string(getpid());
    test_write_file(attitude_file, "2.35 0\n");
    Sight s("tilt", {{}, {"--attitude-file", attitude_file}},
            [](Sight &x) { x.set_ini("/cfg/ini/config.ini", "ini_imu", "1"); });
    ASSERT_TRUE(s.ready());
    struct row {
        const char *attitude;
        const char *pitch;
        const char *roll;
        int pitch_scale_y; // the ruler's top: centre 540 less half its 1820 rows, plus 10 a degree
        int roll_scale_x;
    };
    const row rows[] = {
        {"2.35 0", "+2.3°", "0°", -370 + 20, -190},
        {"-0.45 -12.05", "-0.4°", "-12°", -370, -190 - 120},
        {"-3.05 7.55", "-3°", "+7.5°", -370 - 30, -190 + 70},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.attitude);
        test_write_file(attitude_file, std::string(r.attitude) + "\n");
        ASSERT_TRUE(s.wait([&] {
            return s.tree_line("imu_right.png") != "" &&
                   s.tree().find(std::string("text=\"") + r.pitch + "\"") != std::string::npos &&
                   s.tree().find(std::string("text=\"") + r.roll + "\"") != std::string::npos;
        }, 30s));
        ASSERT_TRUE(s.wait([&] {
            return s.tree_line("imu_right.png").find(" y=" + std::to_string(r.pitch_scale_y) + " ") != std::string::npos &&
                   s.tree_line("imu_up.png").find(" x=" + std::to_string(r.roll_scale_x) + " ") != std::string::npos;
        }));
    }
    fs::remove(attitude_file);

    // Ctrl-C with the sensor streaming: the stop path switches it off.
    int status = s.interrupt(10s);
    ASSERT_NE(status, -1);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    for (const char *a : {"buffer/enable", "in_accel_enable", "in_anglvel_enable"})
        EXPECT_EQ(trimmed(s.file(kIio + a)), "0") << a;
}

// ---------------------------------------------------------------- custom distance

TEST(SensorsApp, RightOpensTheCustomDistanceScreenWhoseRowsStepTheDistance)
{
    // Stored 50 m: the hundreds row cannot go below 0 m, the tens row can.
    Sight s("custom", {{}, {}}, [](Sight &x) {
        x.set_ini(kFixedFactory, "ini_bc_sw", "1");
        x.set_ini(kFixedFactory, "ini_bc_dis_custom", "-450");
    });
    ASSERT_TRUE(s.ready());
    s.press(KEY_RIGHT);
    ASSERT_TRUE(s.wait_tree("text=\"Distance\""));
    ASSERT_TRUE(s.wait_tree("text=\"50m\""));
    EXPECT_TRUE(s.wait_tree("text=\"Bullet Drop\""));
    EXPECT_TRUE(s.wait_tree(" cm\""));
    EXPECT_TRUE(s.wait_tree(" mrad\""));
    EXPECT_TRUE(s.wait_tree("--50m\""));

    // Each key refreshes the screen once, a focus move twice (the row left and the row reached);
    // the next key goes only when the last refresh is done, so no key falls between two polls.
    struct step {
        int key;
        const char *distance;
        size_t refreshes;
    };
    const step steps[] = {
        {KEY_LEFT, "50m", 1},   // hundreds: refused
        {KEY_RIGHT, "150m", 1}, // hundreds up
        {KEY_DOWN, "150m", 2},  // to the tens row
        {KEY_LEFT, "140m", 1},
        {KEY_DOWN, "140m", 2},  // to the ones row
        {KEY_LEFT, "139m", 1},
        {KEY_RIGHT, "140m", 1},
    };
    for (const auto &st : steps) {
        SCOPED_TRACE(st.distance);
        size_t before = test_count_of(s.log(), "pos_y :");
        s.tap(st.key);
        ASSERT_TRUE(s.wait([&] { return test_count_of(s.log(), "pos_y :") >= before + st.refreshes; })) << s.log();
        ASSERT_TRUE(s.wait_tree(std::string("text=\"") + st.distance + "\""));
    }
    EXPECT_TRUE(s.wait_tree("--140m\""));

    // MENU held closes the screen and stores the distance.
    ASSERT_TRUE(s.hold(KEY_MENU, "custom distance 140 m stored"));
    ASSERT_TRUE(s.wait([&] { return s.tree().find("text=\"Distance\"") == std::string::npos; }));
    auto sh = s.shell();
    EXPECT_NE(std::find(sh.begin(), sh.end(),
                        "cp /oem/qox_res/ini/config_ranging_fixed.ini /cfg/ini/config_ranging_fixed.ini.new"),
              sh.end());
    for (const std::string &f : {kFixedFactory, std::string("/cfg/ini/config_ranging_fixed.ini")})
        EXPECT_TRUE(std::regex_search(s.file(f), std::regex("ini_bc_dis_custom\\s*=\\s*-360"))) << f;
    // The main screen has the keys again.
    s.press(KEY_MENU);
}

} // namespace

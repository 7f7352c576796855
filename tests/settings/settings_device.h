// vr_app and ircore_sim on a root of the test, driven through the key devices: the device, its
// files and the frames the core received, shared by the settings app tests.
#pragma once

#include <gtest/gtest.h>
#include <linux/input.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_keys.h"
#include "support/test_process.h"
#include "support/test_root.h"
#include "support/test_temp.h"
#include "support/test_mkroot.h"

namespace settings_app {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char *kNav = "/dev/input/by-path/platform-adc-keys-event";
constexpr auto kBoot = 90s; // generous: a loaded machine under the sanitizers

inline size_t count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

// While one stands, the vr_app started runs its calibrations' progress times `progress` times
// faster, and with `uart` also its waits for the core's replies.
struct progress_scale {
    explicit progress_scale(const char *progress = "10", const char *uart = nullptr)
    {
        setenv("VR_PROGRESS_DIVISOR", progress, 1);
        if (uart)
            setenv("VR_UART_WAIT_DIVISOR", uart, 1);
        else
            unsetenv("VR_UART_WAIT_DIVISOR");
    }
    ~progress_scale()
    {
        unsetenv("VR_PROGRESS_DIVISOR");
        unsetenv("VR_UART_WAIT_DIVISOR");
    }
    progress_scale(const progress_scale &) = delete;
    progress_scale &operator=(const progress_scale &) = delete;
};

// Which simulators stand beside ircore_sim.
enum device_sims { SIMS_CORE = 0, SIMS_LASER = 1 };

class Device {
public:
    Device(const std::string &name, const std::vector<std::string> &sim_args = {},
           const std::function<void(const std::string &)> &prepare = {}, int sims = SIMS_CORE)
    {
        root_ = test_temp_dir("vr_settings_" + name) + "/root";
        EXPECT_EQ(test_mkroot(root_), 0);
        if (prepare)
            prepare(root_);
        std::vector<std::string> argv = {test_bin("ircore_sim"), "--root", root_};
        argv.insert(argv.end(), sim_args.begin(), sim_args.end());
        start_sim(sim_, argv, "/dev/ttyS1", ".sim.out");
        if (sims & SIMS_LASER)
            start_sim(laser_, {test_bin("laser_sim")}, "/dev/ttyS2", ".laser.out");
        EXPECT_TRUE(app_.start({test_bin("vr_app"), "nousb"}, {"VR_ROOT=" + root_, "VR_WINDOW"}, root_ + ".out"));
    }
    ~Device()
    {
        stop();
        for (TestProcess *p : {&laser_, &sim_})
            if (p->pid > 0) {
                kill(p->pid, SIGTERM);
                p->wait_for(5s);
            }
        fs::remove_all(root_);
        for (const char *out : {".out", ".sim.out", ".laser.out"})
            fs::remove(root_ + out);
    }
    int stop()
    {
        if (app_.pid <= 0)
            return 0;
        kill(app_.pid, SIGINT);
        return app_.wait_for(30s);
    }

    // Waits for vr_app to end by itself; its wait status, or -1 when it still ran (then killed).
    int wait_exit(std::chrono::milliseconds t = 30s) { return app_.wait_for(t); }
    // Waits for vr_app to end by itself within t, through its own exit with status 0. Its
    // checks are fatal: callers wrap it in ASSERT_NO_FATAL_FAILURE to stop where it failed.
    void expect_exit_0(std::chrono::milliseconds t)
    {
        int status = wait_exit(t);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    // Opens the settings menu and presses MENU on the entry n steps down from the first.
    void open_entry(int n) const
    {
        ASSERT_TRUE(ready());
        ASSERT_TRUE(hold(KEY_MENU, 505));
        ASSERT_TRUE(wait_log("settings_start"));
        ASSERT_TRUE(wait([&] {
            for (const auto &line : test_lines(tree()))
                if (line.find("Zeroing profile.png\"") != std::string::npos)
                    return line.find(" shown") != std::string::npos;
            return false;
        }));
        for (int i = 0; i < n; i++)
            ASSERT_TRUE(press_seen(KEY_DOWN)) << key_lines();
        ASSERT_TRUE(press_seen(KEY_MENU)) << key_lines();
        ASSERT_TRUE(wait_log("set_subSetting_next " + std::to_string(n))) << key_lines();
    }

    // The log's key lines, to show where a key went.
    std::string key_lines() const
    {
        std::string out;
        for (const auto &line : test_lines(log()))
            if (line.find(":key") != std::string::npos || line.find("subSetting") != std::string::npos ||
                line.find("keys o") != std::string::npos)
                out += line + "\n";
        return out;
    }

    // Sends the signal to ircore_sim (SIGUSR1 swaps its white and black scenes).
    void core_signal(int sig) const
    {
        if (sim_.pid > 0)
            kill(sim_.pid, sig);
    }

    const std::string &root() const { return root_; }
    pid_t pid() const { return app_.pid; }
    std::string file(const std::string &p) const { return test_read_file(root_ + p); }
    std::string tree() const { return file("/sim/ui-tree.txt"); }
    std::string log() const { return file("/var/log/vr_app.log"); }
    std::vector<std::string> frames() const { return test_lines(file("/sim/ircore_frames.log")); }
    bool wait(const std::function<bool()> &cond, std::chrono::milliseconds t = 20s) const
    {
        return test_wait_for(cond, t);
    }
    bool wait_log(const std::string &what, std::chrono::milliseconds t = 20s) const
    {
        return wait([&] { return log().find(what) != std::string::npos; }, t);
    }
    bool wait_tree(const std::string &what, std::chrono::milliseconds t = 20s) const
    {
        return wait([&] { return tree().find(what) != std::string::npos; }, t);
    }
    // The main screen takes keys: built, and the start-up settings have given the keys back.
    bool ready() const { return wait_log("g_close_app_logo_flag", kBoot) && wait_log("keys on", kBoot); }

    void key(int code, int value) const
    {
        test_key_events(root_ + kNav, code, {value});
    }
    // A short press, down and up in one write, as the reader gets a quick tap; waits until a key
    // handler has logged a key (taken: the text of the screen's handler that shows it arrived;
    // "" for a screen that logs none, where the caller waits for what the key does).
    bool press(int code, const std::string &taken = ":key ") const
    {
        size_t before = taken.empty() ? 0 : count_of(log(), taken);
        test_key_events(root_ + kNav, code, {1, 0});
        if (taken.empty() || wait([&] { return count_of(log(), taken) > before; }, 30s))
            return true;
        ADD_FAILURE() << "key " << code << " not taken: no \"" << taken << "\" logged";
        return false;
    }
    // A press that reached a key handler.
    bool press_seen(int code) const { return press(code); }
    bool hold(int code, int held) const
    {
        const std::string line = ":key " + std::to_string(held) + "\n";
        size_t before = count_of(log(), line);
        key(code, 1);
        bool seen = wait([&] { return count_of(log(), line) > before; }, 30s);
        key(code, 0);
        return seen;
    }

private:
    void start_sim(TestProcess &p, const std::vector<std::string> &argv, const std::string &link, const char *out)
    {
        EXPECT_TRUE(p.start(argv, {"VR_ROOT=" + root_}, root_ + out));
        EXPECT_TRUE(test_wait_for(
            [&] {
                struct stat st;
                return stat((root_ + link).c_str(), &st) == 0 && S_ISCHR(st.st_mode);
            },
            10s));
    }

    std::string root_;
    TestProcess sim_, laser_, app_;
};

inline std::vector<uint8_t> bytes_of(const std::string &hex)
{
    std::vector<uint8_t> b;
    std::istringstream in(hex);
    std::string x;
    while (in >> x)
        b.push_back(static_cast<uint8_t>(std::stoul(x, nullptr, 16)));
    return b;
}

// A frame by its class and the start of its payload.
struct sig {
    const char *what;
    uint8_t cls;
    std::vector<uint8_t> payload;
    bool matches(const std::string &hex) const
    {
        auto b = bytes_of(hex);
        return b.size() >= 8 + payload.size() && b[1] == cls && std::equal(payload.begin(), payload.end(), b.begin() + 8);
    }
};

inline int find_frame(const std::vector<std::string> &frames, const sig &s, size_t from = 0)
{
    for (size_t i = from; i < frames.size(); i++)
        if (s.matches(frames[i]))
            return static_cast<int>(i);
    return -1;
}

inline bool config_has(const Device &d, const std::string &key, int value)
{
    return std::regex_search(d.file("/cfg/ini/config.ini"),
                             std::regex(key + "\\s*=\\s*" + std::to_string(value) + "\\s*\n"));
}

// The user configuration: the factory copy with some keys of section "setting" changed.
inline void set_config(const std::string &root, const std::vector<std::pair<std::string, int>> &values)
{
    std::string path = root + "/cfg/ini/config.ini";
    std::string text = test_read_file(root + "/oem/qox_res/ini/config.ini");
    for (const auto &[key, value] : values) {
        std::regex line("(^|\n)" + key + "\\s*=\\s*-?\\d+");
        ASSERT_TRUE(std::regex_search(text, line)) << key;
        text = std::regex_replace(text, line, "$1" + key + " = " + std::to_string(value));
    }
    test_write_file(path, text);
}

} // namespace settings_app

// The 256x192 module's back-end against ir256_sim in the test root. Each test runs in a process
// of its own (CTest runs them one by one), so module state and the SDK's transport start fresh.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_process.h"
#include "support/test_root.h"

using namespace std::chrono_literals;

// The test root, removed when the test process ends whatever the outcome.
inline const std::string &zroot()
{
    static const bool registered = [] {
        static const std::string copy = test_root();
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(copy, ec);
        });
        return true;
    }();
    (void)registered;
    return test_root();
}

// A simulator with the given options; started and ready (its sockets in place) or failed.
class SimModule {
public:
    explicit SimModule(std::vector<std::string> options = {})
    {
        std::string bus = zroot() + "/sim/bus";
        std::filesystem::remove_all(bus);
        std::filesystem::remove(log_path());
        for (const char *node : {"/dev/i2c-3", "/dev/spidev1.0", "/dev/gpio-iracmera"})
            if (!std::filesystem::exists(zroot() + node))
                test_write_file(zroot() + node, "");
        std::vector<std::string> argv{test_bin("ir256_sim")};
        argv.insert(argv.end(), options.begin(), options.end());
        proc_.start(argv, {"VR_ROOT=" + zroot()}, zroot() + "/sim/ir256_sim.out");
        ready_ = test_wait_for([&] {
            return std::filesystem::exists(bus + "/i2c-3") && std::filesystem::exists(bus + "/spidev1.0") &&
                   test_read_file(log_path()).find("ready") != std::string::npos;
        }, 20s);
    }
    ~SimModule() { stop(); }
    bool ready() const { return ready_; }
    // Ends the simulator as SIGTERM does (its flash file is then written).
    void stop()
    {
        if (proc_.pid > 0) {
            kill(proc_.pid, SIGTERM);
            proc_.wait_for(20s);
        }
    }
    static std::string log_path() { return zroot() + "/sim/ir256.log"; }
    // The log's lines without their time column.
    static std::vector<std::string> lines()
    {
        std::vector<std::string> out;
        for (const std::string &l : test_lines(test_read_file(log_path()))) {
            auto at = l.find_first_not_of(' ');
            auto sp = l.find(' ', at == std::string::npos ? 0 : at);
            out.push_back(sp == std::string::npos ? l : l.substr(sp + 1));
        }
        return out;
    }
    // Seconds column of each line.
    static std::vector<double> times()
    {
        std::vector<double> out;
        for (const std::string &l : test_lines(test_read_file(log_path())))
            out.push_back(atof(l.c_str()));
        return out;
    }
    // Lines starting with prefix, in order.
    static std::vector<std::string> with(const std::string &prefix)
    {
        std::vector<std::string> out;
        for (const std::string &l : lines())
            if (l.compare(0, prefix.size(), prefix) == 0)
                out.push_back(l);
        return out;
    }
    static size_t count(const std::string &prefix) { return with(prefix).size(); }
    // Starts a new stretch of the log: what follows is what the test did next.
    static void mark() { test_write_file(log_path(), ""); }

private:
    TestProcess proc_;
    bool ready_ = false;
};

inline int64_t kelvin64(double celsius)
{
    return std::lround((celsius + 273.15) * 64.0);
}

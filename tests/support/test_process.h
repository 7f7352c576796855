// Running the system's programs from tests.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// A program of the system: in VR_BIN_DIR, else beside the test program (the tree puts both in
// one folder). No path of the tree is compiled in, so a copy of the tree builds from the cache.
inline std::string test_bin(const std::string &name)
{
    std::string dir = ".";
    char self[4096];
    ssize_t n;
    if (const char *env = getenv("VR_BIN_DIR"); env && *env)
        dir = env;
    else if ((n = readlink("/proc/self/exe", self, sizeof(self) - 1)) > 0)
        dir.assign(self, static_cast<size_t>(n)).erase(dir.rfind('/'));
    return dir + "/" + name;
}

// VR_TEST_TIME_SCALE (a whole number, default 1) stretches every deadline of test_wait_for: the
// ThreadSanitizer pass runs the program several times slower.
inline std::chrono::milliseconds test_scaled(std::chrono::milliseconds timeout)
{
    const char *v = getenv("VR_TEST_TIME_SCALE");
    int scale = v ? atoi(v) : 1;
    return scale > 1 && scale <= 20 ? timeout * scale : timeout;
}

// Standard output of a command line of the test's own (ffprobe, ffmpeg, ip), "" when it cannot start.
inline std::string command_output(const std::string &cmd)
{
    std::string out;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    return out;
}

// The part of a program's output that tells why it ended as it did, for a failure message that a
// long log may cut: a sanitizer's report from its first line, else the last lines.
inline std::string test_output_end(const std::string &out, size_t max_chars = 3000)
{
    size_t from = std::min(out.find("==ERROR: "), out.find(": runtime error: "));
    if (from != std::string::npos)
        from = out.rfind('\n', from) == std::string::npos ? 0 : out.rfind('\n', from) + 1;
    else
        from = out.size() > max_chars ? out.size() - max_chars : 0;
    return "[the output's end]\n" + out.substr(from, max_chars);
}

struct TestProcess {
    pid_t pid = -1;
    std::string out_path; // stdout and stderr of the child

    // Starts argv with the given environment additions (NAME=VALUE; "NAME" alone unsets).
    bool start(const std::vector<std::string> &argv, const std::vector<std::string> &env, const std::string &output)
    {
        out_path = output;
        pid = fork();
        if (pid < 0)
            return false;
        if (pid == 0) {
            for (const auto &e : env) {
                auto eq = e.find('=');
                if (eq == std::string::npos)
                    unsetenv(e.c_str());
                else
                    setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
            }
            int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
            }
            int nul = open("/dev/null", O_RDONLY);
            if (nul >= 0)
                dup2(nul, 0);
            std::vector<char *> args;
            for (const auto &a : argv)
                args.push_back(const_cast<char *>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        return true;
    }

    // Waits up to timeout; returns the wait status, or -1 when it is still running (then killed).
    // In a test that has failed, the end of the child's output is printed: the files go with the
    // test's root, and this is all a CI log keeps of them.
    int wait_for(std::chrono::milliseconds timeout)
    {
        auto end = std::chrono::steady_clock::now() + test_scaled(timeout);
        int status = 0;
        while (std::chrono::steady_clock::now() < end) {
            pid_t r = waitpid(pid, &status, WNOHANG);
            if (r == pid) {
                pid = -1;
                print_tail_if_failed(status);
                return status;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        pid = -1;
        print_tail_if_failed(-1);
        return -1;
    }

    void print_tail_if_failed(int status) const
    {
        if (!::testing::Test::HasFailure() || out_path.empty())
            return;
        std::ifstream in(out_path);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        const size_t from = lines.size() > 40 ? lines.size() - 40 : 0;
        std::ostringstream o;
        o << "---- end of " << out_path << " (wait status " << status << ", -1: killed at the deadline)\n";
        for (size_t i = from; i < lines.size(); i++)
            o << lines[i] << "\n";
        fputs(o.str().c_str(), stderr);
    }

    ~TestProcess()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

// Polls cond every `every` until it holds or the time is up; its last answer. Deadlines are
// generous: they only bound a failing run, a passing one returns at the event. Without `every`,
// the pause grows from 5 to 40 ms: most conditions read the program's whole log or screen tree,
// and a test polling them every 5 ms kept most of a core busy beside the program it watched.
inline bool test_wait_for(const std::function<bool()> &cond, std::chrono::milliseconds timeout,
                          std::chrono::milliseconds every = std::chrono::milliseconds(0))
{
    auto end = std::chrono::steady_clock::now() + test_scaled(timeout);
    auto pause = every.count() > 0 ? every : std::chrono::milliseconds(5);
    while (std::chrono::steady_clock::now() < end) {
        if (cond())
            return true;
        std::this_thread::sleep_for(pause);
        if (every.count() == 0 && pause < std::chrono::milliseconds(40))
            pause *= 2;
    }
    return cond();
}

// Runs a command line through /bin/sh for test set-up (never the system under test).
inline int test_sh(const std::string &command)
{
    return system(command.c_str());
}

// Running the system's programs from tests.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

inline std::string test_bin(const std::string &name)
{
    const char *dir = getenv("VR_BIN_DIR");
#ifdef VR_BIN_DIR
    if (!dir)
        dir = VR_BIN_DIR;
#endif
    return std::string(dir ? dir : ".") + "/" + name;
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
    int wait_for(std::chrono::milliseconds timeout)
    {
        auto end = std::chrono::steady_clock::now() + test_scaled(timeout);
        int status = 0;
        while (std::chrono::steady_clock::now() < end) {
            pid_t r = waitpid(pid, &status, WNOHANG);
            if (r == pid) {
                pid = -1;
                return status;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        pid = -1;
        return -1;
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
// generous: they only bound a failing run, a passing one returns at the event.
inline bool test_wait_for(const std::function<bool()> &cond, std::chrono::milliseconds timeout,
                          std::chrono::milliseconds every = std::chrono::milliseconds(5))
{
    auto end = std::chrono::steady_clock::now() + test_scaled(timeout);
    while (std::chrono::steady_clock::now() < end) {
        if (cond())
            return true;
        std::this_thread::sleep_for(every);
    }
    return cond();
}

// Runs a command line through /bin/sh for test set-up (never the system under test).
inline int test_sh(const std::string &command)
{
    return system(command.c_str());
}

// Temporary folders of a test process, removed when it ends, whatever way it ends.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

extern char **environ;

// Folders this process made for its tests. They go when the process ends: at a normal exit
// here, and in every case (a crash, a sanitizer abort, a kill by the test driver's timeout)
// through a watcher process that waits for this one to go and then removes whatever is left.
class TestTempDirs {
public:
    static TestTempDirs &get()
    {
        static TestTempDirs dirs;
        return dirs;
    }

    void add(const std::string &dir)
    {
        std::lock_guard<std::mutex> g(lock_);
        start_watcher();
        dirs_.push_back(dir);
        if (watcher_fd_ >= 0) {
            std::string rec = dir;
            rec.push_back('\0');
            ssize_t w = write(watcher_fd_, rec.data(), rec.size());
            (void)w;
        }
    }

    ~TestTempDirs()
    {
        // A forked child that exits normally must not take its parent's folders with it.
        if (getpid() != owner_)
            return;
        std::error_code ec;
        for (const auto &d : dirs_)
            std::filesystem::remove_all(d, ec);
        if (watcher_fd_ >= 0)
            close(watcher_fd_);
    }

private:
    TestTempDirs() = default;

    void start_watcher()
    {
        if (watcher_started_)
            return;
        watcher_started_ = true;
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[0], 0);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        // A session of its own: a kill of the test's process group leaves the watcher running.
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
        // xargs runs rm once its input ends, that is when every copy of the write end has closed.
        char *argv[] = {const_cast<char *>("xargs"), const_cast<char *>("-r"), const_cast<char *>("-0"),
                        const_cast<char *>("rm"),    const_cast<char *>("-rf"), const_cast<char *>("--"), nullptr};
        pid_t pid;
        if (posix_spawnp(&pid, "xargs", &fa, &attr, argv, environ) == 0)
            watcher_fd_ = fds[1];
        else
            close(fds[1]);
        close(fds[0]);
        posix_spawn_file_actions_destroy(&fa);
        posix_spawnattr_destroy(&attr);
    }

    std::mutex lock_;
    std::vector<std::string> dirs_;
    int watcher_fd_ = -1;
    bool watcher_started_ = false;
    pid_t owner_ = getpid();
};

// A new empty folder $TMPDIR/<prefix>.XXXXXX (TMPDIR defaults to /tmp), removed when this process
// ends whatever way it ends.
inline std::string test_temp_dir(const std::string &prefix)
{
    const char *base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/" + prefix + ".XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    const char *dir = mkdtemp(buf.data());
    if (!dir)
        return "";
    TestTempDirs::get().add(dir);
    return dir;
}

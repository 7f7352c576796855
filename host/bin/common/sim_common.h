// What the host simulators share: their event log, the device root they run under, the
// pseudo-terminal they link into it, and how they are stopped. Header-only, so that each
// simulator still stands alone (no system libraries).
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace sim {

// The simulator's name, set first thing in main: it heads log lines and error messages.
inline const char *prog = "sim";
inline FILE *log_file = nullptr;
inline volatile sig_atomic_t quit = 0;

void log_line(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
inline void log_line(const char *fmt, ...)
{
    if (!log_file)
        return;
    timeval tv{};
    tm t{};
    if (gettimeofday(&tv, nullptr) != 0 || !localtime_r(&tv.tv_sec, &t))
        t = tm{}; // the line is still written, stamped 00:00:00
    fprintf(log_file, "%02d:%02d:%02d.%03ld %s: ", t.tm_hour, t.tm_min, t.tm_sec,
            static_cast<long>(tv.tv_usec / 1000), prog);
    va_list ap;
    va_start(ap, fmt);
    vfprintf(log_file, fmt, ap);
    va_end(ap);
    fputc('\n', log_file);
    fflush(log_file);
}

// Drops trailing slashes from root and refuses anything but an existing directory other than "/".
inline bool check_root(std::string &root)
{
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    struct stat sb;
    if (root.empty() || root == "/" || stat(root.c_str(), &sb) != 0 || !S_ISDIR(sb.st_mode)) {
        fprintf(stderr, "%s: VR_ROOT (or --root) must name the device root directory\n", prog);
        return false;
    }
    return true;
}

// Makes the directories above path.
inline void make_dirs(const std::string &path)
{
    for (size_t i = 1; i < path.size(); i++)
        if (path[i] == '/')
            mkdir(path.substr(0, i).c_str(), 0755);
}

struct pty_link {
    int master_fd = -1;
    int slave_fd = -1;
    std::string slave_name;
    std::string link_path;
};

// Opens a raw 115200 baud pseudo-terminal and links its slave at link_path, replacing what stood there.
inline bool open_pty(pty_link &p, const std::string &link_path)
{
    p.master_fd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (p.master_fd < 0 || grantpt(p.master_fd) != 0 || unlockpt(p.master_fd) != 0) {
        fprintf(stderr, "%s: pseudo-terminal: %s\n", prog, strerror(errno));
        return false;
    }
    char name[128];
    if (ptsname_r(p.master_fd, name, sizeof(name)) != 0) {
        fprintf(stderr, "%s: ptsname: %s\n", prog, strerror(errno));
        return false;
    }
    p.slave_name = name;
    // Holding the slave open keeps the master readable while the program reopens its port.
    p.slave_fd = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (p.slave_fd < 0) {
        fprintf(stderr, "%s: slave: %s\n", prog, strerror(errno));
        return false;
    }
    termios t;
    if (tcgetattr(p.slave_fd, &t) == 0) {
        cfmakeraw(&t);
        cfsetispeed(&t, B115200);
        cfsetospeed(&t, B115200);
        tcsetattr(p.slave_fd, TCSANOW, &t);
    }
    fcntl(p.master_fd, F_SETFL, fcntl(p.master_fd, F_GETFL) | O_NONBLOCK);

    p.link_path = link_path;
    make_dirs(link_path);
    std::string tmp = link_path + "." + prog;
    unlink(tmp.c_str());
    if (symlink(name, tmp.c_str()) != 0 || rename(tmp.c_str(), link_path.c_str()) != 0) {
        fprintf(stderr, "%s: cannot link %s: %s\n", prog, link_path.c_str(), strerror(errno));
        return false;
    }
    return true;
}

// Removes the link, unless another simulator has linked its own terminal there since.
inline void remove_link(const pty_link &p)
{
    char target[256];
    ssize_t n = readlink(p.link_path.c_str(), target, sizeof(target) - 1);
    if (n > 0) {
        target[n] = '\0';
        if (p.slave_name == target)
            unlink(p.link_path.c_str());
    }
}

inline void on_signal(int)
{
    quit = 1;
}

// SIGTERM, SIGINT and SIGHUP set quit; a reader gone away is no reason to die.
inline void catch_signals()
{
    struct sigaction sa{};
    sa.sa_handler = on_signal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

} // namespace sim

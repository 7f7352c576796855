// The host's tracer of file steps. With VR_FILE_STEPS naming a file, every step a replacement of
// one of the device's stored files takes (an open for writing, a sync, a rename, a file command
// of the shell) is appended to it as "<n> <kind> <device path>"; with VR_CUT_AT=<n> as well, the
// program ends itself (SIGKILL) just before step n. Beside the trace, "<trace>.unsynced" lists
// the files ("<dev> <inode>") written since their last sync: what a power cut at that moment
// would take back. The program's own log, the simulators' files and the media folders are not
// stored files and are not traced.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "platform/host_root.h"
#include "tool/m_path.h"

namespace {

struct Tracer {
    std::string log;
    long cut_at = 0;
    long count = 0;
    std::set<std::pair<dev_t, ino_t>> unsynced;
};

std::mutex tracer_lock;

Tracer *tracer()
{
    static Tracer *t = [] {
        const char *log = getenv("VR_FILE_STEPS");
        if (!log || !*log)
            return static_cast<Tracer *>(nullptr);
        auto *made = new Tracer;
        made->log = log;
        if (const char *cut = getenv("VR_CUT_AT"))
            made->cut_at = atol(cut);
        return made;
    }();
    return t;
}

// The device path of a host path, or the path itself when it lies outside the root.
std::string device_path(const std::string &path)
{
    const std::string root = host_root();
    if (!root.empty() && path.compare(0, root.size(), root) == 0 &&
        (path.size() == root.size() || path[root.size()] == '/'))
        return path.substr(root.size());
    return path;
}

bool traced(const std::string &path)
{
    if (path.empty())
        return true; // a sync of everything
    const std::string d = device_path(path);
    for (const char *skip : {"/var/", "/sim/", "/tmp/", "/proc/", "/sys/", "/dev/", "/run/", "/mnt/ums/Photo/",
                             "/mnt/ums/Video/"})
        if (d.compare(0, strlen(skip), skip) == 0)
            return false;
    return true;
}

void write_text(const std::string &path, const std::string &text, bool append)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0644);
    if (fd < 0)
        return;
    ssize_t w = write(fd, text.data(), text.size());
    (void)w;
    close(fd);
}

void save_unsynced(const Tracer &t)
{
    std::string text;
    for (const auto &[dev, ino] : t.unsynced)
        text += std::to_string(dev) + " " + std::to_string(ino) + "\n";
    const std::string path = t.log + ".unsynced";
    write_text(path + ".t", text, false);
    rename((path + ".t").c_str(), path.c_str());
}

std::string fd_path(int fd)
{
    char link[32];
    snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    char target[4096];
    ssize_t n = readlink(link, target, sizeof(target) - 1);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string("?");
}

void mark(int fd, bool dirty)
{
    Tracer *t = tracer();
    struct stat st;
    if (!t || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !traced(fd_path(fd)))
        return;
    std::lock_guard<std::mutex> g(tracer_lock);
    if (dirty)
        t->unsynced.insert({st.st_dev, st.st_ino});
    else
        t->unsynced.erase({st.st_dev, st.st_ino});
    save_unsynced(*t);
}

} // namespace

void m_path_step(const char *kind, const std::string &path)
{
    Tracer *t = tracer();
    if (!t || !traced(path))
        return;
    std::lock_guard<std::mutex> g(tracer_lock);
    t->count++;
    write_text(t->log, std::to_string(t->count) + " " + kind + " " + device_path(path) + "\n", true);
    if (t->count == t->cut_at)
        raise(SIGKILL);
}

void m_path_step_wrote(int fd)
{
    mark(fd, true);
}

void m_path_step_synced(int fd)
{
    mark(fd, false);
}

void m_path_step_synced_all()
{
    Tracer *t = tracer();
    if (!t)
        return;
    std::lock_guard<std::mutex> g(tracer_lock);
    t->unsynced.clear();
    save_unsynced(*t);
}

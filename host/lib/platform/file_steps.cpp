// The host's tracer of file steps. With VR_FILE_STEPS naming a file, every step a replacement of
// one of the device's stored files takes (an open for writing, a sync, a rename, a file command
// of the shell) is appended to it as "<n> <kind> <device path>"; with VR_CUT_AT=<n> as well, the
// program ends itself (SIGKILL) just before step n. Beside the trace, "<trace>.unsynced" lists
// the files ("<dev> <inode>") written since their last sync, and "<trace>.entries" the names made
// or moved since their folder's last sync, oldest first ("create\t<path>", or "rename\t<from>\t
// <to>\t<copy of what to held, or ->", the copy kept as "<trace>.saved.<n>"): what a power cut at
// that moment would take back. The program's own log, the simulators' files and the media folders
// are not stored files and are not traced.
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
#include <vector>

#include "platform/host_root.h"
#include "tool/m_path.h"

namespace {

// A name made or moved whose folder has not been synced since.
struct Entry {
    std::string kind; // "create" or "rename"
    std::string from, to, saved;
};

struct Tracer {
    std::string log;
    long cut_at = 0;
    long count = 0;
    std::set<std::pair<dev_t, ino_t>> unsynced;
    std::vector<Entry> entries;
    long saved_count = 0;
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

void save_entries(const Tracer &t)
{
    std::string text;
    for (const auto &e : t.entries)
        text += e.kind == "create" ? "create\t" + e.to + "\n"
                                   : "rename\t" + e.from + "\t" + e.to + "\t" + (e.saved.empty() ? "-" : e.saved) + "\n";
    const std::string path = t.log + ".entries";
    write_text(path + ".t", text, false);
    rename((path + ".t").c_str(), path.c_str());
}

std::string parent_of(const std::string &path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// A folder synced: the names made or moved in it stay.
void entries_synced(Tracer &t, const std::string &dir)
{
    std::string d = dir;
    while (d.size() > 1 && d.back() == '/')
        d.pop_back();
    std::erase_if(t.entries, [&](const Entry &e) { return parent_of(e.to) == d; });
    save_entries(t);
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
    struct stat st;
    if (strcmp(kind, "open") == 0 && !path.empty() && lstat(path.c_str(), &st) != 0) {
        t->entries.push_back({"create", "", path, ""});
        save_entries(*t);
    } else if (strcmp(kind, "syncdir") == 0) {
        entries_synced(*t, path);
    }
}

void m_path_step_moved(const std::string &from, const std::string &to)
{
    Tracer *t = tracer();
    if (!t || !traced(to))
        return;
    std::lock_guard<std::mutex> g(tracer_lock);
    // What the name held before: a cut that takes the rename back gives it back.
    Entry e{"rename", from, to, ""};
    struct stat st;
    if (lstat(to.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        e.saved = t->log + ".saved." + std::to_string(++t->saved_count);
        int in = open(to.c_str(), O_RDONLY | O_CLOEXEC);
        std::string data;
        char buf[65536];
        for (ssize_t n; in >= 0 && (n = read(in, buf, sizeof(buf))) > 0;)
            data.append(buf, static_cast<size_t>(n));
        if (in >= 0)
            close(in);
        write_text(e.saved, data, false);
    }
    t->entries.push_back(e);
    save_entries(*t);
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
    t->entries.clear();
    save_entries(*t);
}

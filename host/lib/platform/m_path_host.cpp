// Host back end of the root helper: device paths live under $VR_ROOT.
#include "tool/m_path.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "platform/host_root.h"
#include "tool/m_log.h"

namespace fs = std::filesystem;

namespace {

struct Root {
    std::string dir;     // resolved, "" when unusable
    std::string problem; // why it is unusable
};

Root resolve_root()
{
    Root r;
    const char *v = getenv("VR_ROOT");
    char resolved[PATH_MAX];
    struct stat st;
    if (!v || !*v)
        r.problem = "is unset or empty";
    else if (!realpath(v, resolved))
        r.problem = std::string("cannot be resolved (") + strerror(errno) + ")";
    else if (stat(resolved, &st) != 0 || !S_ISDIR(st.st_mode))
        r.problem = "is not a directory";
    else if (strcmp(resolved, "/") == 0)
        r.problem = "resolves to /";
    else if (access(resolved, W_OK) != 0)
        r.problem = "is not writable";
    else
        r.dir = resolved;
    return r;
}

// A usable root is resolved once and kept (never destroyed: threads may still map paths while
// the process exits). An unusable one is asked again at the next use: code that runs before
// main, such as library constructors, may come before a test has named its root.
std::mutex root_lock;
std::atomic<const Root *> root_kept{nullptr};

Root root_info()
{
    if (const Root *r = root_kept.load(std::memory_order_acquire))
        return *r;
    std::lock_guard<std::mutex> g(root_lock);
    if (const Root *r = root_kept.load(std::memory_order_acquire))
        return *r;
    Root r = resolve_root();
    if (!r.dir.empty())
        root_kept.store(new Root(r), std::memory_order_release);
    return r;
}

std::string root_dir()
{
    return root_info().dir;
}

bool under(const std::string &path, const std::string &root)
{
    return path.size() >= root.size() && path.compare(0, root.size(), root) == 0 &&
           (path.size() == root.size() || path[root.size()] == '/');
}

// Where no usable root exists, device paths lead here: a place that cannot exist, so that
// nothing reaches the host's own /dev, /sys or /var.
constexpr const char *kNoRoot = "/nonexistent/vr-root-unusable";

} // namespace

const char *host_root()
{
    const Root *r = root_kept.load(std::memory_order_acquire);
    if (!r) {
        root_info();
        r = root_kept.load(std::memory_order_acquire);
    }
    return r ? r->dir.c_str() : "";
}

bool host_root_contains(const std::string &path)
{
    const std::string root = root_dir();
    if (root.empty() || path.empty() || path[0] != '/')
        return false;
    fs::path p = fs::path(path).lexically_normal();
    fs::path rest;
    std::error_code ec;
    // The deepest part that exists decides where the rest would land.
    while (!fs::exists(fs::symlink_status(p, ec)) && p.has_relative_path()) {
        rest = rest.empty() ? p.filename() : p.filename() / rest;
        p = p.parent_path();
    }
    fs::path real = fs::canonical(p, ec); // fails on a dangling link: refused
    if (ec)
        return false;
    std::string full = (rest.empty() ? real : (real / rest).lexically_normal()).string();
    return under(full, root);
}

int host_root_open(const std::string &path, int flags, mode_t mode)
{
    const std::string root = root_dir();
    if (root.empty() || !under(path, root)) {
        errno = EXDEV;
        return -1;
    }
    std::string rel = path.size() > root.size() ? path.substr(root.size() + 1) : ".";
    int dir = open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return -1;
    open_how how{};
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
    how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
    how.resolve = RESOLVE_BENEATH;
    int fd = static_cast<int>(syscall(SYS_openat2, dir, rel.c_str(), &how, sizeof(how)));
    int err = errno;
    close(dir);
    if (fd >= 0 || (err != ENOSYS && err != EXDEV)) {
        errno = err;
        return fd;
    }
    // The kernel refuses every absolute link, also one that stays inside the root: those
    // (and kernels without openat2) are judged by where the path resolves to.
    if (!host_root_contains(path)) {
        errno = EXDEV;
        return -1;
    }
    return open(path.c_str(), flags | O_CLOEXEC, mode);
}

std::string m_path(std::string_view device_path)
{
    const std::string root = root_dir();
    if (device_path.empty() || device_path.front() != '/')
        return std::string(device_path);
    if (root.empty())
        return kNoRoot + std::string(device_path);
    // Already mapped (a path built from an earlier m_path result).
    if (under(std::string(device_path), root))
        return std::string(device_path);
    return root + std::string(device_path);
}

// The device's working folder is its root folder: here the top of the root, wherever the program
// was started from.
std::string m_path_workdir_file(std::string_view name)
{
    return m_path("/" + std::string(name));
}

void m_path_check_root(const char *program)
{
    Root r = root_info();
    if (!r.dir.empty())
        return;
    const char *v = getenv("VR_ROOT");
    fprintf(stderr, "%s: VR_ROOT \"%s\" %s; it must name a writable device root directory other than /\n",
            program ? program : "vr", v ? v : "", r.problem.c_str());
    exit(2);
}

int m_path_open_raw(const std::string &path, int flags, mode_t mode)
{
    return host_root_open(path, flags, mode);
}

// Opening the files and devices under the device paths: nothing a user or a fault put at a path
// (a FIFO, a directory, a device, a second link) can make the program block or write elsewhere.
#include "tool/m_path.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tool/m_log.h"

// The back end's open: on the host it stays inside the device root.
int m_path_open_raw(const std::string &path, int flags, mode_t mode);

namespace {

std::atomic<unsigned long> file_syncs{0};
std::atomic<unsigned long> dir_syncs{0};

// The check's own code for "not a regular file"; callers see EINVAL.
constexpr int EFTYPE_REFUSED = -2;

bool writes(int flags)
{
    return (flags & O_ACCMODE) != O_RDONLY;
}

// Drops the O_NONBLOCK that made the open safe, unless the caller wanted it.
void restore_blocking(int fd, int flags)
{
    if (flags & O_NONBLOCK)
        return;
    int fl = fcntl(fd, F_GETFL);
    if (fl >= 0)
        fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
}

void log_refusal(const std::string &path, int err, bool device, int flags)
{
    switch (err) {
    case ENOENT:
        return; // callers probe for optional files
    case EXDEV:
        M_LOGE("refused to %s %s: it lies outside the device root", writes(flags) ? "write" : "read", path.c_str());
        return;
    case EMLINK:
        M_LOGE("refused to write %s: it has more than one link", path.c_str());
        return;
    case EISDIR:
        M_LOGE("refused %s: it is a directory", path.c_str());
        return;
    case EFTYPE_REFUSED:
        break;
    default:
        M_LOGE("cannot open %s: %s", path.c_str(), strerror(err));
        return;
    }
    M_LOGE("refused %s: it is not a %s", path.c_str(), device ? "device" : "regular file");
}

int check_file(int fd, int flags)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return errno;
    if (S_ISDIR(st.st_mode))
        return EISDIR;
    if (!S_ISREG(st.st_mode))
        return EFTYPE_REFUSED;
    if (writes(flags) && st.st_nlink > 1)
        return EMLINK;
    return 0;
}

} // namespace

int m_path_check_file(int fd, int flags)
{
    int err = check_file(fd, flags);
    return err == EFTYPE_REFUSED ? EINVAL : err;
}

int m_path_fopen_flags(const char *mode)
{
    bool plus = strchr(mode, '+') != nullptr;
    switch (mode[0]) {
    case 'w':
        return (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
    case 'a':
        return (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
    default:
        return plus ? O_RDWR : O_RDONLY;
    }
}

int m_path_open_file(const std::string &path, int flags, mode_t mode)
{
    if (writes(flags))
        m_path_step("open", path);
    // A FIFO without a writer would block a plain read open, one without a reader a write open.
    int fd = m_path_open_raw(path, (flags & ~O_TRUNC) | O_NONBLOCK | O_CLOEXEC, mode);
    int err = fd < 0 ? errno : check_file(fd, flags);
    if (err == 0 && writes(flags) && (flags & O_TRUNC) && ftruncate(fd, 0) != 0)
        err = errno;
    if (err != 0) {
        if (fd >= 0)
            close(fd);
        log_refusal(path, err, false, flags);
        errno = err == EFTYPE_REFUSED ? EINVAL : err;
        return -1;
    }
    restore_blocking(fd, flags);
    // Data a power cut can take back: a file emptied or made by this open (an append to a file
    // that holds data keeps what it held).
    struct stat st;
    if (writes(flags) && ((flags & O_TRUNC) || (fstat(fd, &st) == 0 && st.st_size == 0)))
        m_path_step_wrote(fd);
    return fd;
}

FILE *m_path_fopen(const std::string &path, const char *mode)
{
    int fd = m_path_open_file(path, m_path_fopen_flags(mode), 0666);
    if (fd < 0)
        return nullptr;
    FILE *f = fdopen(fd, mode);
    if (!f)
        close(fd);
    return f;
}

std::string m_path_read_text(const std::string &path)
{
    std::string out;
    FILE *f = m_path_fopen(path, "rb");
    if (!f)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
        out.append(buf, n);
    fclose(f);
    return out;
}

bool m_path_replace_text(const std::string &path, const std::string &tmp, const std::string &text)
{
    unlink(tmp.c_str());
    FILE *f = m_path_fopen(tmp, "wb");
    if (!f)
        return false;
    const bool written = fwrite(text.data(), 1, text.size(), f) == text.size();
    if (fclose(f) != 0 || !written || rename(tmp.c_str(), path.c_str()) != 0) {
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

int m_path_open_write(const std::string &path, int flags, mode_t mode)
{
    return m_path_open_file(path, flags, mode);
}

FILE *m_path_fopen_write(const std::string &path, const char *mode)
{
    return m_path_fopen(path, mode);
}

int m_path_open_device(const std::string &path, int flags)
{
    int fd = open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC);
    int err = fd < 0 ? errno : 0;
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0) {
        if (S_ISDIR(st.st_mode))
            err = EISDIR;
        // A plain file standing for a device (the host's watchdog and clock) is a file like any
        // other: it must lie inside the root and have a single name when written.
        if (S_ISREG(st.st_mode)) {
            close(fd);
            return m_path_open_file(path, flags & ~(O_CREAT | O_TRUNC), 0);
        }
    }
    if (err != 0) {
        if (fd >= 0)
            close(fd);
        log_refusal(path, err, true, flags);
        errno = err;
        return -1;
    }
    restore_blocking(fd, flags);
    return fd;
}

int m_path_sync_fd(int fd, bool data_only)
{
    char link[32];
    snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    char target[4096];
    ssize_t n = readlink(link, target, sizeof(target) - 1);
    m_path_step("sync", n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string());
    int r;
    do
        r = data_only ? fdatasync(fd) : fsync(fd);
    while (r != 0 && errno == EINTR);
    file_syncs++;
    if (r == 0)
        m_path_step_synced(fd);
    return r;
}

int m_path_rename(const std::string &from, const std::string &to)
{
    m_path_step("rename", to);
    m_path_step_moved(from, to);
    return rename(from.c_str(), to.c_str());
}

bool m_path_dir_names(const std::string &dir, std::vector<std::string> *names)
{
    DIR *d = opendir(dir.c_str());
    if (!d)
        return false;
    while (struct dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            names->emplace_back(e->d_name);
    closedir(d);
    return true;
}

int m_path_sync_dir(const std::string &dir)
{
    m_path_step("syncdir", dir);
    int fd = m_path_open_raw(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) {
        M_LOGE("cannot open %s to sync it: %s", dir.c_str(), strerror(errno));
        return -1;
    }
    int r;
    do
        r = fsync(fd);
    while (r != 0 && errno == EINTR);
    int err = errno;
    close(fd);
    dir_syncs++;
    if (r != 0) {
        M_LOGE("cannot sync %s: %s", dir.c_str(), strerror(err));
        errno = err;
    }
    return r;
}

unsigned long m_path_sync_count(bool dirs)
{
    return dirs ? dir_syncs.load() : file_syncs.load();
}

bool m_path_name_ok(std::string_view name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    for (char c : name)
        if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return false;
    return true;
}

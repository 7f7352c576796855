// File and geometry helpers: copies that never pass a short copy off as complete.
#include "tool/m_system_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "tool/m_io_poll.h"
#include "tool/m_log.h"
#include "tool/m_path.h"
#include "tool/m_system.h"
#include "tool/m_system_quote.h"

namespace {

// Writes all of buf, going on after partial writes; false on the first failure.
bool write_all(int fd, const char *buf, size_t len)
{
    // A write may take less than asked: if 1000 of 1024 bytes are accepted, buf moves on by 1000
    // and 24 remain. An interrupted call has written nothing and is simply repeated.
    while (len > 0) {
        ssize_t w = write(fd, buf, len);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // No progress counts as a failure, or the loop could spin forever.
        if (w == 0)
            return false;
        buf += w;
        len -= static_cast<size_t>(w);
    }
    return true;
}

// A path as one word of a command line: as it stands when the shell reads it so (letters,
// digits, '/', '.', '_', '-'), else quoted. Its length, or -1.
int path_word(const char *path, char *out, size_t size)
{
    // An empty path is not plain, so it goes to shell_word, which turns it into a pair of single
    // quotes; as bare text it would vanish from the command line.
    bool plain = *path != '\0';
    for (const char *p = path; *p && plain; p++)
        plain = isalnum(static_cast<unsigned char>(*p)) || strchr("/._-", *p) != nullptr;
    // shell_word does not count '/' as plain, so without the test above nearly every path would
    // come out in quotes.
    if (!plain)
        return shell_word(path, out, size);
    int n = snprintf(out, size, "%s", path);
    return n < 0 || static_cast<size_t>(n) >= size ? -1 : n;
}

// The folder of a path ("." for a bare name).
std::string folder_of(const std::string &path)
{
    size_t slash = path.rfind('/');
    // "/a/b.txt" gives "/a", "/b" gives "/" because the slash itself is the folder, and "b" gives
    // ".".
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

bool source_exists(const char *src)
{
    if (src && access(m_path(src).c_str(), F_OK) == 0)
        return true;
    printf("Source File '%s' not exist\n", src ? src : "(null)");
    return false;
}

// Runs the command snprintf built into cmd (n its result); false when it was cut.
bool run_built_command(const char *src, const char *cmd, int n, size_t cap)
{
    // snprintf returns the length it wanted to write, so a result equal to cap already means that
    // the last character was lost to the terminator.
    if (n < 0 || n >= static_cast<int>(cap)) {
        // A cut command would act on another path.
        printf("path too long: %s\n", src);
        return false;
    }
    run_shell_cmd(cmd);
    return true;
}

} // namespace

namespace {

// file_copy's work: src copied to scratch (a path from m_path) and forced to the storage; with
// rename, scratch is then renamed over dst and its folder forced. file_copy's results.
int copy_file_beside(const char *src, const char *dst, const std::string &scratch, bool rename_over,
                     bool (*go_on)() = nullptr)
{
    std::string s = m_path(src ? src : "");
    std::string d = m_path(dst ? dst : "");
    if (!src || access(s.c_str(), F_OK) != 0) {
        printf("Source File '%s' not exist\n", src ? src : "(null)");
        return -1;
    }
    printf("Source File '%s' is exist\n", src);
    if (access(s.c_str(), R_OK) != 0) {
        printf("Source File '%s' UnReadable\n", src);
        return -2;
    }
    printf("Source File '%s' can be Read\n", src);
    int in = m_path_open_file(s, O_RDONLY);
    if (in < 0) {
        printf("Open Source File '%s' failure: %s", src, strerror(errno));
        return -3;
    }
    printf("Open Source File '%s' fd[%d] successfully\n", src, in);
    // Opening the destination truncates it: a copy onto the source itself (or a link to it)
    // would empty the source and still count as done.
    struct stat in_st, out_st;
    // Equal device and inode numbers mean one file under two names, through a hard link or a
    // followed symbolic link alike. A destination that does not exist yet fails stat, and the copy
    // goes on.
    if (dst && fstat(in, &in_st) == 0 && stat(d.c_str(), &out_st) == 0 && in_st.st_dev == out_st.st_dev &&
        in_st.st_ino == out_st.st_ino) {
        printf("Destination File '%s' is the source\n", dst);
        close(in);
        return 0;
    }
    // Written beside the destination and renamed over it: a cut leaves the old file or the new.
    int out = dst ? m_path_open_write(scratch, O_RDWR | O_CREAT | O_TRUNC, 0666) : -1;
    if (out < 0) {
        printf("Open/Create Destination File '%s' failure: %s\n", dst ? dst : "(null)", strerror(errno));
        close(in);
        return -4;
    }
    printf("Open/Create Destination File '%s' fd[%d] successfully\n", dst, out);

    int result = 0;
    int count = 0;
    char buf[1024];
    // How often go_on is asked: every MiB read.
    constexpr int kAskEvery = (1 << 20) / static_cast<int>(sizeof(buf));
    for (;;) {
        // count counts reads, not bytes: with a 1024-byte buffer kAskEvery is 1048576 / 1024 =
        // 1024, so full reads bring the question at counts 0, 1024, 2048 and so on. As 0 is
        // included, go_on can stop the copy before anything is read.
        if (go_on && count % kAskEvery == 0 && !go_on()) {
            printf("Count[%d] copy of '%s' stopped\n", count, src);
            result = FILE_COPY_STOPPED;
            break;
        }
        ssize_t r = read(in, buf, sizeof(buf));
        // A signal arriving during the read is not an error; the same read is tried again and
        // count stays as it was.
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0) {
            printf("Count[%d] Read failure: %s\n", count, strerror(errno));
            result = -5;
            break;
        }
        if (r == 0)
            break;
        count++;
        // Only the r bytes just read are written, as the last block of a file is usually shorter
        // than buf.
        if (!write_all(out, buf, static_cast<size_t>(r))) {
            printf("Count[%d] Write failure\n", count);
            result = -6;
            break;
        }
    }
    // The settings and update images copied here must survive a power cut right after.
    if (result == 0 && m_path_sync_fd(out) != 0 && errno != EINVAL) {
        // EINVAL does not get here: it is the errno fsync gives for a descriptor that cannot be
        // synced, and the copy then still counts as done.
        printf("Sync Destination File '%s' failure: %s\n", dst, strerror(errno));
        result = -6;
    }
    // The descriptor is closed whatever happened before, and a failure here can be a late write
    // error. It sets result only when nothing failed earlier, so the first cause is the one
    // returned.
    if (close(out) != 0 && result == 0) {
        printf("Close Destination File '%s' failure: %s\n", dst, strerror(errno));
        result = -6;
    }
    close(in);
    // Without the rename a good scratch file is left for the caller, who must rename or remove it;
    // a failed one is removed here.
    if (!rename_over) {
        if (result != 0)
            unlink(scratch.c_str());
        printf("The File has been copied and Executed %d times\n", count);
        return result;
    }
    // The rename waits until the data is synced and the file closed. Done earlier, a power cut
    // could leave the new name on content that never reached the storage.
    if (result == 0 && m_path_rename(scratch, d) != 0) {
        printf("Rename to Destination File '%s' failure: %s\n", dst, strerror(errno));
        result = -6;
    }
    // Covers a failed copy and a failed rename alike; dst has not been touched in either case.
    if (result != 0)
        unlink(scratch.c_str());
    // The new name on the storage too, or a cut could bring the old file back.
    if (result == 0)
        m_path_sync_dir(folder_of(d));
    printf("The File has been copied and Executed %d times\n", count);
    return result;
}

} // namespace

// The suffix is added to the path m_path returns, so the scratch file lies in the same folder as
// the destination. A rename only works within one file system, and there it swaps the name in one
// step.
int file_copy(const char *src, const char *dst)
{
    return copy_file_beside(src, dst, m_path(dst ? dst : "") + FILE_NEW_SUFFIX, true);
}

int file_copy_while(const char *src, const char *dst, bool (*go_on)())
{
    return copy_file_beside(src, dst, m_path(dst ? dst : "") + FILE_NEW_SUFFIX, true, go_on);
}

// Runs in the order size, copy, check, rename, and only the last step touches dst. From the copy
// on, each failure leaves through drop, so the scratch file goes with it.
int file_install_checked(const char *src, const char *dst, long long max_bytes, bool (*check)(const char *path))
{
    if (!src || !dst)
        return -1;
    int in = m_path_open_file(m_path(src), O_RDONLY);
    struct stat st;
    if (in < 0 || fstat(in, &st) != 0) {
        M_LOGE("%s cannot be read: %s", src, strerror(errno));
        if (in >= 0)
            close(in);
        return -1;
    }
    close(in);
    // The size is tested before anything is copied, so a source that is too large takes no space
    // beside dst. A file of exactly max_bytes is accepted.
    if (st.st_size > max_bytes) {
        M_LOGE("%s refused: %lld bytes, more than the %lld it may hold", src, static_cast<long long>(st.st_size),
               max_bytes);
        return -1;
    }
    // One file under two names: check receives the device path, while the system calls here need
    // the path from m_path.
    const std::string scratch = std::string(dst) + ".new";
    const std::string scratch_path = m_path(scratch);
    // The result of unlink is ignored, since after a failed copy the scratch file may already be
    // gone.
    auto drop = [&](int result) {
        unlink(scratch_path.c_str());
        return result;
    };
    if (copy_file_beside(src, dst, scratch_path, false) != 0) {
        M_LOGE("%s could not be copied beside %s", src, dst);
        return drop(-2);
    }
    // A null check accepts every copy. It reads the finished scratch file, so what it approves is
    // what gets renamed, even if src changes in the meantime.
    if (check && !check(scratch.c_str())) {
        M_LOGE("%s refused: %s stays as it was", src, dst);
        return drop(-3);
    }
    const std::string d = m_path(dst);
    if (m_path_rename(scratch_path, d) != 0) {
        M_LOGE("%s could not take the place of %s: %s", scratch.c_str(), dst, strerror(errno));
        return drop(-4);
    }
    m_path_sync_dir(folder_of(d));
    return 0;
}

// A null data is accepted only together with size 0, in which case the new file is empty.
int file_replace_data(const char *dst, const void *data, size_t size)
{
    if (!dst || (!data && size > 0))
        return -1;
    const std::string d = m_path(dst);
    const std::string scratch = d + FILE_NEW_SUFFIX;
    int out = m_path_open_write(scratch, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (out < 0) {
        M_LOGE("%s not replaced: %s cannot be made: %s", dst, scratch.c_str(), strerror(errno));
        return -1;
    }
    // step names the first stage that failed and doubles as the failure flag. The sync runs only
    // after a complete write, and the rename only when write, sync and close all succeeded.
    const char *step = nullptr;
    if (!write_all(out, static_cast<const char *>(data), size))
        step = "write";
    else if (m_path_sync_fd(out) != 0)
        step = "sync";
    // errno is kept at once, because the close and unlink that follow may overwrite it before it
    // is logged.
    int err = errno;
    if (close(out) != 0 && !step) {
        step = "close";
        err = errno;
    }
    if (!step && m_path_rename(scratch, d) != 0) {
        step = "rename";
        err = errno;
    }
    if (step) {
        unlink(scratch.c_str());
        M_LOGE("%s not replaced: %s failed: %s", dst, step, strerror(err));
        return -1;
    }
    m_path_sync_dir(folder_of(d));
    return 0;
}

// Both paths enter the commands as given, without m_path. dst is not touched before the mv, so a
// failed cp costs only the temporary.
int file_replace_by_commands(const char *src, const char *dst)
{
    if (!src || !dst)
        return -1;
    // The suffix is joined before the quoting, so a name with a space becomes one quoted word that
    // includes ".new".
    const std::string scratch = std::string(dst) + FILE_NEW_SUFFIX;
    char from[512], to[512], tmp[512];
    if (path_word(src, from, sizeof(from)) < 0 || path_word(dst, to, sizeof(to)) < 0 ||
        path_word(scratch.c_str(), tmp, sizeof(tmp)) < 0) {
        M_LOGE("%s not replaced: a path cannot be one word of a command", dst);
        return -1;
    }
    std::string cmd = std::string("cp ") + from + " " + tmp;
    // Only a wait status of 0 means that cp ran and succeeded; -1 for a shell that did not start
    // is a failure too. rm -f does not complain when cp left nothing behind.
    if (run_shell_cmd(cmd.c_str()) != 0) {
        M_LOGE("%s not replaced: %s failed", dst, cmd.c_str());
        run_shell_cmd((std::string("rm -f ") + tmp).c_str());
        return -1;
    }
    // This sync puts the copy's content on the storage before mv gives it the final name; the one
    // after mv does the same for the name.
    run_shell_cmd("sync");
    cmd = std::string("mv ") + tmp + " " + to;
    if (run_shell_cmd(cmd.c_str()) != 0) {
        M_LOGE("%s not replaced: %s failed", dst, cmd.c_str());
        run_shell_cmd((std::string("rm -f ") + tmp).c_str());
        return -1;
    }
    run_shell_cmd("sync");
    return 0;
}

int file_replace_leftovers_remove(const char *path)
{
    if (!path)
        return 0;
    int removed = 0;
    for (const char *suffix : {FILE_NEW_SUFFIX, ".tmp", ".part"}) {
        const std::string device = std::string(path) + suffix;
        const std::string p = m_path(device);
        struct stat st;
        // lstat looks at the entry itself, so a symbolic link fails the test just as a folder
        // does, and both are left in place.
        if (lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (unlink(p.c_str()) == 0) {
            M_LOGI("removed %s: left by a replacement of %s cut before its rename", device.c_str(), path);
            removed++;
        }
    }
    // One sync of the folder covers all the removals, since the three names share it. It is
    // skipped when nothing was removed.
    if (removed)
        m_path_sync_dir(folder_of(m_path(path)));
    return removed;
}

bool file_leftover_takes_emptied_place(const std::string &leftover, const std::string &target)
{
    const std::string from = m_path(leftover), to = m_path(target);
    struct stat lst, tst;
    // Both entries are tested before anything moves: a target that holds data is never
    // overwritten, and an empty leftover never takes its place. A missing file on either side ends
    // here as well.
    if (lstat(from.c_str(), &lst) != 0 || !S_ISREG(lst.st_mode) || lst.st_size == 0 ||
        lstat(to.c_str(), &tst) != 0 || !S_ISREG(tst.st_mode) || tst.st_size != 0)
        return false;
    if (m_path_rename(from, to) != 0) {
        M_LOGE("%s could not take the place of the emptied %s: %s", leftover.c_str(), target.c_str(), strerror(errno));
        return false;
    }
    m_path_sync_dir(folder_of(to));
    M_LOGI("%s took the place of %s, which the card's check had emptied", leftover.c_str(), target.c_str());
    return true;
}

int file_move(const char *src, const char *dst)
{
    if (!source_exists(src))
        return -1;
    char cmd[128];
    if (!run_built_command(src, cmd, snprintf(cmd, sizeof(cmd), "mv %s %s", src, dst ? dst : ""), sizeof(cmd)))
        return -1;
    printf("mv file %s to %s\n", src, dst ? dst : "");
    run_shell_cmd("sync");
    return 0;
}

int file_remove(const char *path)
{
    if (!source_exists(path))
        return -1;
    char cmd[128];
    if (!run_built_command(path, cmd, snprintf(cmd, sizeof(cmd), "rm %s", path), sizeof(cmd)))
        return -1;
    printf("rm file :%s\n", path);
    run_shell_cmd("sync");
    return 0;
}

int file_remove_from_card(const char *path)
{
    // The answer is null when the card may be used, otherwise the reason as text for the log. It
    // is asked first, so that no command runs on a refusal.
    if (const char *why = usb_card_not_held()) {
        M_LOGE("%s not removed: %s", path ? path : "", why);
        return -1;
    }
    return file_remove(path);
}

int read_text_file(const char *path, char *buf, int length)
{
    if (!buf || length < 0)
        return 0;
    // n stays 0 when the file cannot be opened, so buf then becomes an empty string instead of
    // keeping old content. An empty file gives the same result.
    size_t n = 0;
    FILE *f = path ? m_path_fopen(m_path(path), "r") : nullptr;
    if (f) {
        n = fread(buf, 1, static_cast<size_t>(length), f);
        fclose(f);
    }
    buf[n] = '\0';
    if (n == 0) {
        printf("read faile:%s\n", path ? path : "(null)");
        return 0;
    }
    return static_cast<int>(n);
}

// The angle is in radians: centre (100, 100) and radius 50 give (150, 100) for angle 0 and (100,
// 150) for a quarter turn.
circle_pointf circle_point(float cx, float cy, float radius, float angle)
{
    return {cx + radius * cosf(angle), cy + radius * sinf(angle)};
}

int circle_points(circle_pointi *points, int n, float radius, float cx, float cy)
{
    for (int i = 0; i < n; i++) {
        // The first point lies half a step past angle 0 and the others follow at 1/n of a turn: n
        // = 4 gives 45, 135, 225 and 315 degrees, the corners of an upright square. points must
        // hold n elements; with n of 0 the loop does not run.
        float angle = 3.14159265f / n + 6.2831853f / n * i;
        circle_pointf p = circle_point(cx, cy, radius, angle);
        printf("point:%d,rad:%.2f,(%.2f,%.2f)\n", i, angle, p.x, p.y);
        // The cast cuts the fraction off, so adding 0.5 first rounds a non-negative coordinate to
        // the nearest pixel: 64.64 becomes 65.14 and then 65, while 135.36 becomes 135.
        points[i].x = static_cast<int>(p.x + 0.5f);
        points[i].y = static_cast<int>(p.y + 0.5f);
    }
    return 0;
}

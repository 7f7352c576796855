/*
 * Reports disk sizes, mounts, checks and formats partitions with the system's own tools, and
 * writes and inspects JPEG files through TurboJPEG. The partition functions build a command line
 * from the device paths as given and judge the outcome by the raw wait status or by the lines the
 * tool printed, which for_each_output_line cuts apart. Files opened directly go through m_path
 * first.
 */
#include "tool/m_system_util.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <turbojpeg.h>

#include "tool/m_log.h"
#include "tool/m_path.h"
#include "tool/m_system.h"

namespace {

// Enough for any report mkfs.vfat or fsck.vfat prints for one partition.
constexpr size_t kToolOutput = 16384;

// Owns a TurboJPEG handle so that every return path releases it.
class TjHandle {
public:
    explicit TjHandle(tjhandle h) : h_(h) {}
    ~TjHandle()
    {
        if (h_)
            tjDestroy(h_);
    }
    // A copy would hold the same handle, and it would be destroyed twice.
    TjHandle(const TjHandle &) = delete;
    TjHandle &operator=(const TjHandle &) = delete;
    tjhandle get() const { return h_; }

private:
    tjhandle h_;
};

// Reads until fread returns 0 instead of asking for the size first, because files under /proc
// report a size of 0. After a read error the result is false, though out may already hold the
// first chunks.
bool read_whole_file(const std::string &path, std::vector<unsigned char> *out)
{
    FILE *fp = m_path_fopen(path, "rb");
    if (!fp)
        return false;
    unsigned char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), fp)) > 0)
        out->insert(out->end(), chunk, chunk + n);
    bool ok = !ferror(fp);
    fclose(fp);
    return ok;
}

// Runs a tool and hands each line of its output to fn until fn returns false; the tool's status.
template <typename Fn>
int for_each_output_line(const char *command, Fn fn)
{
    std::vector<char> out(kToolOutput);
    // The tool has already ended when the first line reaches fn, so an early stop skips only the
    // rest of the text, not the tool's work.
    int status = run_shell_cmd_output(command, out.data(), out.size());
    std::string_view text(out.data());
    while (!text.empty()) {
        size_t nl = text.find('\n');
        // For "a\nb" the first pass gives "a" and the second finds no newline, takes the rest,
        // "b", and ends the loop. Blank lines reach fn as empty views.
        std::string_view line = text.substr(0, nl);
        if (!fn(line) || nl == std::string_view::npos)
            break;
        text.remove_prefix(nl + 1);
    }
    return status;
}

} // namespace

float disk_total_mb(const char *path)
{
    double total = 0, used = 0;
    // A failed query reads as 0, so a caller must not take 0 for a measured size.
    if (disk_space_mb(path, &total, &used) != 0)
        return 0;
    return static_cast<float>(total);
}

float disk_used_mb(const char *path)
{
    double total = 0, used = 0;
    if (disk_space_mb(path, &total, &used) != 0)
        return 0;
    return static_cast<float>(used);
}

int read_proc_mounts(const char *text)
{
    std::vector<unsigned char> mounts;
    int state = 0;
    if (text && read_whole_file(m_path("/proc/mounts"), &mounts)) {
        std::string_view all(reinterpret_cast<const char *>(mounts.data()), mounts.size());
        // The text may match anywhere in the table: "/mnt" is also found in an entry for
        // "/mnt/ums", so callers need a string that fits just their mount. A table that cannot be
        // read counts as not mounted.
        state = all.find(text) != std::string_view::npos ? 1 : 0;
    }
    M_LOGD("mounts_state:%d", state);
    return state;
}

int mount_partition(const char *device, const char *dir)
{
    char cmd[256];
    snprintf(cmd, sizeof(cmd), "mount %s %s", device, dir);
    return run_shell_cmd(cmd);
}

int umount_partition(const char *dir)
{
    char cmd[256];
    snprintf(cmd, sizeof(cmd), "umount %s", dir);
    return run_shell_cmd(cmd);
}

int partition_mount(const char *device, const char *dir)
{
    char cmd[256];
    snprintf(cmd, sizeof(cmd), "mount %s %s", device, dir);
    char out[257];
    run_shell_cmd_output(cmd, out, sizeof(out));
    M_LOGI("%s", out);
    if (strstr(out, "failed: Invalid argument")) {
        partition_format_to_vfat(device);
        return -1;
    }
    return 0;
}

int partition_format_to_vfat(const char *device)
{
    char cmd[256];
    snprintf(cmd, sizeof(cmd), "mkfs.vfat %s", device);
    int ret = 0;
    for_each_output_line(cmd, [&](std::string_view line) {
        M_LOGI("%.*s", static_cast<int>(line.size()), line.data());
        // mkfs.vfat formats a mounted partition anyway and only says so; that is not a failure.
        if (line.find("contains a mounted filesystem") != std::string_view::npos)
            return true;
        ret = -1;
        return false;
    });
    return ret;
}

int is_partition_vfat(const char *device)
{
    char cmd[256];
    snprintf(cmd, sizeof(cmd), "fsck.vfat %s", device);
    int ret = 0;
    for_each_output_line(cmd, [&](std::string_view line) {
        // The cut applies to the log and to the search below, so a device name beyond the first
        // 126 characters is not seen.
        line = line.substr(0, 126);
        M_LOGI("%.*s", static_cast<int>(line.size()), line.data());
        if (line.find(device) != std::string_view::npos) {
            ret = -1;
            return false;
        }
        return true;
    });
    return ret;
}

int partition_repair_vfat(const char *device)
{
    // With -a the tool repairs without asking questions, which nobody could answer here. The value
    // returned is the raw wait status, so an exit code of 1 arrives as 256.
    char cmd[256];
    snprintf(cmd, sizeof(cmd), "fsck.vfat -a %s", device);
    int status = for_each_output_line(cmd, [&](std::string_view line) {
        if (!line.empty())
            M_LOGI("%s: %.*s", device, static_cast<int>(line.size()), line.data());
        return true;
    });
    M_LOGI("%s checked: status %d", device, status);
    return status;
}

int partition_mount_vfat(const char *device, const char *dir)
{
    char cmd[256];
    // CARD_MOUNT_OPTIONS has to be a string literal, as it is joined to its neighbours at compile
    // time.
    snprintf(cmd, sizeof(cmd), "mount " CARD_MOUNT_OPTIONS " %s %s", device, dir);
    return run_shell_cmd(cmd);
}

int save_rgb_jpeg(const unsigned char *pixels, int width, int height, const char *path)
{
    if (!pixels || !path || width <= 0 || height <= 0)
        return -1;
    TjHandle tj(tjInitCompress());
    if (!tj.get()) {
        printf("tjInitCompress ERROR in line %d\n", __LINE__);
        return -1;
    }
    unsigned char *jpeg = nullptr;
    unsigned long size = 0;
    // Rows follow each other without padding, width * 3 bytes apart (1920 for 640 pixels), and
    // each pixel is read as blue, green, red. With jpeg null the library allocates the output
    // itself, hence tjFree on each path from here on. TJSAMP_444 keeps the colour at full
    // resolution.
    if (tjCompress2(tj.get(), pixels, width, width * 3, height, TJPF_BGR, &jpeg, &size, TJSAMP_444, 99, 0) != 0) {
        printf("tjCompress2 ERROR in line %d: %s\n", __LINE__, tjGetErrorStr2(tj.get()));
        tjFree(jpeg);
        return -1;
    }
    // The photo is lost if it cannot be stored, so the caller must hear about it.
    int ret = -1;
    std::string file = m_path(path);
    FILE *fp = m_path_fopen_write(file, "wb");
    if (!fp) {
        M_LOGE("cannot create %s: %s", path, strerror(errno));
    } else {
        bool written = fwrite(jpeg, 1, size, fp) == size;
        // The last buffered bytes are written only by fclose, so a full card may show up here and
        // not in fwrite.
        if (fclose(fp) != 0)
            written = false;
        if (written) {
            printf(" save jpeg success!\n");
            ret = 0;
        } else {
            M_LOGE("cannot write %s: %s", path, strerror(errno));
            unlink(file.c_str()); // a truncated picture would only show up broken in the gallery
        }
    }
    tjFree(jpeg);
    return ret;
}

int read_jpeg_info(const char *path)
{
    std::vector<unsigned char> data;
    if (!path || !read_whole_file(m_path(path), &data) || data.empty())
        return -1;
    TjHandle tj(tjInitDecompress());
    if (!tj.get())
        return -1;
    int width = 0, height = 0, subsamp = 0, colorspace = 0;
    // Only the header is decoded, so 0 tells that the dimensions could be read, not that the
    // picture data behind them is complete.
    if (tjDecompressHeader3(tj.get(), data.data(), data.size(), &width, &height, &subsamp, &colorspace) != 0)
        return -1;
    printf("read %s Width %d Height %d\n", path, width, height);
    return 0;
}

#include "ui/common_sys.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tool/m_log.h"
#include "tool/m_path.h"

namespace {

int read_start(const char *path, void *buf, int size)
{
    int fd = m_path_open_file(m_path(path), O_RDONLY);
    if (fd < 0)
        return -1;
    ssize_t n;
    do {
        n = read(fd, buf, static_cast<size_t>(size));
    } while (n < 0 && errno == EINTR);
    close(fd);
    return n > 0 ? static_cast<int>(n) : -2;
}

} // namespace

int shell_cat(const char *path, void *buf, int size)
{
    if (!path || !buf || size <= 0)
        return -1;
    int n = read_start(path, buf, size);
    if (n == -2)
        M_LOGE("usb status read fail is [%d]", n);
    return n;
}

int shell_cat_2(const char *path, void *buf)
{
    if (!path || !buf)
        return -1;
    char line[64];
    int n = read_start(path, line, sizeof(line) - 1);
    if (n <= 0) {
        M_LOGE("usb status read fail is [%d]", n);
        return -1;
    }
    if (line[n - 1] == '\n')
        n--;
    memcpy(buf, line, static_cast<size_t>(n));
    static_cast<char *>(buf)[n] = '\0';
    return 0;
}

int shell_echo(const char *path, const void *data)
{
    if (!path || !data)
        return -1;
    FILE *fp = m_path_fopen_write(m_path(path), "w");
    if (!fp) {
        M_LOGE("f_fd fopen is [%d]", errno);
        return -1;
    }
    // Only the text itself: a short string must not drag whatever follows it into the file.
    size_t len = strnlen(static_cast<const char *>(data), 32);
    bool ok = fwrite(data, 1, len, fp) == len;
    if (fclose(fp) != 0)
        ok = false;
    return ok ? 0 : -1;
}

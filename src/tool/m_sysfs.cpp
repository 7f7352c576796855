#include "tool/m_sysfs.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "tool/m_path.h"

namespace {

std::string attr_path(const char *name, const char *dir)
{
    return m_path(std::string(dir) + "/" + name);
}

int negated_errno()
{
    return errno ? -errno : -ENODATA;
}

// Reads one value with fmt; 0, or a negated errno.
__attribute__((format(scanf, 3, 4))) int read_back(const char *path, const char *who, const char *fmt, ...)
{
    FILE *fp = m_path_fopen(m_path(path), "r");
    if (!fp)
        return -errno;
    errno = 0;
    va_list ap;
    va_start(ap, fmt);
    int ret = vfscanf(fp, fmt, ap) == 1 ? 0 : negated_errno();
    va_end(ap);
    if (fclose(fp) != 0 && ret < 0)
        fprintf(stderr, "%s(): Failed to close dir\n", who);
    return ret;
}

} // namespace

int _write_sysfs_int(const char *name, const char *dir, int value, int verify)
{
    if (!name || !dir)
        return -EINVAL;
    std::string path = attr_path(name, dir);
    FILE *fp = m_path_fopen_write(path, "w");
    if (!fp) {
        int err = errno;
        fprintf(stderr, "failed to open %s\n", path.c_str());
        return -err;
    }
    int ret = fprintf(fp, "%d", value);
    if (fclose(fp) != 0)
        return -errno;
    if (ret < 0)
        return -EIO;
    if (verify) {
        fp = m_path_fopen(path, "r");
        if (!fp) {
            int err = errno;
            fprintf(stderr, "failed to open %s\n", path.c_str());
            return -err;
        }
        int got = 0;
        errno = 0;
        int read_ret = fscanf(fp, "%d", &got) == 1 ? 0 : negated_errno();
        if (fclose(fp) != 0 && read_ret < 0)
            fprintf(stderr, "_write_sysfs_int(): Failed to close dir\n");
        if (read_ret < 0)
            return read_ret;
        if (got != value) {
            fprintf(stderr, "Possible failure in int write %d to %s/%s\n", value, dir, name);
            return -1;
        }
    }
    return ret;
}

int _write_sysfs_string(const char *name, const char *dir, const char *text, int verify)
{
    if (!name || !dir || !text)
        return -EINVAL;
    std::string path = attr_path(name, dir);
    FILE *fp = m_path_fopen_write(path, "w");
    if (!fp) {
        int err = errno;
        fprintf(stderr, "Could not open %s\n", path.c_str());
        return -err;
    }
    int ret = fprintf(fp, "%s", text);
    if (fclose(fp) != 0)
        return -errno;
    if (ret < 0)
        return -EIO;
    if (verify) {
        fp = m_path_fopen(path, "r");
        if (!fp) {
            int err = errno;
            fprintf(stderr, "Could not open file to verify\n");
            return -err;
        }
        char got[256] = {};
        errno = 0;
        int read_ret = fscanf(fp, "%255s", got) == 1 ? 0 : negated_errno();
        if (fclose(fp) != 0 && read_ret < 0)
            fprintf(stderr, "_write_sysfs_string(): Failed to close dir\n");
        if (read_ret < 0)
            return read_ret;
        if (strcmp(got, text) != 0) {
            fprintf(stderr, "Possible failure in string write of %s Should be %s written to %s/%s\n", got, text,
                    dir, name);
            return -1;
        }
    }
    return ret;
}

int sysfs_write_int(const char *name, const char *dir, int value)
{
    return _write_sysfs_int(name, dir, value, 0);
}

int sysfs_write_int_verify(const char *name, const char *dir, int value)
{
    return _write_sysfs_int(name, dir, value, 1);
}

int sysfs_write_string(const char *name, const char *dir, const char *text)
{
    return _write_sysfs_string(name, dir, text, 0);
}

int sysfs_write_string_verify(const char *name, const char *dir, const char *text)
{
    return _write_sysfs_string(name, dir, text, 1);
}

int read_sysfs_posint(const char *name, const char *dir)
{
    if (!name || !dir)
        return -EINVAL;
    int value = 0;
    int ret = read_back(attr_path(name, dir).c_str(), "read_sysfs_posint", "%d\n", &value);
    return ret < 0 ? ret : value;
}

int read_sysfs_float(const char *name, const char *dir, float *out)
{
    if (!name || !dir || !out)
        return -EINVAL;
    return read_back(attr_path(name, dir).c_str(), "read_sysfs_float", "%f\n", out);
}

int read_sysfs_string(const char *name, const char *dir, char *out)
{
    if (!name || !dir || !out)
        return -EINVAL;
    return read_back(attr_path(name, dir).c_str(), "read_sysfs_string", "%63s\n", out);
}

#include "tool/m_sysfs.h"

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "tool/m_number.h"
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

// The first line of an attribute (at most cap - 1 bytes, the line break dropped); 0, or a negated
// errno (-ENODATA for an empty one).
int read_back(const std::string &path, const char *who, char *out, size_t cap)
{
    FILE *fp = m_path_fopen(path, "r");
    if (!fp)
        return -errno;
    errno = 0;
    int ret = fgets(out, static_cast<int>(cap), fp) ? 0 : negated_errno();
    if (fclose(fp) != 0 && ret < 0)
        fprintf(stderr, "%s(): Failed to close dir\n", who);
    if (ret == 0)
        out[strcspn(out, "\n")] = '\0';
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
        char text[32];
        int got = 0;
        int read_ret = read_back(path, "_write_sysfs_int", text, sizeof(text));
        if (read_ret < 0) {
            fprintf(stderr, "failed to read %s back\n", path.c_str());
            return read_ret;
        }
        if (!m_whole_in(text, INT_MIN, INT_MAX, &got))
            return -ENODATA;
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
    char text[32];
    int ret = read_back(attr_path(name, dir), "read_sysfs_posint", text, sizeof(text));
    int value = 0;
    if (ret == 0 && !m_whole_in(text, INT_MIN, INT_MAX, &value))
        ret = -ENODATA;
    return ret < 0 ? ret : value;
}

int read_sysfs_float(const char *name, const char *dir, float *out)
{
    if (!name || !dir || !out)
        return -EINVAL;
    char text[64];
    int ret = read_back(attr_path(name, dir), "read_sysfs_float", text, sizeof(text));
    double v = 0;
    if (ret == 0 && !m_real_in(text, -FLT_MAX, FLT_MAX, &v))
        ret = -ENODATA;
    if (ret == 0)
        *out = static_cast<float>(v);
    return ret;
}

int read_sysfs_string(const char *name, const char *dir, char *out)
{
    if (!name || !dir || !out)
        return -EINVAL;
    // The first word, at most 63 characters.
    char text[256];
    int ret = read_back(attr_path(name, dir), "read_sysfs_string", text, sizeof(text));
    if (ret < 0)
        return ret;
    const char *word = text + strspn(text, " \t");
    size_t n = strcspn(word, " \t");
    if (!n)
        return -ENODATA;
    n = n < 63 ? n : 63;
    memcpy(out, word, n);
    out[n] = '\0';
    return 0;
}

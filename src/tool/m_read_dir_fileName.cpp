// Media folder listings and 24-bit BMP flips.
#include "tool/m_read_dir_fileName.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "tool/m_log.h"
#include "tool/m_path.h"

namespace {

bool name_matches(std::string_view name, int kind)
{
    auto starts = [&](std::string_view p) { return name.substr(0, p.size()) == p; };
    auto ends = [&](std::string_view s) { return name.size() >= s.size() && name.substr(name.size() - s.size()) == s; };
    if (name == "." || name == "..")
        return false;
    switch (kind) {
    case DIR_KIND_PHOTO:
        return starts("IMG_") && ends(".jpg");
    case DIR_KIND_VIDEO:
        return starts("VID_") && ends(".mp4");
    case DIR_KIND_JPG:
        return ends(".jpg");
    default:
        return false;
    }
}

uint32_t le32(const unsigned char *p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint16_t le16(const unsigned char *p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

void put32(unsigned char *p, uint32_t v)
{
    p[0] = v & 0xff;
    p[1] = (v >> 8) & 0xff;
    p[2] = (v >> 16) & 0xff;
    p[3] = (v >> 24) & 0xff;
}

void put16(unsigned char *p, uint16_t v)
{
    p[0] = v & 0xff;
    p[1] = (v >> 8) & 0xff;
}

struct File {
    FILE *f = nullptr;
    ~File()
    {
        if (f)
            fclose(f);
    }
};

// The checks both flips share. Fills the two headers (rewritten so the pixel data follows them
// at offset 54) and the geometry; 0 or the negative code.
int bmp_open(const char *src, File &in, unsigned char hdr[54], int32_t &width, int32_t &height, uint32_t &offset,
             size_t &stride)
{
    in.f = src ? m_path_fopen(m_path(src), "rb") : nullptr;
    if (!in.f)
        return -1;
    if (fread(hdr, 1, 14, in.f) != 14)
        return -2;
    if (hdr[0] != 'B' || hdr[1] != 'M')
        return -3;
    if (fread(hdr + 14, 1, 40, in.f) != 40)
        return -4;
    if (le16(hdr + 28) != 24 || le32(hdr + 30) != 0)
        return -5;
    width = static_cast<int32_t>(le32(hdr + 18));
    height = static_cast<int32_t>(le32(hdr + 22));
    offset = le32(hdr + 10);
    struct stat st;
    if (fstat(fileno(in.f), &st) != 0 || width <= 0 || height <= 0 || offset < 54)
        return -8;
    stride = ((static_cast<size_t>(width) * 24 + 31) / 32) * 4;
    // A header that claims more rows than the file holds would read past its end.
    if (static_cast<uint64_t>(offset) + static_cast<uint64_t>(stride) * static_cast<uint64_t>(height) >
        static_cast<uint64_t>(st.st_size))
        return -8;
    put32(hdr + 2, static_cast<uint32_t>(54 + stride * static_cast<size_t>(height)));
    put32(hdr + 10, 54);
    put32(hdr + 14, 40);
    return 0;
}

int bmp_flip(const char *src, const char *dst, bool vertical)
{
    File in;
    unsigned char hdr[54];
    int32_t width = 0, height = 0;
    uint32_t offset = 0;
    size_t stride = 0;
    int ret = bmp_open(src, in, hdr, width, height, offset, stride);
    if (ret != 0)
        return ret;
    File out;
    out.f = dst ? m_path_fopen_write(m_path(dst), "wb") : nullptr;
    if (!out.f)
        return -6;
    std::vector<unsigned char> row, flipped;
    try {
        row.resize(stride);
        flipped.resize(stride);
    } catch (...) {
        return -7;
    }
    if (fwrite(hdr, 1, 54, out.f) != 54)
        return -6;
    const off_t first = static_cast<off_t>(offset) + (vertical ? static_cast<off_t>(height - 1) * static_cast<off_t>(stride) : 0);
    printf("h:%d,w:%d,line:%zu,off:%lld\n", height, width, stride, static_cast<long long>(first));
    for (int32_t y = 0; y < height; y++) {
        size_t r = vertical ? static_cast<size_t>(height - 1 - y) : static_cast<size_t>(y);
        const off_t at = static_cast<off_t>(offset) + static_cast<off_t>(r) * static_cast<off_t>(stride);
        if (fseeko(in.f, at, SEEK_SET) != 0 || fread(row.data(), 1, stride, in.f) != stride)
            return -8;
        const unsigned char *line = row.data();
        if (!vertical) {
            for (int32_t x = 0; x < width; x++)
                memcpy(&flipped[static_cast<size_t>(x) * 3], &row[static_cast<size_t>(width - 1 - x) * 3], 3);
            memcpy(&flipped[static_cast<size_t>(width) * 3], &row[static_cast<size_t>(width) * 3],
                   stride - static_cast<size_t>(width) * 3);
            line = flipped.data();
        }
        if (fwrite(line, 1, stride, out.f) != stride)
            return -6;
    }
    if (fflush(out.f) != 0)
        return -6;
    printf(vertical ? "BMPOverturn_V succeeded\n" : "BMPOverturn_H succeeded\n");
    return 0;
}

} // namespace

dir_name_list *read_dir_r(const char *path, int kind)
{
    if (!path)
        return nullptr;
    std::string dir = m_path(path);
    struct stat st;
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return nullptr;
    struct dirent **entries = nullptr;
    int n = scandir(dir.c_str(), &entries, nullptr, alphasort);
    std::vector<std::string> names;
    for (int i = 0; i < n; i++) {
        const char *name = entries[i]->d_name;
        if (name_matches(name, kind)) {
            struct stat fst;
            std::string full = dir + "/" + name;
            if (stat(full.c_str(), &fst) == 0 && S_ISREG(fst.st_mode))
                names.emplace_back(name);
        }
        free(entries[i]);
    }
    free(entries);
    int total = static_cast<int>(names.size());
    if (total == 0) {
        perror("scandir");
        M_LOGI("path:%s ,total:%d", path, total);
        return nullptr;
    }
    M_LOGI("path:%s ,total:%d", path, total);
    auto *list = static_cast<dir_name_list *>(calloc(1, sizeof(dir_name_list) + sizeof(char *) * names.size()));
    if (!list)
        return nullptr;
    list->count = total;
    for (int i = 0; i < total; i++) {
        char *buf = static_cast<char *>(calloc(1, 256));
        if (buf)
            snprintf(buf, 256, "%s", names[static_cast<size_t>(i)].c_str());
        list->name[total - 1 - i] = buf;
    }
    M_LOGI("Dir:%s, Maximum :%d", path, total);
    return list;
}

void read_dir_free(dir_name_list *list)
{
    if (!list)
        return;
    for (int i = 0; i < list->count; i++) {
        free(list->name[i]);
        list->name[i] = nullptr;
    }
    free(list);
}

int BMPOverturn_V(const char *src, const char *dst)
{
    return bmp_flip(src, dst, true);
}

int BMPOverturn_H(const char *src, const char *dst)
{
    return bmp_flip(src, dst, false);
}

int write_bmp24(const unsigned char *pixels, int width, int height, const char *path)
{
    if (!pixels || width <= 0 || height <= 0 || !path)
        return -1;
    size_t stride = ((static_cast<size_t>(width) * 24 + 31) / 32) * 4;
    size_t row_bytes = static_cast<size_t>(width) * 3;
    std::vector<unsigned char> row(stride);
    unsigned char hdr[54] = {};
    hdr[0] = 'B';
    hdr[1] = 'M';
    put32(hdr + 2, static_cast<uint32_t>(stride * static_cast<size_t>(height) + 54));
    put32(hdr + 10, 54);
    put32(hdr + 14, 40);
    put32(hdr + 18, static_cast<uint32_t>(width));
    put32(hdr + 22, static_cast<uint32_t>(height));
    put16(hdr + 26, 1);
    put16(hdr + 28, 24);
    File out;
    out.f = m_path_fopen_write(m_path(path), "wb");
    if (!out.f)
        return -1;
    if (fwrite(hdr, 1, 54, out.f) != 54)
        return -1;
    for (int y = height - 1; y >= 0; y--) {
        memset(row.data(), 0, stride);
        memcpy(row.data(), pixels + static_cast<size_t>(y) * row_bytes, row_bytes);
        if (fwrite(row.data(), 1, stride, out.f) != stride)
            return -1;
    }
    return fflush(out.f) == 0 ? 0 : -1;
}

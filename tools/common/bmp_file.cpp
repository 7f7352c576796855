/*
 * Opens BMP files, decodes their headers and does the size arithmetic in 64 bits, since width and
 * height come straight from the file. A caller goes from bmp_open to bmp_header_read, passes the
 * header and bmp_file_size to bmp_rows_fit, and then reads rows with bmp_read_at. bmp_rows_fit
 * rejects the -1 and 0 by which bmp_row_length and bmp_abs_height mark unusable sizes.
 */
#include "bmp_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace {

// Built byte by byte, so the host's byte order and alignment do not matter: 0x42 0x4D gives
// 0x4D42.
uint16_t le16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint32_t le32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

} // namespace

FILE *bmp_open(const char *path)
{
    int fd = path ? open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EINVAL;
        return nullptr;
    }
    // Non-blocking mode served only the open; the reads that follow use the descriptor in normal
    // mode.
    int fl = fcntl(fd, F_GETFL);
    if (fl >= 0)
        fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    FILE *f = fdopen(fd, "rb");
    // fdopen takes over the descriptor only when it succeeds.
    if (!f)
        close(fd);
    return f;
}

int bmp_header_read(FILE *f, bmp_header *h)
{
    uint8_t file_header[BMP_FILE_HEADER_SIZE];
    uint8_t info[BMP_INFO_HEADER_SIZE];
    *h = {};
    if (fread(file_header, 1, sizeof file_header, f) != sizeof file_header)
        return BMP_HEADER_SHORT_FILE_HEADER;
    h->type = le16(file_header);
    h->file_size = le32(file_header + 2);
    h->data_offset = le32(file_header + 10);
    if (h->type != BMP_TYPE)
        return BMP_HEADER_BAD_TYPE;
    if (fread(info, 1, sizeof info, f) != sizeof info)
        return BMP_HEADER_SHORT_INFO_HEADER;
    h->info_size = le32(info);
    h->width = static_cast<int32_t>(le32(info + 4));
    h->height = static_cast<int32_t>(le32(info + 8));
    h->planes = le16(info + 12);
    h->bpp = le16(info + 14);
    h->compression = le32(info + 16);
    h->image_size = le32(info + 20);
    return BMP_HEADER_OK;
}

int64_t bmp_row_length(int32_t width, uint16_t bpp)
{
    if (width <= 0 || bpp == 0)
        return -1;
    int64_t bytes = static_cast<int64_t>(width) * bpp / 8;
    if (bytes <= 0)
        return -1;
    // Rounds up to the next multiple of 4: width 3 at 24 bits is 9 bytes, and (9 + 3) / 4 * 4 =
    // 12.
    return (bytes + 3) / 4 * 4;
}

int64_t bmp_abs_height(int32_t height)
{
    // Its absolute value, 2147483648, would not fit the int that callers cast the result to.
    if (height == INT32_MIN)
        return 0;
    return height < 0 ? -static_cast<int64_t>(height) : height;
}

bool bmp_rows_fit(const bmp_header &h, int64_t file_size)
{
    int64_t row = bmp_row_length(h.width, h.bpp);
    int64_t rows = bmp_abs_height(h.height);
    if (row <= 0 || rows <= 0 || file_size < 0)
        return false;
    // width < 2^31 and bpp < 2^16 keep row below 2^45 and row x rows below 2^76: check by division
    if (rows > (INT64_MAX - static_cast<int64_t>(h.data_offset)) / row)
        return false;
    return static_cast<int64_t>(h.data_offset) + row * rows <= file_size;
}

int64_t bmp_file_size(FILE *f)
{
    struct stat st;
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    return static_cast<int64_t>(st.st_size);
}

int bmp_read_at(FILE *f, int64_t offset, void *buf, size_t len)
{
    if (offset < 0 || fseeko(f, static_cast<off_t>(offset), SEEK_SET) != 0)
        return -1;
    return fread(buf, 1, len, f) == len ? 0 : -1;
}

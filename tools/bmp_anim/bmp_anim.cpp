/*
 * Plays the 24-bit BMP files of one folder as an endless animation on the display. The names are
 * listed in sorted order, then each file is decoded into the one shared work area and copied from
 * there, centred or cropped, into a frame of its own at display size. All frames are built before
 * the first is shown, so the loop only copies memory, at the cost of width x height x 4 bytes per
 * frame. The display has to be open first, because its size fixes the frame size.
 */
#include "bmp_anim.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "common/bmp_file.h"
#include "common/tool_display.h"
#include "tool/m_path.h"
#include "tool/m_read_dir_fileName.h"

// Holds one decoded picture as packed 3-byte pixels. Each load overwrites it, so two loads must
// not run at the same time.
uint8_t anim_work_area[ANIM_WORK_AREA_SIZE];

namespace {

// unique_ptr skips its deleter for a null pointer, so fclose is not reached when the open failed.
struct file_closer {
    void operator()(FILE *f) const { fclose(f); }
};
using unique_file = std::unique_ptr<FILE, file_closer>;

using scan_filter = int (*)(const struct dirent *);

// The media library's listings (photos, videos, pictures) come from its own helper, which
// gives the last-sorted name first.
bool scan_media_kind(const char *directory, int kind, anim_name_list *out)
{
    dir_name_list *list = read_dir_r(directory, kind);
    const int count = list ? list->count : 0;
    printf("path:%s-->total:%d\n", directory, count);
    // Walked from the end to turn the helper's order round, so names come out ascending as they do
    // from alphasort.
    for (int i = count - 1; i >= 0; i--)
        if (list->name[i])
            out->names.emplace_back(list->name[i]);
    read_dir_free(list);
    return true;
}

} // namespace

int bmp_scan_filter(const struct dirent *entry)
{
    if (!(entry->d_type & DT_REG))
        return 0;
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
        return 0;
    // The length test keeps the pointer from starting before a name shorter than the suffix. The
    // match is case-sensitive: "a.BMP" is left out.
    size_t len = strlen(entry->d_name);
    return len >= 4 && strcmp(entry->d_name + len - 4, ".bmp") == 0;
}

// Fills out with bare names, without the directory. It is emptied first, so a false return leaves
// no old names; a folder with no match still returns true.
bool scan_dir_sorted(const char *directory, int filter, anim_name_list *out)
{
    out->names.clear();
    const std::string dir = m_path(directory);
    if (access(dir.c_str(), F_OK) != 0)
        return false;
    if (filter == DIR_KIND_PHOTO || filter == DIR_KIND_VIDEO || filter == DIR_KIND_JPG)
        return scan_media_kind(directory, filter, out);
    if (filter != 5) {
        fprintf(stderr, "scan_dir_sorted: no filter %d\n", filter);
        return false;
    }
    const scan_filter chosen = bmp_scan_filter;
    struct dirent **entries = nullptr;
    // alphasort compares text, not numbers: "f10.bmp" plays before "f2.bmp" unless the numbers are
    // zero-padded. scandir allocates each entry and the array, so both are freed below.
    int n = scandir(dir.c_str(), &entries, chosen, alphasort);
    if (n < 0) {
        perror("scandir");
        return false;
    }
    printf("path:%s-->total:%d\n", directory, n);
    for (int i = 0; i < n; i++) {
        out->names.emplace_back(entries[i]->d_name);
        free(entries[i]);
    }
    free(entries);
    return true;
}

// Returns 0 or a nonzero error code. A read that fails part-way leaves width, height and some rows
// already written, so the outputs count only after 0.
int bmp_read_rows(const char *path, uint8_t *area, size_t area_size, int *width, int *height)
{
    unique_file f(bmp_open(path));
    if (!f)
        return -1;
    bmp_header h;
    int r = bmp_header_read(f.get(), &h);
    if (r != BMP_HEADER_OK)
        return r;
    if (h.bpp != 24)
        return -5;
    // top-down files are not played; their rows would need another order
    if (h.width <= 0 || h.height <= 0)
        return -6;
    // Multiplied in 64 bits: 65536 x 65536 would wrap to 0 in 32 bits and pass the check.
    if (static_cast<uint64_t>(h.width) * static_cast<uint64_t>(h.height) * 3 > area_size)
        return -6;
    if (!bmp_rows_fit(h, bmp_file_size(f.get())))
        return -7;

    const int64_t row_length = bmp_row_length(h.width, 24);
    std::unique_ptr<uint8_t[]> row(new (std::nothrow) uint8_t[row_length]);
    if (!row)
        return -5;
    *width = h.width;
    *height = h.height;
    const size_t out_row = static_cast<size_t>(h.width) * 3;
    // File row 0, the bottom of the picture, becomes row 0 of the area, and pixels A B C are
    // stored as C B A, so the result is the picture turned by 180 degrees. Only width x 3 bytes
    // are kept, which drops the row padding.
    for (int64_t i = 0; i < h.height; i++) {
        if (bmp_read_at(f.get(), h.data_offset + i * row_length, row.get(), static_cast<size_t>(row_length)) != 0)
            return -7;
        uint8_t *out = area + static_cast<size_t>(i) * out_row;
        for (int32_t j = 0; j < h.width; j++)
            memcpy(out + static_cast<size_t>(j) * 3, row.get() + static_cast<size_t>(h.width - 1 - j) * 3, 3);
    }
    return 0;
}

// An empty vector means failure, including a display size of zero or less.
std::vector<uint32_t> bmp_anim_load_frame(const char *path, int width, int height)
{
    std::vector<uint32_t> frame;
    if (width <= 0 || height <= 0)
        return frame;
    int w = 0, h = 0;
    if (bmp_read_rows(path, anim_work_area, sizeof anim_work_area, &w, &h) < 0) {
        fprintf(stderr, "bmp err!\n");
        return frame;
    }
    try {
        frame.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    } catch (const std::bad_alloc &) {
        fprintf(stderr, "bmp_anim: no memory for frame %s\n", path);
        return frame;
    }
    // Centred; a picture larger than the screen loses its outer rows and columns.
    const int x0 = (width - w) / 2;
    // With height 5 and h 8, y0 is -1 and rows 1 to 5 are kept; with height 10 and h 4, y0 is 3
    // and rows 0 to 3 land on 3 to 6.
    const int y0 = (height - h) / 2;
    const int y_first = y0 < 0 ? -y0 : 0;
    const int y_end = y0 + h > height ? height - y0 : h;
    const int x_first = x0 < 0 ? -x0 : 0;
    const int x_end = x0 + w > width ? width - x0 : w;
    for (int y = y_first; y < y_end; y++) {
        const uint8_t *src = anim_work_area + (static_cast<size_t>(y) * w + x_first) * 3;
        uint32_t *out = frame.data() + static_cast<size_t>(y0 + y) * width + x0;
        // Bytes come as blue, green, red: 10 20 30 hex gives 0xFF302010. Uncovered pixels stay 0.
        for (int x = x_first; x < x_end; x++, src += 3)
            out[x] = 0xFF000000u | static_cast<uint32_t>(src[2]) << 16 | static_cast<uint32_t>(src[1]) << 8 | src[0];
    }
    return frame;
}

int bmp_anim_main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "bmp file err!\n");
        return -1;
    }
    const char *directory = argv[1];
    if (tool_display_open() != 0) {
        fprintf(stderr, "DRM initialization failed!\n");
        return -1;
    }
    int width = 0, height = 0;
    tool_display_size(&width, &height);

    anim_name_list list;
    if (!scan_dir_sorted(directory, 5, &list)) {
        fprintf(stderr, "Cannot open directory: %s\n", directory);
        tool_display_close();
        return -1;
    }
    std::vector<std::vector<uint32_t>> frames;
    for (const auto &name : list.names) {
        char path[ANIM_PATH_SIZE] = {0};
        // the directory carries its own "/"
        if (snprintf(path, sizeof path, "%s%s", directory, name.c_str()) >= static_cast<int>(sizeof path)) {
            fprintf(stderr, "Path too long: %s%s\n", directory, name.c_str());
            continue;
        }
        std::vector<uint32_t> frame = bmp_anim_load_frame(m_path(path).c_str(), width, height);
        if (!frame.empty())
            frames.push_back(std::move(frame));
    }
    // Without a frame the endless loop below would spin without ever reaching its sleep.
    if (frames.empty()) {
        fprintf(stderr, "No BMP frame to show in: %s\n", directory);
        tool_display_close();
        return -1;
    }

    const size_t row_bytes = static_cast<size_t>(width) * 4;
    for (;;) {
        for (const auto &frame : frames) {
            tool_buffer buffer = tool_display_next();
            // With no buffer the frame is skipped, but the sleep still keeps the pace. Rows are
            // copied one by one because stride may exceed the width.
            if (buffer.words) {
                for (int y = 0; y < height; y++)
                    memcpy(buffer.words + static_cast<size_t>(y) * buffer.stride,
                           frame.data() + static_cast<size_t>(y) * width, row_bytes);
                tool_display_show(buffer);
            }
            usleep(ANIM_FRAME_US);
        }
    }
}

/*
 * Turns a directory's regular .bmp files into a circular list and puts one picture at a time on
 * the display until a signal clears slideshow_running. bmp_slideshow_main opens the display, runs
 * slideshow_run and closes the display again. slideshow_run builds the list, installs the signal
 * handlers and steps on through slideshow_goto, slideshow_show and bmp_load_to_screen. Pixel rows
 * are checked against the file's size before a display buffer is taken, then converted into it as
 * 32-bit words. bmp_read_file is a separate route: it makes a buffer of the picture's own size,
 * which the caller gives back with bmp_buffer_free.
 */
#include "bmp_slideshow.h"

#include <dirent.h>
#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "common/tool_display.h"
#include "tool/m_number.h"
#include "tool/m_path.h"

// sig_atomic_t lets the handler store the value in one step, and volatile makes the loop in
// slideshow_run load it afresh at each test.
volatile sig_atomic_t slideshow_running = 1;

namespace {

// unique_ptr calls its deleter only for a non-null pointer, so a failed open never reaches fclose.
struct file_closer {
    void operator()(FILE *f) const { fclose(f); }
};
using unique_file = std::unique_ptr<FILE, file_closer>;

struct dir_closer {
    void operator()(DIR *d) const { closedir(d); }
};
using unique_dir = std::unique_ptr<DIR, dir_closer>;

bool has_extension(const char *name, const char *const *extensions)
{
    // The last dot decides: "a.png.bmp" is compared as ".bmp", and a name without a dot never
    // matches.
    const char *dot = strrchr(name, '.');
    if (!dot)
        return false;
    for (; *extensions; extensions++)
        if (strcasecmp(dot, *extensions) == 0)
            return true;
    return false;
}

// Writes the text with write(2): the signal handler may not use stdio.
void write_out(const char *text)
{
    size_t len = strlen(text);
    while (len > 0) {
        // write may take only part of the text, so the loop goes on from the first byte not yet
        // written. An error drops the rest.
        ssize_t n = write(STDOUT_FILENO, text, len);
        if (n <= 0)
            return;
        text += n;
        len -= static_cast<size_t>(n);
    }
}

// Pixels are stored blue, green, red, so the bytes 10 20 30 (hex) become 0xFF302010. A 24-bit
// pixel gets full alpha; a 32-bit one keeps its fourth byte as the top byte.
uint32_t pixel_word(const uint8_t *p, int bytes_per_pixel)
{
    if (bytes_per_pixel == 4)
        return static_cast<uint32_t>(p[3]) << 24 | static_cast<uint32_t>(p[2]) << 16 |
               static_cast<uint32_t>(p[1]) << 8 | p[0];
    return 0xFF000000u | static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
}

} // namespace

bool is_bmp_name(const char *name)
{
    static const char *const bmp[] = {".bmp", nullptr};
    return name && has_extension(name, bmp);
}

// Works in two passes over the directory: the first counts the matches to size the array, the
// second fills it. Entries stay in readdir order, which is not sorted. The caller owns the result
// and releases it with bmp_list_free; null means that the directory could not be opened, had no
// match, or memory ran out.
bmp_list *bmp_list_dir(const char *directory)
{
    const std::string dir = m_path(directory);
    int found = 0;
    {
        unique_dir d(opendir(dir.c_str()));
        if (!d) {
            printf("ERROR: Cannot open directory: %s\n", directory);
            return nullptr;
        }
        // Only entries that the file system reports as regular files count, so a symbolic link to
        // a picture is passed over. The second pass must use the same test.
        while (dirent *e = readdir(d.get()))
            if (e->d_type == DT_REG && is_bmp_name(e->d_name))
                found++;
    }
    if (found == 0) {
        printf("No BMP files found in: %s\n", directory);
        return nullptr;
    }
    printf("Found %d BMP files in %s\n", found, directory);

    auto *list = static_cast<bmp_list *>(calloc(1, sizeof(bmp_list)));
    if (!list)
        return nullptr;
    list->entries = static_cast<bmp_entry *>(calloc(static_cast<size_t>(found), sizeof(bmp_entry)));
    if (!list->entries) {
        free(list);
        return nullptr;
    }

    unique_dir d(opendir(dir.c_str()));
    int filled = 0;
    // The directory can change between the passes. The bound on filled keeps new files from
    // running past the array, and a failed second open or vanished files just leave a shorter
    // list, possibly one with count 0.
    while (d && filled < found) {
        dirent *e = readdir(d.get());
        if (!e)
            break;
        if (e->d_type != DT_REG || !is_bmp_name(e->d_name))
            continue;
        char path[1024];
        // a path that does not fit would name another file
        if (snprintf(path, sizeof path, "%s/%s", dir.c_str(), e->d_name) >= static_cast<int>(sizeof path))
            continue;
        bmp_entry &entry = list->entries[filled];
        if (stat(path, &entry.st) != 0)
            continue;
        entry.path = strdup(path);
        entry.name = strdup(e->d_name);
        if (!entry.path || !entry.name) {
            // Either copy may have failed; free accepts the null one. Clearing the slot leaves no
            // stale pointers in it, and the next file reuses it because filled has not moved.
            free(entry.path);
            free(entry.name);
            entry = {};
            continue;
        }
        // Counted only once both strings exist, so the entries below count are complete and
        // bmp_list_free can stop there.
        filled++;
        printf("  [%d] %s (size: %ld bytes)\n", filled, entry.name, static_cast<long>(entry.st.st_size));
    }
    list->count = filled;
    list->current = 0;
    return list;
}

void bmp_list_free(bmp_list *list)
{
    if (!list)
        return;
    for (int i = 0; i < list->count; i++) {
        free(list->entries[i].path);
        free(list->entries[i].name);
    }
    free(list->entries);
    free(list);
}

// Leaves list->current alone; the callers that move through the list set it first.
int slideshow_show(bmp_list *list, int index)
{
    if (!list || index < 0 || index >= list->count) {
        printf("ERROR: Invalid image index %d (total: %d)\n", index, list ? list->count : 0);
        return -1;
    }
    printf("\n=== Displaying %d/%d: %s ===\n", index + 1, list->count, list->entries[index].name);
    return bmp_load_to_screen(list->entries[index].path);
}

int slideshow_goto(bmp_list *list, int n)
{
    if (!list || list->count <= 0)
        return -1;
    // The remainder takes the sign of n, so a negative one is moved up by count: with 5 pictures,
    // 7 gives 2, and -1 gives -1 and then 4.
    int current = n % list->count;
    if (current < 0)
        current += list->count;
    // Stored before the picture is loaded, so a picture that fails still becomes the current
    // position and slideshow_next moves past it.
    list->current = current;
    return slideshow_show(list, list->current);
}

int slideshow_next(bmp_list *list)
{
    if (!list || list->count <= 0)
        return -1;
    list->current = (list->current + 1) % list->count;
    return slideshow_show(list, list->current);
}

int slideshow_prev(bmp_list *list)
{
    if (!list || list->count <= 0)
        return -1;
    // Adding count before the remainder keeps the value from going negative: from 0 with 5
    // pictures, (0 + 5 - 1) % 5 is 4.
    list->current = (list->current + list->count - 1) % list->count;
    return slideshow_show(list, list->current);
}

int bmp_draw_centered(FILE *f, const bmp_header &h, uint32_t *screen, int width, int height, size_t stride)
{
    const int64_t W = width;
    const int64_t H = height;
    // The whole visible area is cleared first, as a smaller picture covers only part of it and the
    // buffer's former contents would show around it. Words between width and stride are left as
    // they are.
    for (int64_t y = 0; y < H; y++)
        for (int64_t x = 0; x < W; x++)
            screen[y * static_cast<int64_t>(stride) + x] = 0;
    if (h.bpp != 24 && h.bpp != 32)
        return 0; // other depths are not drawn: the screen stays black

    const int64_t w = h.width;
    const int64_t rows = bmp_abs_height(h.height);
    if (!bmp_rows_fit(h, bmp_file_size(f)))
        return -1;
    const bool top_down = h.height < 0;
    const int64_t row_length = bmp_row_length(h.width, h.bpp);
    const int bytes_per_pixel = h.bpp / 8;

    // A smaller picture is centred and a larger one starts at the edge: on a 1920 wide screen,
    // width 1000 gives x0 = 460, while width 2000 gives x0 = 0 and visible_w = 1920, losing the 80
    // rightmost columns.
    const int64_t x0 = W - w > 0 ? (W - w) / 2 : 0;
    const int64_t y0 = H - rows > 0 ? (H - rows) / 2 : 0;
    const int64_t visible_w = x0 + w > W ? W - x0 : w;
    const int64_t visible_h = y0 + rows > H ? H - y0 : rows;
    if (visible_w <= 0 || visible_h <= 0)
        return 0;

    // Only the visible start of each row is needed.
    const size_t read_length = static_cast<size_t>(visible_w) * bytes_per_pixel;
    std::unique_ptr<uint8_t[]> row(new (std::nothrow) uint8_t[read_length]);
    if (!row)
        return -1;
    for (int64_t i = 0; i < visible_h; i++) {
        // i counts from the top of the picture, but bottom-up files store the top row last: with
        // 1080 rows, i = 0 reads file row 1079. A picture taller than the screen therefore loses
        // its lower rows in both orders.
        const int64_t file_row = top_down ? i : rows - 1 - i;
        if (bmp_read_at(f, h.data_offset + file_row * row_length, row.get(), read_length) != 0)
            return -1;
        uint32_t *out = screen + (y0 + i) * static_cast<int64_t>(stride) + x0;
        for (int64_t j = 0; j < visible_w; j++)
            out[j] = pixel_word(row.get() + j * bytes_per_pixel, bytes_per_pixel);
    }
    return 0;
}

// Everything that can be checked from the headers and the file size comes before
// tool_display_next, so a rejected picture takes no display buffer.
int bmp_load_to_screen(const char *path)
{
    unique_file f(bmp_open(path));
    if (!f) {
        fprintf(stderr, "Cannot open BMP file: %s\n", path);
        return -1;
    }
    bmp_header h;
    if (bmp_header_read(f.get(), &h) != BMP_HEADER_OK)
        return -1;

    int W = 0, H = 0;
    tool_display_size(&W, &H);
    printf("BMP: %dx%d, Screen: %dx%d\n", h.width, static_cast<int>(bmp_abs_height(h.height)), W, H);
    // The row check covers just the depths that get drawn. Any other depth with a positive size
    // passes, and bmp_draw_centered then leaves a black screen that is shown as a success.
    if (h.width <= 0 || bmp_abs_height(h.height) <= 0 ||
        ((h.bpp == 24 || h.bpp == 32) && !bmp_rows_fit(h, bmp_file_size(f.get())))) {
        fprintf(stderr, "Bad BMP size or truncated pixel data: %s\n", path);
        return -1;
    }

    tool_buffer buffer = tool_display_next();
    if (!buffer.words)
        return -1;
    // On a failed read the buffer may be half drawn; returning here keeps it from being shown.
    if (bmp_draw_centered(f.get(), h, buffer.words, W, H, buffer.stride) != 0) {
        fprintf(stderr, "Failed to read BMP pixel data: %s\n", path);
        return -1;
    }
    // The file is closed first because showing the buffer can wait for a vertical blank.
    f.reset();
    tool_display_show(buffer);
    return 0;
}

// Each failure has its own code, and *buffer is then null while *width and *height keep their old
// values. On success the caller owns the buffer.
int bmp_read_file(const char *path, drm_bo **buffer, int *width, int *height)
{
    *buffer = nullptr;
    unique_file f(bmp_open(path));
    if (!f) {
        fprintf(stderr, "Cannot open BMP file: %s\n", path);
        return -1;
    }
    bmp_header h;
    // The result is tested in stages because bmp_header_read fills the file header's fields before
    // it reports a wrong type or a short info header, so they can still be printed.
    int r = bmp_header_read(f.get(), &h);
    if (r == BMP_HEADER_SHORT_FILE_HEADER) {
        fprintf(stderr, "Failed to read BMP file header\n");
        return -2;
    }
    printf("BMP File Header:\n");
    printf("  Type: 0x%04X\n", h.type);
    printf("  Size: %u bytes\n", h.file_size);
    printf("  Offset: %u\n", h.data_offset);
    if (r == BMP_HEADER_BAD_TYPE) {
        fprintf(stderr, "Not a valid BMP file: 0x%04X (expected 0x4D42)\n", h.type);
        return -3;
    }
    if (r == BMP_HEADER_SHORT_INFO_HEADER) {
        fprintf(stderr, "Failed to read BMP info header\n");
        return -4;
    }
#ifndef BMP_SLIDESHOW_QUIET
    printf("BMP Info Header:\n");
    printf("  Size: %u\n", h.info_size);
    printf("  Width: %d\n", h.width);
    printf("  Height: %d\n", h.height);
    printf("  Planes: %u\n", h.planes);
    printf("  BitCount: %u\n", h.bpp);
    printf("  Compression: %u\n", h.compression);
    printf("  ImageSize: %u\n", h.image_size);
#endif
    // The fields were decoded at the offsets of the 40-byte layout, so a header that declares
    // itself smaller cannot be trusted to hold them there.
    if (h.info_size < BMP_INFO_HEADER_SIZE) {
        fprintf(stderr, "Unsupported BMP header size: %u\n", h.info_size);
        return -5;
    }
    if (h.bpp != 24 && h.bpp != 32) {
        fprintf(stderr, "Unsupported BMP format: %d bpp (supported: 24, 32)\n", h.bpp);
        return -6;
    }
    const int64_t rows = bmp_abs_height(h.height);
    if (h.width <= 0 || rows <= 0) {
        fprintf(stderr, "Unsupported BMP dimensions: %dx%d\n", h.width, h.height);
        return -6;
    }
    const bool top_down = h.height < 0;
    printf("Image dimensions: %dx%d, %d bpp, %s\n", h.width, static_cast<int>(rows), h.bpp,
           top_down ? "top-down" : "bottom-up");
    // Tested before the display buffer and the row memory are made, so a false size in the header
    // costs neither. The code is the same as for a failed read below.
    if (!bmp_rows_fit(h, bmp_file_size(f.get()))) {
        fprintf(stderr, "Failed to read image data\n");
        return -9;
    }

    tool_buffer bo = tool_display_create(h.width, static_cast<int>(rows));
    if (!bo.words) {
        fprintf(stderr, "Failed to create DRM buffer\n");
        return -7;
    }
    const int64_t row_length = bmp_row_length(h.width, h.bpp);
    // A 24-bit row of width 5 has 15 bytes of pixels and is stored in 16, which prints a padding
    // of 1.
    printf("Line bytes: %d (padding: %d)\n", static_cast<int>(row_length),
           static_cast<int>(row_length - static_cast<int64_t>(h.width) * (h.bpp / 8)));

    // bmp_rows_fit has already bounded this product by the file's size, so it cannot overflow
    // int64_t.
    const size_t data_length = static_cast<size_t>(row_length * rows);
    std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[data_length]);
    if (!data) {
        // From here on the display buffer exists but the caller has not received it, so each
        // failure has to destroy it.
        tool_display_destroy(bo.bo);
        fprintf(stderr, "Failed to allocate image buffer\n");
        return -8;
    }
    if (bmp_read_at(f.get(), h.data_offset, data.get(), data_length) != 0) {
        tool_display_destroy(bo.bo);
        fprintf(stderr, "Failed to read image data\n");
        return -9;
    }
    const int bytes_per_pixel = h.bpp / 8;
    for (int64_t i = 0; i < rows; i++) {
        // Source rows are row_length bytes apart, padding included, while output rows are stride
        // words apart. Mixing the two would skew the picture.
        const uint8_t *src = data.get() + (top_down ? i : rows - 1 - i) * row_length;
        uint32_t *out = bo.words + i * static_cast<int64_t>(bo.stride);
        for (int64_t j = 0; j < h.width; j++)
            out[j] = pixel_word(src + j * bytes_per_pixel, bytes_per_pixel);
    }
    *buffer = bo.bo;
    *width = h.width;
    *height = static_cast<int>(rows);
    printf("Successfully loaded BMP: %dx%d, %d bpp\n", h.width, static_cast<int>(rows), h.bpp);
    return 0;
}

void bmp_buffer_free(drm_bo *buffer)
{
    if (buffer)
        tool_display_destroy(buffer);
}

// The result points into a static array: the next successful call overwrites it, and the caller
// must not free it. "First" means first in readdir order, not by name.
const char *find_first_image(const char *directory)
{
    static const char *const images[] = {".bmp", ".png", ".jpg", nullptr};
    static char path[512];
    const std::string dir = m_path(directory);
    unique_dir d(opendir(dir.c_str()));
    if (!d) {
        fprintf(stderr, "Cannot open directory: %s\n", directory);
        return nullptr;
    }
    while (dirent *e = readdir(d.get())) {
        if (has_extension(e->d_name, images)) {
            snprintf(path, sizeof path, "%s/%s", dir.c_str(), e->d_name);
            return path;
        }
    }
    fprintf(stderr, "No image file found in: %s\n", directory);
    return nullptr;
}

// Runs in signal context, so the line is built in a local array and sent by write_out. SIGINT
// gives "Received signal 2, stopping slideshow...".
void slideshow_on_signal(int signo)
{
    // The opening text takes 17 characters and a 32-bit number at most 10 digits, well within the
    // 64 bytes.
    char line[64] = "\nReceived signal ";
    m_decimal_append(line, strlen(line), signo < 0 ? 0u : static_cast<unsigned>(signo));
    write_out(line);
    write_out(", stopping slideshow...\n");
    slideshow_running = 0;
}

void slideshow_install_signals()
{
    struct sigaction sa = {};
    sa.sa_handler = slideshow_on_signal;
    // With an empty mask SIGTERM can interrupt the handler for SIGINT and the reverse; both only
    // clear the same flag.
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0; // no restart: the signal ends the display-time sleep
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

// A first picture that fails ends the run, while a later failure is reported and skipped. The list
// is freed on each way out.
void slideshow_run(const char *directory, int seconds)
{
    printf("Starting BMP slideshow from: %s\n", directory);
    printf("Display duration: %d seconds per image\n", seconds);
    printf("Press Ctrl+C to stop\n");

    bmp_list *list = bmp_list_dir(directory);
    if (!list || list->count == 0) {
        printf("No BMP files to display\n");
        // The list may be null or an allocated one with count 0; bmp_list_free takes both.
        bmp_list_free(list);
        return;
    }
    // Installed only after the directory scan, so until then SIGINT and SIGTERM keep the action
    // they had before.
    slideshow_install_signals();
    if (slideshow_goto(list, 0) != 0) {
        printf("Failed to display first image\n");
        bmp_list_free(list);
        return;
    }
    printf("Successfully displayed first image\n");
    int i = 0;
    while (slideshow_running == 1) {
        sleep(static_cast<unsigned>(seconds > 0 ? seconds : 0));
        // A signal cuts the sleep short, so the flag is tested again here; otherwise one more
        // picture would be loaded and shown after the stop request.
        if (slideshow_running == 0)
            break;
        // With a single picture i stays 0 and the same file is opened and drawn again on each
        // round, so a changed file shows up.
        i = (i + 1) % list->count;
        if (slideshow_goto(list, i) != 0)
            printf("Failed to display image %d, skipping...\n", i + 1);
#ifndef BMP_SLIDESHOW_QUIET
        printf("Next image in %d seconds... (Press Ctrl+C to stop)\n", seconds);
#endif
    }
    printf("Slideshow stopped\n");
    bmp_list_free(list);
}

int bmp_slideshow_main(int argc, char **argv)
{
    const char *directory = argc > 1 ? argv[1] : ".";
    // A text that is not a whole number of seconds, or a negative one (which would sleep for
    // ever), gives 0.
    int seconds = 1;
    // Without a second argument the default of 1 second stays. With 0 the pictures follow each
    // other without a pause.
    if (argc > 2 && !m_whole_in(argv[2], 0, INT_MAX, &seconds))
        seconds = 0;

    printf("BMP Slideshow Display\n");
    printf("Directory: %s\n", directory);
    if (tool_display_open() != 0) {
        printf("DRM initialization failed!\n");
        return -1;
    }
    int width = 0, height = 0;
    tool_display_size(&width, &height);
    printf("Screen resolution: %dx%d\n", width, height);
    slideshow_run(directory, seconds);
    tool_display_close();
    printf("Program exited successfully\n");
    // slideshow_run returns no result, so an empty directory or a failed first picture also ends
    // here with 0.
    return 0;
}

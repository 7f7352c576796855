/*
 * Passes the screen size on through the environment and, when a folder is named, saves each shown
 * frame there as a picture plus a log line. Frame numbers and times run over the whole process:
 * frame_count starts at 0 and start_us is taken at program start.
 */
#include "tool_sim.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// The monotonic clock does not jump when the system time is set.
int64_t now_us()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

int frame_count;
const int64_t start_us = now_us();

} // namespace

void tool_sim_screen(int width, int height)
{
    char size[32];
    snprintf(size, sizeof size, "%dx%d", width, height);
    setenv("VR_SCREEN_SIZE", size, 0);
}

void tool_frame_keep(const uint32_t *words, int width, int height, size_t stride)
{
    const char *dir = getenv("VR_TOOL_FRAME_DIR");
    if (!dir || !*dir || !words || width <= 0 || height <= 0)
        return;
    // Taken before any file work, so the time spent saving this frame is not counted in it.
    const int64_t shown = now_us() - start_us;
    // The number is used up even if the file cannot be written, leaving a gap.
    const int number = frame_count++;

    char path[1024];
    if (snprintf(path, sizeof path, "%s/frame_%06d.pam", dir, number) >= static_cast<int>(sizeof path))
        return;
    FILE *f = fopen(path, "wb");
    if (!f)
        return;
    fprintf(f, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n", width, height);
    std::vector<uint8_t> row(static_cast<size_t>(width) * 4);
    for (int y = 0; y < height; y++) {
        const uint32_t *src = words + static_cast<size_t>(y) * stride;
        for (int x = 0; x < width; x++) {
            const uint32_t p = src[x];
            // The word 0x80FF0010 is written as the bytes FF 00 10 80.
            row[x * 4 + 0] = static_cast<uint8_t>(p >> 16);
            row[x * 4 + 1] = static_cast<uint8_t>(p >> 8);
            row[x * 4 + 2] = static_cast<uint8_t>(p);
            row[x * 4 + 3] = static_cast<uint8_t>(p >> 24);
        }
        fwrite(row.data(), 1, row.size(), f);
    }
    fclose(f);

    // listed only once the picture is complete
    if (snprintf(path, sizeof path, "%s/frames.log", dir) >= static_cast<int>(sizeof path))
        return;
    if (FILE *log = fopen(path, "a")) {
        fprintf(log, "%d %lld\n", number, static_cast<long long>(shown));
        fclose(log);
    }
}

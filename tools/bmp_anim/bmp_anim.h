// bmp_anim: plays the 24-bit BMP files of one directory, in name order, as an endless
// animation on the display, one frame every 83 ms.
#pragma once

#include <dirent.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One 1920 x 1080 picture at 3 bytes per pixel: the largest frame the tool decodes.
constexpr size_t ANIM_WORK_AREA_SIZE = 6220800;
extern uint8_t anim_work_area[ANIM_WORK_AREA_SIZE];

// The time each frame stays on the screen.
constexpr unsigned ANIM_FRAME_US = 83000;
// Size of the text a frame's path is joined in.
constexpr size_t ANIM_PATH_SIZE = 64;

// Names of one directory, first-sorted first.
struct anim_name_list {
    std::vector<std::string> names;
};

int bmp_anim_main(int argc, char **argv);

// Lists the directory with the filter of the given number (0, 1, 4: the media library's
// photo, video and picture names; 5: bmp_scan_filter), sorted with alphasort.
// False when the directory is missing, cannot be listed or the filter number is unknown.
bool scan_dir_sorted(const char *directory, int filter, anim_name_list *out);
int bmp_scan_filter(const struct dirent *entry);

// A screen of width x height words holding the picture centred on transparent black,
// empty when the file cannot be used.
std::vector<uint32_t> bmp_anim_load_frame(const char *path, int width, int height);

// Delivers the file's rows in file order, each row's pixels reversed, 3 bytes each, into
// area (area_size bytes); 0, or -1 open, -2/-4 short headers, -3 not a BMP, -5 not 24-bit
// or no row buffer, -6 size not positive or larger than the area, -7 rows cut short.
int bmp_read_rows(const char *path, uint8_t *area, size_t area_size, int *width, int *height);

// Directory listings of the media folders and the 24-bit BMP helpers of the boot logo.
#pragma once

// Result of read_dir_r: the count, four ints for the caller (user[0] is set to 0), then the
// names (256-byte buffers), the name that sorts last in slot 0.
struct dir_name_list {
    int count;
    int user[4];
    char *name[];
};

enum { DIR_KIND_PHOTO = 0, DIR_KIND_VIDEO = 1, DIR_KIND_JPG = 4 };

// Kind 0: "IMG_*.jpg", 1: "VID_*.mp4", 4: "*.jpg" (regular files, case-sensitive).
// Null when the directory is missing or nothing matches.
dir_name_list *read_dir_r(const char *path, int kind);
void read_dir_free(dir_name_list *list);

// Flip a 24-bit uncompressed BMP; 0, or -1 open, -2 short file header, -3 not "BM", -4 short
// info header, -5 not 24-bit uncompressed, -6 destination, -7 memory, -8 size or offset
// beyond the file.
int BMPOverturn_V(const char *src, const char *dst);
int BMPOverturn_H(const char *src, const char *dst);
// pixels: width x height x 3 bytes, top row first; 0 or -1.
int write_bmp24(const unsigned char *pixels, int width, int height, const char *path);

// bmp_slideshow: shows the BMP pictures of one directory on the display, one after the
// other, each for a fixed number of seconds, until SIGINT or SIGTERM.
#pragma once

#include <signal.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>

#include "common/bmp_file.h"

struct drm_bo;

struct bmp_entry {
    char *path; // directory "/" name
    char *name;
    struct stat st;
};

struct bmp_list {
    bmp_entry *entries;
    int count;   // entries filled
    int current; // index of the picture shown last
};

// 1 while the slideshow runs; the signal handler clears it.
extern volatile sig_atomic_t slideshow_running;

int bmp_slideshow_main(int argc, char **argv);
void slideshow_run(const char *directory, int seconds);

bmp_list *bmp_list_dir(const char *directory);
bool is_bmp_name(const char *name);
void bmp_list_free(bmp_list *list);

int slideshow_show(bmp_list *list, int index);
int slideshow_goto(bmp_list *list, int n);
int slideshow_next(bmp_list *list);
int slideshow_prev(bmp_list *list);

// Draws the picture centred on black into the next display buffer and shows it; 0 or -1.
int bmp_load_to_screen(const char *path);
// Clears a screen of width x height words (rows stride words apart) to black and draws the
// picture of the open file centred and unscaled on it; 0, or -1 when its rows cannot be read.
int bmp_draw_centered(FILE *f, const bmp_header &h, uint32_t *screen, int width, int height, size_t stride);

// Header-dump reader: a display buffer of the picture's own size; 0 or -1..-9.
int bmp_read_file(const char *path, drm_bo **buffer, int *width, int *height);
void bmp_buffer_free(drm_bo *buffer);

// First picture file (.bmp, .png, .jpg in any case) of a directory, or null.
const char *find_first_image(const char *directory);

void slideshow_install_signals();
void slideshow_on_signal(int signo);

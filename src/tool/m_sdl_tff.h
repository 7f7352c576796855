// Text rendering with one TrueType font into 3-byte-per-pixel bitmaps (the recording clock).
#pragma once

#include <cstddef>

// Target of RenderUTF8Text: rows without padding, width x height x 3 bytes, caller-owned.
struct rgb_bitmap {
    int width;
    int height;
    unsigned char *pixels;
};

// Opens the shared text font (closing the one it replaces); 0, or -1 when it cannot be opened.
int InitFont(const char *path, int point_size);
// SDL keeps a block for each thread that calls it (its error text) and frees it only when that
// thread asks. A thread that is not SDL's own calls this before it calls SDL: the block is freed
// when the thread ends (the pull threads, the loaders and the recorder end and start again).
void m_sdl_thread_frees_its_data();
// Renders text with the shared font and writes its coverage into pixel byte 2 (ch2), 1 (ch1)
// and 0 (ch0) where the switch is non-zero. capacity: bytes available at bitmap->pixels; a text
// that does not fit leaves the bitmap untouched. 0 or -1.
int RenderUTF8Text(const char *text, int ch2, int ch1, int ch0, int unused, rgb_bitmap *bitmap, size_t capacity);

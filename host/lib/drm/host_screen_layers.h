// Between the host's KMS stand-in and the screen composer.
#pragma once

#include <cstdint>

enum { HOST_PLANE_VIDEO = 0, HOST_PLANE_UI = 1, HOST_PLANE_COUNT = 2 };

struct host_rect {
    int x, y, w, h;
};

// Puts a BGRA picture (src rectangle of a buffer with the given pitch) on a plane, scaled into dst.
void host_screen_show(int plane, const uint8_t *bgra, int pitch, host_rect src, host_rect dst);
void host_screen_hide(int plane);
// Stacking order of a plane; higher is nearer the viewer.
void host_screen_set_zpos(int plane, int64_t zpos);
// Starts the composer (PNG writer and window) once the display is opened.
void host_screen_start();

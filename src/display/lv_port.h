// LVGL display and keypad ports: LVGL draws into one full-screen interface frame, which
// disp_thread puts on the DRM interface plane every 34 ms when it changed; the keypad reads the
// key devices.
#pragma once

#include <cstdint>

#include "lvgl.h"

// A consumer's copy of the interface frame (B, G, R, A; rows of width pixels, unpadded).
struct ui_frame_desc {
    uint8_t *data;  // width x height x 4 bytes, allocated and owned by the consumer
    int size;       // bytes, written by the copy
    int last_count; // frame count of the copy held; start with -1
};

// Sets up the display side and starts disp_thread. Stops the program when there is no display.
int disp_port_init(int rotation);
// Opens the DRM layer at 32 bits per pixel and allocates the interface frame; 0 or -1.
int disp_drm_init();
void disp_flush_cb(lv_disp_drv_t *drv, const lv_area_t *area, lv_color_t *color_p);
void *disp_thread(void *arg);
// Copies the interface frame when a newer one was shown than the record holds; 0, or -1 (no copy).
int disp_frame_copy(ui_frame_desc *desc);
// Same into a plain buffer; the frame count, or -1 when last_count is current.
int disp_frame_copy_to(int last_count, uint8_t *dest);
// While set, the display keeps showing the interface as it was when the freeze began. Any thread.
void set_ui_p_freeze_state(int state);

// Registers the keypad input device; screens bind their groups to indev_keypad.
int indev_port_init(int rotation);
extern lv_indev_t *indev_keypad;

// Rectangle of the rotated blit (its own type: the RGA library's rga_rect has a field more).
struct disp_rga_rect {
    int xoffset, yoffset, width, height, wstride, hstride, format;
};
int rga_rect_init(disp_rga_rect *rect, int x, int y, int width, int height, int wstride, int hstride, int format);

// Host builds: writes the interface's object tree beside the screen picture (no-op on the device).
void disp_port_platform_start();

// DRM display layer: puts the interface plane on the micro-display. Chooses a connector, mode,
// CRTC and primary plane, raises the plane to the top, and shows three dumb buffers in turn.
// The display tools compile this unit too, so it depends on nothing but m_path and m_log.
#pragma once

#include <poll.h>

#include <cstdint>

#include "display/drm_kms.h"

// The preferred display mode is a build setting of each program (the slideshow tool builds
// with 1024x768).
#ifndef DRM_PREFERRED_WIDTH
#define DRM_PREFERRED_WIDTH 1440
#endif
#ifndef DRM_PREFERRED_HEIGHT
#define DRM_PREFERRED_HEIGHT 1080
#endif

constexpr int DRM_BUFFER_COUNT = 3;

struct drm_bo {
    int fd;
    void *map;
    uint32_t size;
    uint32_t pitch;
    uint32_t handle;
    uint32_t fb_id;
};

struct drm_dev {
    int fd;
    int fb_width, fb_height;     // what is shown
    int mode_width, mode_height; // the display mode; the buffers have this size
    int buffer_count;
    int bpp;
    drm_kms_res *resources;
    uint32_t connector_id;
    uint32_t crtc_id;
    uint32_t plane_id;
    drm_bo *buffers[DRM_BUFFER_COUNT];
    int current; // index of the buffer last handed out
    int drm_flip_pending;
    pollfd pfd;
    drm_event_ctx evctx;
};

// The open display, null while closed.
extern drm_dev *g_drm_dev;

int drm_init(int bpp);
// A dumb buffer of width x height at 32 bits per pixel, mapped and added as a framebuffer on the
// device fd; null when any step fails (nothing is left behind).
drm_bo *drm_bo_create(int fd, int width, int height);
// Removes the framebuffer, unmaps and destroys the buffer, frees the record; null is ignored.
void drm_bo_destroy(drm_bo *bo);
int drm_deinit();
void drm_get_screen_size(int *width, int *height);
void drm_get_bpp(int *bpp);
// Advances to the next buffer (the first one handed out after set-up is buffer 1).
drm_bo *drm_next_bo();
void *drm_get_cur_map();
int drm_get_cur_bo(drm_bo *dest, int *width, int *height);
// Shows the buffer on the plane, full fb size; synchronous.
void setdrmdisp(drm_bo *bo);
int drm_handle_events(drm_dev *dev, int timeout_ms);
void drm_flip_handler(int fd, unsigned int sequence, unsigned int tv_sec, unsigned int tv_usec, void *user_data);

// Micro-display brightness applied at the next vertical blank; any thread may request it.
void set_lcd_brightness(int level);
int drm_vblank_apply_brightness(drm_dev *dev);
// The setter that takes the level at the vertical blank (the main program installs it).
void drm_set_brightness_setter(void (*setter)(int level));

// The choice rules, over the device's resources as plain records.
// Preferred connector id from the connector file, -1 when none.
int drm_read_connector_cfg();
// Preferred mode from the mode file; false leaves width and height as they are.
bool drm_read_mode_cfg(int *width, int *height);
// Connected with at least one mode.
bool drm_get_connector(const drm_kms_connector &connector);
const drm_kms_connector *drm_find_best_connector(const drm_kms_res &res, int preferred_id);
// Index of the chosen mode: the first of the preferred size, else 0; -1 without modes.
int drm_find_best_mode(const drm_kms_connector &connector, int preferred_width, int preferred_height);
// The CRTC id, 0 when none can drive the connector.
uint32_t drm_find_best_crtc(const drm_kms_res &res, const drm_kms_connector &connector);
bool drm_plane_is_primary(const drm_kms_plane &plane);
bool drm_plane_is_overlay(const drm_kms_plane &plane);
// The first primary plane that can sit on the CRTC; 0 when none.
uint32_t drm_find_plane(const drm_kms_res &res, uint32_t crtc_id);

struct drm_zpos_choice {
    bool set; // false: leave the plane's stacking order alone
    uint32_t prop_id;
    int64_t value, min, max;
};
// Stacking order for the plane: only with the atomic capability granted and a "ZPOS" property;
// OVERLAY_PLANE_ZPOS when set, else the property's maximum.
drm_zpos_choice drm_choose_zpos(const drm_kms_plane &plane, bool atomic_granted);
// Framebuffer size: kept when already set, else MINIGUI_DRM_FB_MODE, else the smallest best mode
// among the connected connectors (starting from the chosen mode).
void drm_setup_fb_mode(const drm_kms_res &res, int mode_width, int mode_height, int preferred_width,
                       int preferred_height, int *fb_width, int *fb_height);

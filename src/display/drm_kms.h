// The KMS device under the DRM display layer: what the layer asks of the kernel, as plain
// records and calls. drm_kms_device.cpp answers through libdrm; a host build links a back end
// of its own with the same functions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct drm_kms_mode {
    int hdisplay;
    int vdisplay;
};

struct drm_kms_connector {
    uint32_t id;
    bool fetched;   // the device answered for it
    bool connected;
    uint32_t encoder_id; // current encoder, 0 when none
    std::vector<drm_kms_mode> modes;
};

struct drm_kms_encoder {
    uint32_t id;
    uint32_t crtc_id; // current CRTC, 0 when none
    uint32_t possible_crtcs;
};

struct drm_kms_prop {
    uint32_t id;
    std::string name;
    uint64_t value;
    bool range; // min and max are meaningful
    int64_t min;
    int64_t max;
};

struct drm_kms_plane {
    uint32_t id;
    uint32_t possible_crtcs;
    std::vector<drm_kms_prop> props;
};

// Everything the choice of connector, mode, CRTC and plane looks at, in the device's order.
struct drm_kms_res {
    std::vector<drm_kms_connector> connectors;
    std::vector<drm_kms_encoder> encoders;
    std::vector<uint32_t> crtcs;
    std::vector<drm_kms_plane> planes;
};

// Page-flip event handling as libdrm's event context (version 4) carries it.
struct drm_event_ctx {
    int version;
    void (*page_flip_handler)(int fd, unsigned int sequence, unsigned int tv_sec, unsigned int tv_usec, void *user_data);
};

// Opens the display device; descriptor or -1. Prints the fall-back open as the layer requires.
int drm_kms_open();
void drm_kms_close(int fd);
int drm_kms_set_client_cap(int fd, uint64_t cap, uint64_t value);
int drm_kms_get_resources(int fd, drm_kms_res *out);
int drm_kms_set_plane_property(int fd, uint32_t plane_id, uint32_t prop_id, uint64_t value);
// Dumb buffers: create (handle, pitch and size as the kernel reports them), map, unmap, destroy.
int drm_kms_dumb_create(int fd, uint32_t width, uint32_t height, uint32_t bpp, uint32_t *handle, uint32_t *pitch,
                        uint64_t *size);
void *drm_kms_dumb_map(int fd, uint32_t handle, uint64_t size);
void drm_kms_dumb_unmap(void *map, uint64_t size);
int drm_kms_dumb_destroy(int fd, uint32_t handle);
int drm_kms_add_fb(int fd, uint32_t width, uint32_t height, uint32_t fourcc, uint32_t handle, uint32_t pitch,
                   uint32_t *fb_id);
int drm_kms_rm_fb(int fd, uint32_t fb_id);
// Source rectangle in 16.16 fixed point, destination in pixels.
int drm_kms_set_plane(int fd, uint32_t plane_id, uint32_t crtc_id, uint32_t fb_id, int32_t x, int32_t y, uint32_t w,
                      uint32_t h, uint32_t src_x, uint32_t src_y, uint32_t src_w, uint32_t src_h);
// Waits for the next vertical blank (relative, count 1).
int drm_kms_wait_vblank(int fd);
int drm_kms_handle_event(int fd, drm_event_ctx *ctx);

// Client capabilities as the kernel numbers them.
constexpr uint64_t DRM_KMS_CAP_UNIVERSAL_PLANES = 2;
constexpr uint64_t DRM_KMS_CAP_ATOMIC = 3;

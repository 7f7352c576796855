#include "display/drm_display.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tool/m_path.h"
#include "tool/m_log.h"
#include "tool/m_number.h"

// The buffers carry ARGB8888 ("AR24"): bytes B, G, R, A in memory.
#define DRM_FOURCC_AR24 0x34325241u

// Decided per call, so an unset variable costs one look-up per step.
#define DRM_DEBUG(fmt, ...)                                                                        \
    do {                                                                                           \
        if (getenv("MJPG_DRM_DEBUG"))                                                              \
            printf("DRM_DEBUG: %s(%d) " fmt, __func__, __LINE__, ##__VA_ARGS__);                   \
    } while (0)

drm_dev *g_drm_dev = nullptr;

namespace {

// Brightness latch: set from any thread, taken by the display thread at a vertical blank.
std::atomic<int> lcd_bright_pending{0};
std::atomic<int> g_set_lcd_bright_level{0};
std::atomic<void (*)(int)> brightness_setter{nullptr};

void alloc_fb(drm_dev *dev, int count, int bpp)
{
    dev->buffer_count = count;
    dev->bpp = bpp;
}

void free_fb(drm_dev *dev)
{
    dev->buffer_count = 0;
    dev->bpp = 0;
}

void drm_dumb_unmap(drm_bo *bo)
{
    if (bo->map) {
        drm_kms_dumb_unmap(bo->map, bo->size);
        bo->map = nullptr;
    }
}

int drm_dumb_map(drm_bo *bo)
{
    bo->map = drm_kms_dumb_map(bo->fd, bo->handle, bo->size);
    return bo->map ? 0 : -1;
}

} // namespace

void drm_bo_destroy(drm_bo *bo)
{
    if (!bo)
        return;
    if (bo->fb_id)
        drm_kms_rm_fb(bo->fd, bo->fb_id);
    drm_dumb_unmap(bo);
    if (bo->handle)
        drm_kms_dumb_destroy(bo->fd, bo->handle);
    free(bo);
}

drm_bo *drm_bo_create(int fd, int width, int height)
{
    auto *bo = static_cast<drm_bo *>(calloc(1, sizeof(drm_bo)));
    if (!bo) {
        fprintf(stderr, "allocate bo failed\n");
        return nullptr;
    }
    bo->fd = fd;
    uint32_t handle = 0, pitch = 0;
    uint64_t size = 0;
    if (drm_kms_dumb_create(fd, static_cast<uint32_t>(width), static_cast<uint32_t>(height), 32, &handle, &pitch,
                            &size) != 0) {
        fprintf(stderr, "create dumb failed\n");
        drm_bo_destroy(bo);
        return nullptr;
    }
    bo->handle = handle;
    bo->pitch = pitch;
    if (size > UINT32_MAX) {
        fprintf(stderr, "dumb bo too large\n");
        drm_bo_destroy(bo);
        return nullptr;
    }
    bo->size = static_cast<uint32_t>(size);
    DRM_DEBUG("size = %u, pitch = %u\n", bo->size, bo->pitch);
    if (drm_dumb_map(bo) != 0) {
        fprintf(stderr, "map bo failed\n");
        drm_bo_destroy(bo);
        return nullptr;
    }
    if (drm_kms_add_fb(fd, static_cast<uint32_t>(width), static_cast<uint32_t>(height), DRM_FOURCC_AR24, handle,
                       pitch, &bo->fb_id) != 0) {
        fprintf(stderr, "add fb failed\n");
        bo->fb_id = 0;
        drm_bo_destroy(bo);
        return nullptr;
    }
    return bo;
}

namespace {

int drm_set_plane_zpos(drm_dev *dev, const drm_kms_plane *plane)
{
    if (!plane || plane->id == 0)
        return 0;
    bool atomic = drm_kms_set_client_cap(dev->fd, DRM_KMS_CAP_ATOMIC, 1) == 0;
    drm_zpos_choice z = drm_choose_zpos(*plane, atomic);
    if (!z.set)
        return 0;
    M_LOGD("set plane zpos = %" PRId64 " (%" PRId64 "~%" PRId64 ")", z.value, z.min, z.max);
    return drm_kms_set_plane_property(dev->fd, plane->id, z.prop_id, static_cast<uint64_t>(z.value));
}

void drm_cleanup(drm_dev *dev)
{
    for (auto &bo : dev->buffers) {
        drm_bo_destroy(bo);
        bo = nullptr;
    }
    delete dev->resources;
    dev->resources = nullptr;
    dev->connector_id = dev->crtc_id = dev->plane_id = 0;
    dev->mode_width = dev->mode_height = 0;
}

int drm_setup(drm_dev *dev)
{
    dev->resources = new drm_kms_res;
    const drm_kms_res &res = *dev->resources;
    const drm_kms_connector *conn = nullptr;
    const drm_kms_plane *plane = nullptr;
    int mode = -1;
    int pref_w = DRM_PREFERRED_WIDTH, pref_h = DRM_PREFERRED_HEIGHT;
    uint32_t crtc = 0, plane_id = 0;

    if (drm_kms_get_resources(dev->fd, dev->resources) != 0) {
        fprintf(stderr, "drm get resource failed\n");
        goto fail;
    }
    conn = drm_find_best_connector(res, drm_read_connector_cfg());
    if (!conn) {
        fprintf(stderr, "drm find connector failed\n");
        goto fail;
    }
    drm_read_mode_cfg(&pref_w, &pref_h);
    mode = drm_find_best_mode(*conn, pref_w, pref_h);
    if (mode < 0) {
        fprintf(stderr, "drm find mode failed\n");
        goto fail;
    }
    crtc = drm_find_best_crtc(res, *conn);
    if (!crtc) {
        fprintf(stderr, "drm find crtc failed\n");
        goto fail;
    }
    plane_id = drm_find_plane(res, crtc);
    if (!plane_id) {
        fprintf(stderr, "drm find plane failed\n");
        goto fail;
    }
    for (const auto &p : res.planes)
        if (p.id == plane_id)
            plane = &p;
    drm_set_plane_zpos(dev, plane);

    dev->mode_width = conn->modes[static_cast<size_t>(mode)].hdisplay;
    dev->mode_height = conn->modes[static_cast<size_t>(mode)].vdisplay;
    for (int i = 0; i < DRM_BUFFER_COUNT; i++) {
        dev->buffers[i] = drm_bo_create(dev->fd, dev->mode_width, dev->mode_height);
        if (!dev->buffers[i]) {
            fprintf(stderr, "create dumb bo %d failed\n", i);
            goto fail;
        }
        DRM_DEBUG("ptr = %p\n", dev->buffers[i]->map);
    }
    dev->current = 0;
    dev->connector_id = conn->id;
    dev->crtc_id = crtc;
    dev->plane_id = plane_id;
    drm_setup_fb_mode(res, dev->mode_width, dev->mode_height, pref_w, pref_h, &dev->fb_width, &dev->fb_height);
    return 0;

fail:
    drm_cleanup(dev);
    return -1;
}

bool parse_size(const char *text, int *width, int *height)
{
    // "WIDTHxHEIGHT", each whole and positive.
    const char *x = text ? strchr(text, 'x') : nullptr;
    int w = 0, h = 0;
    if (!x || !m_whole_in(std::string_view(text, static_cast<size_t>(x - text)), 1, INT_MAX, &w) ||
        !m_whole_in(x + 1, 1, INT_MAX, &h))
        return false;
    *width = w;
    *height = h;
    return true;
}

// First bytes of a small settings file, NUL-terminated; false when missing or empty.
bool read_cfg_file(const char *env_name, const char *default_path, char *out, size_t out_size)
{
    const char *env = getenv(env_name);
    std::string path = env ? std::string(env) : m_path(default_path);
    FILE *f = m_path_fopen(path, "r");
    if (!f)
        return false;
    size_t n = fread(out, 1, out_size - 1, f);
    fclose(f);
    out[n] = '\0';
    return n > 0;
}

} // namespace

int drm_read_connector_cfg()
{
    char text[32];
    if (!read_cfg_file("DRM_CONNECTOR_CFG_PATH", "/tmp/drm_connector.cfg", text, sizeof(text)))
        return -1;
    // The leading decimal number: with DRM_CONNECTOR_CFG_PATH set, the same file gives the mode
    // ("1024x768" names connector 1024).
    int id;
    if (!m_whole_in(std::string_view(text, strspn(text, "0123456789")), 0, INT32_MAX, &id))
        return -1;
    DRM_DEBUG("preferred connector %d\n", id);
    return id;
}

bool drm_read_mode_cfg(int *width, int *height)
{
    char text[32];
    if (!read_cfg_file("DRM_CONNECTOR_CFG_PATH", "/tmp/drm_mode.cfg", text, sizeof(text)))
        return false;
    if (!parse_size(text, width, height))
        return false;
    DRM_DEBUG("preferred mode %dx%d\n", *width, *height);
    return true;
}

bool drm_get_connector(const drm_kms_connector &c)
{
    if (!c.fetched)
        return false;
    DRM_DEBUG("Connector id: %u, %sconnected, modes: %d\n", c.id, c.connected ? "" : "dis",
              static_cast<int>(c.modes.size()));
    return c.connected && !c.modes.empty();
}

const drm_kms_connector *drm_find_best_connector(const drm_kms_res &res, int preferred_id)
{
    if (preferred_id >= 0)
        for (const auto &c : res.connectors)
            if (c.id == static_cast<uint32_t>(preferred_id) && drm_get_connector(c))
                return &c;
    for (const auto &c : res.connectors)
        if (drm_get_connector(c))
            return &c;
    return nullptr;
}

int drm_find_best_mode(const drm_kms_connector &c, int preferred_width, int preferred_height)
{
    if (c.modes.empty())
        return -1;
    for (size_t i = 0; i < c.modes.size(); i++)
        if (c.modes[i].hdisplay == preferred_width && c.modes[i].vdisplay == preferred_height)
            return static_cast<int>(i);
    return 0;
}

uint32_t drm_find_best_crtc(const drm_kms_res &res, const drm_kms_connector &c)
{
    auto crtc_exists = [&](uint32_t id) {
        for (uint32_t x : res.crtcs)
            if (x == id)
                return true;
        return false;
    };
    for (const auto &e : res.encoders)
        if (c.encoder_id && e.id == c.encoder_id && e.crtc_id && crtc_exists(e.crtc_id))
            return e.crtc_id;
    uint32_t mask = 0;
    for (const auto &e : res.encoders)
        mask |= e.possible_crtcs;
    if (!mask)
        return 0;
    size_t index = static_cast<size_t>(__builtin_ctz(mask));
    return index < res.crtcs.size() ? res.crtcs[index] : 0;
}

static const drm_kms_prop *find_prop(const drm_kms_plane &plane, const char *name)
{
    for (const auto &p : plane.props)
        if (p.name == name)
            return &p;
    return nullptr;
}

bool drm_plane_is_primary(const drm_kms_plane &plane)
{
    const drm_kms_prop *type = find_prop(plane, "type");
    return type && type->value == 1;
}

bool drm_plane_is_overlay(const drm_kms_plane &plane)
{
    const drm_kms_prop *type = find_prop(plane, "type");
    return type && type->value == 0;
}

uint32_t drm_find_plane(const drm_kms_res &res, uint32_t crtc_id)
{
    size_t index = res.crtcs.size();
    for (size_t i = 0; i < res.crtcs.size(); i++)
        if (res.crtcs[i] == crtc_id)
            index = i;
    if (index >= res.crtcs.size() || index >= 32)
        return 0;
    for (const auto &p : res.planes) {
        bool fits = p.possible_crtcs & (1u << index);
        DRM_DEBUG("plane %u: possible crtcs 0x%x\n", p.id, p.possible_crtcs);
        if (drm_plane_is_primary(p) && fits)
            return p.id;
    }
    return 0;
}

drm_zpos_choice drm_choose_zpos(const drm_kms_plane &plane, bool atomic_granted)
{
    drm_zpos_choice z{};
    if (!atomic_granted)
        return z;
    const drm_kms_prop *prop = find_prop(plane, "ZPOS");
    if (!prop)
        return z;
    z.set = true;
    z.prop_id = prop->id;
    z.min = prop->min;
    z.max = prop->max;
    const char *env = getenv("OVERLAY_PLANE_ZPOS");
    z.value = env ? strtoll(env, nullptr, 10) : prop->max;
    return z;
}

void drm_setup_fb_mode(const drm_kms_res &res, int mode_width, int mode_height, int preferred_width,
                       int preferred_height, int *fb_width, int *fb_height)
{
    if (*fb_width && *fb_height)
        return;
    int w = 0, h = 0;
    if (parse_size(getenv("MINIGUI_DRM_FB_MODE"), &w, &h)) {
        // The buffers have the mode's size; a larger picture would be read past their end.
        *fb_width = std::min(w, mode_width);
        *fb_height = std::min(h, mode_height);
        return;
    }
    *fb_width = mode_width;
    *fb_height = mode_height;
    for (const auto &c : res.connectors) {
        if (!drm_get_connector(c))
            continue;
        const drm_kms_mode &m = c.modes[static_cast<size_t>(drm_find_best_mode(c, preferred_width, preferred_height))];
        if (m.hdisplay < *fb_width || m.vdisplay < *fb_height) {
            *fb_width = m.hdisplay;
            *fb_height = m.vdisplay;
        }
    }
    // The buffers have the chosen mode's size: a taller or wider picture would read past them.
    *fb_width = std::min(*fb_width, mode_width);
    *fb_height = std::min(*fb_height, mode_height);
    DRM_DEBUG("fb mode %dx%d\n", *fb_width, *fb_height);
}

int drm_init(int bpp)
{
    auto *dev = static_cast<drm_dev *>(calloc(1, sizeof(drm_dev)));
    if (!dev) {
        fprintf(stderr, "allocate device failed\n");
        return -1;
    }
    dev->fd = drm_kms_open();
    if (dev->fd < 0) {
        fprintf(stderr, "drm open failed\n");
        free(dev);
        return -1;
    }
    fcntl(dev->fd, F_SETFD, FD_CLOEXEC);
    drm_kms_set_client_cap(dev->fd, DRM_KMS_CAP_UNIVERSAL_PLANES, 1);
    alloc_fb(dev, DRM_BUFFER_COUNT, bpp);
    if (drm_setup(dev) != 0) {
        fprintf(stderr, "drm setup failed\n");
        drm_kms_close(dev->fd);
        free(dev);
        g_drm_dev = nullptr;
        return -1;
    }
    dev->pfd.fd = dev->fd;
    dev->pfd.events = POLLIN;
    dev->evctx.version = 4;
    dev->evctx.page_flip_handler = drm_flip_handler;
    g_drm_dev = dev;
    return 0;
}

int drm_deinit()
{
    drm_dev *dev = g_drm_dev;
    if (!dev)
        return 0;
    g_drm_dev = nullptr;
    drm_cleanup(dev);
    free_fb(dev);
    drm_kms_close(dev->fd);
    free(dev);
    return 0;
}

void drm_get_screen_size(int *width, int *height)
{
    *width = g_drm_dev ? g_drm_dev->fb_width : 0;
    *height = g_drm_dev ? g_drm_dev->fb_height : 0;
}

void drm_get_bpp(int *bpp)
{
    *bpp = g_drm_dev ? g_drm_dev->bpp : 0;
}

drm_bo *drm_next_bo()
{
    drm_dev *dev = g_drm_dev;
    if (!dev)
        return nullptr;
    dev->current = (dev->current + 1) % DRM_BUFFER_COUNT;
    return dev->buffers[dev->current];
}

void *drm_get_cur_map()
{
    drm_dev *dev = g_drm_dev;
    if (!dev || !dev->buffers[dev->current])
        return nullptr;
    return dev->buffers[dev->current]->map;
}

int drm_get_cur_bo(drm_bo *dest, int *width, int *height)
{
    drm_dev *dev = g_drm_dev;
    if (!dev)
        return 0;
    if (dev->buffers[dev->current])
        *dest = *dev->buffers[dev->current];
    *width = dev->fb_width;
    *height = dev->fb_height;
    return 0;
}

void setdrmdisp(drm_bo *bo)
{
    drm_dev *dev = g_drm_dev;
    if (!dev || !bo)
        return;
    uint32_t w = static_cast<uint32_t>(dev->fb_width), h = static_cast<uint32_t>(dev->fb_height);
    if (drm_kms_set_plane(dev->fd, dev->plane_id, dev->crtc_id, bo->fb_id, 0, 0, w, h, 0, 0, w << 16, h << 16) != 0) {
        fprintf(stderr, "drm set plane failed\n");
        return;
    }
    if (lcd_bright_pending)
        drm_vblank_apply_brightness(dev);
}

int drm_handle_events(drm_dev *dev, int timeout_ms)
{
    int ret = 0;
    while (dev->drm_flip_pending) {
        dev->pfd.revents = 0;
        ret = poll(&dev->pfd, 1, timeout_ms);
        if (ret <= 0)
            break;
        ret = drm_kms_handle_event(dev->fd, &dev->evctx);
        if (ret != 0)
            break;
    }
    return ret;
}

void drm_flip_handler(int, unsigned int sequence, unsigned int, unsigned int, void *user_data)
{
    DRM_DEBUG("page flip %u\n", sequence);
    if (user_data)
        *static_cast<int *>(user_data) = 0;
}

void set_lcd_brightness(int level)
{
    g_set_lcd_bright_level = level;
    lcd_bright_pending = 1;
    printf("%s:g_set_lcd_bright_level %d\n", __func__, level);
}

void drm_set_brightness_setter(void (*setter)(int level))
{
    brightness_setter = setter;
}

int drm_vblank_apply_brightness(drm_dev *dev)
{
    int ret = drm_kms_wait_vblank(dev->fd);
    if (ret != 0) {
        printf("drmWaitVBlank (relative) failed ret: %i\n", ret);
        return ret;
    }
    lcd_bright_pending = 0;
    if (auto setter = brightness_setter.load())
        setter(g_set_lcd_bright_level);
    return 0;
}

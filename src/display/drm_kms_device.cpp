// The KMS device through libdrm.
#include "display/drm_kms.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <xf86drm.h>
#include <xf86drmMode.h>

#include <cstdio>
#include <cstring>

#include "tool/m_path.h"

// The caller owns the descriptor and gives it back through drm_kms_close; -1 means neither way of
// opening worked.
int drm_kms_open()
{
    const std::string card = m_path("/dev/dri/card0");
    int fd = -1;
    // Under a mapped root only the mapped node may be opened; libdrm's own search would reach
    // the machine's /dev.
    if (card == "/dev/dri/card0")
        fd = drmOpen(nullptr, nullptr);
    // Reached on two paths: under a mapped root, where fd is still -1, and after a failed drmOpen,
    // whose negative code gives way to the result of open().
    if (fd < 0) {
        fd = open(card.c_str(), O_RDWR);
        fprintf(stderr, "open --> /dev/dri/card0\n");
    }
    return fd;
}

void drm_kms_close(int fd)
{
    if (fd >= 0)
        drmClose(fd);
}

// Belongs before drm_kms_get_resources: until the universal planes capability is granted, the
// kernel lists overlay planes only, and no primary plane would turn up in the records.
int drm_kms_set_client_cap(int fd, uint64_t cap, uint64_t value)
{
    return drmSetClientCap(fd, cap, value);
}

// Takes two queries, since the plane's own list holds just ids and current values, while name,
// flags and limits come from each property's record.
static void read_props(int fd, uint32_t plane_id, drm_kms_plane *out)
{
    drmModeObjectPropertiesPtr props = drmModeObjectGetProperties(fd, plane_id, DRM_MODE_OBJECT_PLANE);
    if (!props)
        return;
    for (uint32_t i = 0; i < props->count_props; i++) {
        drmModePropertyPtr p = drmModeGetProperty(fd, props->props[i]);
        if (!p)
            continue;
        // props and prop_values run in parallel, so index i pairs a property with this plane's
        // value. The name is copied, so it outlives the free below.
        drm_kms_prop prop{p->prop_id, p->name, props->prop_values[i], false, 0, 0};
        if ((p->flags & DRM_MODE_PROP_RANGE) && p->count_values >= 2) {
            prop.range = true;
            prop.min = static_cast<int64_t>(p->values[0]);
            prop.max = static_cast<int64_t>(p->values[1]);
        } else if ((p->flags & DRM_MODE_PROP_SIGNED_RANGE) && p->count_values >= 2) {
            prop.range = true;
            // Signed limits arrive as unsigned 64-bit words in two's complement; the cast restores
            // them, so 0xFFFFFFFFFFFFFFFF becomes -1.
            prop.min = static_cast<int64_t>(p->values[0]);
            prop.max = static_cast<int64_t>(p->values[1]);
        }
        out->props.push_back(prop);
        drmModeFreeProperty(p);
    }
    drmModeFreeObjectProperties(props);
}

// Appends to out without clearing it, so pass an empty record. The libdrm objects are freed here;
// the records keep copies.
int drm_kms_get_resources(int fd, drm_kms_res *out)
{
    drmModeResPtr res = drmModeGetResources(fd);
    if (!res)
        return -1;
    for (int i = 0; i < res->count_connectors; i++) {
        // A connector that gives no answer is still listed, with fetched false and no modes,
        // whereas an encoder that gives none is left out.
        drm_kms_connector c{res->connectors[i], false, false, 0, {}};
        if (drmModeConnectorPtr conn = drmModeGetConnector(fd, res->connectors[i])) {
            c.fetched = true;
            c.connected = conn->connection == DRM_MODE_CONNECTED;
            c.encoder_id = conn->encoder_id;
            for (int m = 0; m < conn->count_modes; m++)
                c.modes.push_back({conn->modes[m].hdisplay, conn->modes[m].vdisplay});
            drmModeFreeConnector(conn);
        }
        out->connectors.push_back(std::move(c));
    }
    for (int i = 0; i < res->count_encoders; i++) {
        if (drmModeEncoderPtr enc = drmModeGetEncoder(fd, res->encoders[i])) {
            out->encoders.push_back({enc->encoder_id, enc->crtc_id, enc->possible_crtcs});
            drmModeFreeEncoder(enc);
        }
    }
    // The order must stay the device's: bit i of a possible_crtcs mask means the i-th CRTC, so
    // mask 0x2 stands for crtcs[1].
    for (int i = 0; i < res->count_crtcs; i++)
        out->crtcs.push_back(res->crtcs[i]);
    drmModeFreeResources(res);

    drmModePlaneResPtr planes = drmModeGetPlaneResources(fd);
    // Without a plane list the call still succeeds and leaves planes empty.
    if (planes) {
        for (uint32_t i = 0; i < planes->count_planes; i++) {
            drmModePlanePtr p = drmModeGetPlane(fd, planes->planes[i]);
            if (!p)
                continue;
            drm_kms_plane plane{p->plane_id, p->possible_crtcs, {}};
            read_props(fd, p->plane_id, &plane);
            out->planes.push_back(std::move(plane));
            drmModeFreePlane(p);
        }
        drmModeFreePlaneResources(planes);
    }
    return 0;
}

int drm_kms_set_plane_property(int fd, uint32_t plane_id, uint32_t prop_id, uint64_t value)
{
    return drmModeObjectSetProperty(fd, plane_id, DRM_MODE_OBJECT_PLANE, prop_id, value);
}

int drm_kms_dumb_create(int fd, uint32_t width, uint32_t height, uint32_t bpp, uint32_t *handle, uint32_t *pitch,
                        uint64_t *size)
{
    drm_mode_create_dumb req;
    memset(&req, 0, sizeof(req));
    req.width = width;
    req.height = height;
    req.bpp = bpp;
    if (drmIoctl(fd, DRM_IOCTL_MODE_CREATE_DUMB, &req) != 0)
        return -1;
    *handle = req.handle;
    *pitch = req.pitch;
    *size = req.size;
    return 0;
}

// The ioctl maps nothing itself; it returns an offset that mmap on the same descriptor turns into
// the buffer's memory. MAP_FAILED becomes null, so callers need one test.
void *drm_kms_dumb_map(int fd, uint32_t handle, uint64_t size)
{
    drm_mode_map_dumb req;
    memset(&req, 0, sizeof(req));
    req.handle = handle;
    if (drmIoctl(fd, DRM_IOCTL_MODE_MAP_DUMB, &req) != 0)
        return nullptr;
    void *map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, static_cast<off_t>(req.offset));
    return map == MAP_FAILED ? nullptr : map;
}

void drm_kms_dumb_unmap(void *map, uint64_t size)
{
    munmap(map, size);
}

int drm_kms_dumb_destroy(int fd, uint32_t handle)
{
    drm_mode_destroy_dumb req;
    memset(&req, 0, sizeof(req));
    req.handle = handle;
    return drmIoctl(fd, DRM_IOCTL_MODE_DESTROY_DUMB, &req);
}

int drm_kms_add_fb(int fd, uint32_t width, uint32_t height, uint32_t fourcc, uint32_t handle, uint32_t pitch,
                   uint32_t *fb_id)
{
    // The pixels lie in a single plane starting at offset 0, so the other three slots stay zero.
    uint32_t handles[4] = {handle, 0, 0, 0};
    uint32_t pitches[4] = {pitch, 0, 0, 0};
    uint32_t offsets[4] = {0, 0, 0, 0};
    return drmModeAddFB2(fd, width, height, fourcc, handles, pitches, offsets, fb_id, 0);
}

int drm_kms_rm_fb(int fd, uint32_t fb_id)
{
    return drmModeRmFB(fd, fb_id);
}

int drm_kms_set_plane(int fd, uint32_t plane_id, uint32_t crtc_id, uint32_t fb_id, int32_t x, int32_t y, uint32_t w,
                      uint32_t h, uint32_t src_x, uint32_t src_y, uint32_t src_w, uint32_t src_h)
{
    return drmModeSetPlane(fd, plane_id, crtc_id, fb_id, 0, x, y, w, h, src_x, src_y, src_w, src_h);
}

int drm_kms_wait_vblank(int fd)
{
    drmVBlank vbl;
    memset(&vbl, 0, sizeof(vbl));
    // Relative with sequence 1 means one blank after the current count; with no event flag, the
    // call blocks until then.
    vbl.request.type = DRM_VBLANK_RELATIVE;
    vbl.request.sequence = 1;
    return drmWaitVBlank(fd, &vbl);
}

int drm_kms_handle_event(int fd, drm_event_ctx *ctx)
{
    drmEventContext ev;
    // Zeroing leaves the other handlers null, so libdrm skips them and delivers page flips to
    // page_flip_handler even at version 4.
    memset(&ev, 0, sizeof(ev));
    ev.version = ctx->version;
    ev.page_flip_handler = ctx->page_flip_handler;
    return drmHandleEvent(fd, &ev);
}

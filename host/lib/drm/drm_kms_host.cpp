// The KMS device of the host: one connected display, a CRTC with a primary (interface) plane
// and an overlay (video) plane, dumb buffers in memory. What a plane shows goes to the screen
// composer.
#include "display/drm_kms.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "drm/host_screen.h"
#include "drm/host_screen_layers.h"

namespace {

// Answers the KMS calls from tables in memory instead of a graphics driver. A caller creates a
// dumb buffer, draws through its mapped pointer, wraps it in a framebuffer and sets that on a
// plane. Only that last step copies the pixels to the composer, so later drawing shows after
// another drm_kms_set_plane. The tables belong to the process, not to a descriptor, and outlive
// drm_kms_close. One lock guards them; it is held while the host_screen calls take the composer's
// own lock, so keep that order.
constexpr uint32_t kConnector = 31, kEncoder = 30, kCrtc = 29;
constexpr uint32_t kVideoPlane = 40, kUiPlane = 41;
// Indexed by plane: the video plane has properties 100 and 101, the interface plane 102 and 103.
constexpr uint32_t kTypeProp[] = {100, 102}, kZposProp[] = {101, 103};

struct Dumb {
    uint8_t *mem;
    uint32_t width, height, pitch;
    uint64_t size;
};

// Refers to its dumb buffer by handle and owns no memory. Remove it before destroying the buffer:
// drm_kms_set_plane looks the handle up with at(), which throws if it is gone.
struct Fb {
    uint32_t handle;
    uint32_t width, height;
};

struct Kms {
    std::mutex lock;
    std::map<uint32_t, Dumb> dumbs;
    std::map<uint32_t, Fb> fbs;
    // Counted up from above 0, because framebuffer 0 means an empty plane in plane_fb and switches
    // a plane off in drm_kms_set_plane.
    uint32_t next_handle = 1, next_fb = 70;
    uint32_t plane_fb[HOST_PLANE_COUNT] = {0, 0};
    int64_t zpos[HOST_PLANE_COUNT] = {0, 0};
};

Kms &kms()
{
    static Kms *k = new Kms; // used by the display thread until the process ends
    return *k;
}

int plane_index(uint32_t plane_id)
{
    return plane_id == kVideoPlane ? HOST_PLANE_VIDEO : plane_id == kUiPlane ? HOST_PLANE_UI : -1;
}

} // namespace

int drm_kms_open()
{
    // Starts the composer on the first call only; a later open just gets another descriptor.
    host_screen_start();
    // A descriptor that is never readable: nothing on the host sends DRM events.
    return eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

void drm_kms_close(int fd)
{
    if (fd >= 0)
        close(fd);
}

int drm_kms_set_client_cap(int, uint64_t cap, uint64_t)
{
    return cap == DRM_KMS_CAP_UNIVERSAL_PLANES || cap == DRM_KMS_CAP_ATOMIC ? 0 : -1;
}

int drm_kms_get_resources(int, drm_kms_res *out)
{
    int w = 0, h = 0;
    host_screen_size(&w, &h);
    out->connectors = {{kConnector, true, true, kEncoder, {{w, h}}}};
    out->encoders = {{kEncoder, kCrtc, 1}};
    out->crtcs = {kCrtc};
    Kms &k = kms();
    std::lock_guard<std::mutex> g(k.lock);
    // The loop below appends, so a reused struct would otherwise list the planes twice.
    out->planes.clear();
    const uint32_t ids[] = {kVideoPlane, kUiPlane};
    for (int i = 0; i < HOST_PLANE_COUNT; i++) {
        drm_kms_plane p{ids[i], 1, {}};
        // DRM's plane types: 1 is primary, 0 is overlay.
        p.props.push_back({kTypeProp[i], "type", i == HOST_PLANE_UI ? 1u : 0u, false, 0, 0});
        p.props.push_back({kZposProp[i], "ZPOS", static_cast<uint64_t>(k.zpos[i]), true, 0, 1});
        out->planes.push_back(p);
    }
    return 0;
}

int drm_kms_set_plane_property(int, uint32_t plane_id, uint32_t prop_id, uint64_t value)
{
    int i = plane_index(plane_id);
    // The index is tested first because it selects the property id. The type property is refused
    // here; ZPOS takes 0 or 1.
    if (i < 0 || prop_id != kZposProp[i] || value > 1)
        return -1;
    Kms &k = kms();
    std::lock_guard<std::mutex> g(k.lock);
    k.zpos[i] = static_cast<int64_t>(value);
    host_screen_set_zpos(i, k.zpos[i]);
    return 0;
}

int drm_kms_dumb_create(int, uint32_t width, uint32_t height, uint32_t bpp, uint32_t *handle, uint32_t *pitch,
                        uint64_t *size)
{
    if (!width || !height || width > 8192 || height > 8192 || bpp != 32)
        return -1;
    Dumb d{};
    d.width = width;
    d.height = height;
    // Rounded up to a multiple of 64 bytes: width 1000 gives 4000, then 4032; width 1440 gives
    // 5760, already a multiple.
    d.pitch = (width * 4 + 63) & ~63u; // rows aligned as display controllers want them
    d.size = static_cast<uint64_t>(d.pitch) * height;
    d.mem = static_cast<uint8_t *>(calloc(1, d.size));
    if (!d.mem)
        return -1;
    Kms &k = kms();
    std::lock_guard<std::mutex> g(k.lock);
    *handle = k.next_handle++;
    *pitch = d.pitch;
    *size = d.size;
    k.dumbs[*handle] = d;
    return 0;
}

// The pointer stays valid until the buffer is destroyed; an unknown handle gives null.
void *drm_kms_dumb_map(int, uint32_t handle, uint64_t)
{
    Kms &k = kms();
    std::lock_guard<std::mutex> g(k.lock);
    auto it = k.dumbs.find(handle);
    return it == k.dumbs.end() ? nullptr : it->second.mem;
}

void drm_kms_dumb_unmap(void *, uint64_t)
{
    // The memory belongs to the dumb buffer; it goes with drm_kms_dumb_destroy.
}

int drm_kms_dumb_destroy(int, uint32_t handle)
{
    Kms &k = kms();
    std::lock_guard<std::mutex> g(k.lock);
    auto it = k.dumbs.find(handle);
    if (it == k.dumbs.end())
        return -1;
    free(it->second.mem);
    k.dumbs.erase(it);
    return 0;
}

int drm_kms_add_fb(int, uint32_t width, uint32_t height, uint32_t fourcc, uint32_t handle, uint32_t pitch,
                   uint32_t *fb_id)
{
    Kms &k = kms();
    std::lock_guard<std::mutex> g(k.lock);
    auto it = k.dumbs.find(handle);
    // The framebuffer must fit its buffer and use the very pitch drm_kms_dumb_create returned,
    // since the later copy steps by the buffer's pitch.
    if (fourcc != 0x34325241u || it == k.dumbs.end() || pitch != it->second.pitch || width > it->second.width ||
        height > it->second.height)
        return -1;
    *fb_id = k.next_fb++;
    k.fbs[*fb_id] = {handle, width, height};
    return 0;
}

int drm_kms_rm_fb(int, uint32_t fb_id)
{
    Kms &k = kms();
    std::lock_guard<std::mutex> g(k.lock);
    if (!k.fbs.erase(fb_id))
        return -1;
    for (int i = 0; i < HOST_PLANE_COUNT; i++)
        if (k.plane_fb[i] == fb_id) {
            k.plane_fb[i] = 0;
            host_screen_hide(i); // a removed framebuffer leaves its plane
        }
    return 0;
}

int drm_kms_set_plane(int, uint32_t plane_id, uint32_t crtc_id, uint32_t fb_id, int32_t x, int32_t y, uint32_t w,
                      uint32_t h, uint32_t src_x, uint32_t src_y, uint32_t src_w, uint32_t src_h)
{
    int i = plane_index(plane_id);
    if (i < 0 || crtc_id != kCrtc)
        return -1;
    Kms &k = kms();
    std::lock_guard<std::mutex> g(k.lock);
    if (!fb_id) {
        k.plane_fb[i] = 0;
        host_screen_hide(i);
        return 0;
    }
    auto f = k.fbs.find(fb_id);
    if (f == k.fbs.end())
        return -1;
    const Dumb &d = k.dumbs.at(f->second.handle);
    // Source values are 16.16 fixed point: 94371840 >> 16 is 1440. Fractions are dropped.
    host_rect src{static_cast<int>(src_x >> 16), static_cast<int>(src_y >> 16), static_cast<int>(src_w >> 16),
                  static_cast<int>(src_h >> 16)};
    // As the kernel does: the source must lie inside the framebuffer.
    if (src.w <= 0 || src.h <= 0 || static_cast<uint32_t>(src.x + src.w) > f->second.width ||
        static_cast<uint32_t>(src.y + src.h) > f->second.height || w == 0 || h == 0)
        return -1;
    // Reached only after the checks, so a refused call leaves the plane showing what it did.
    k.plane_fb[i] = fb_id;
    host_screen_show(i, d.mem, static_cast<int>(d.pitch), src, {x, y, static_cast<int>(w), static_cast<int>(h)});
    return 0;
}

int drm_kms_wait_vblank(int)
{
    // A plain sleep, not tied to the composer; it holds a looping caller to about 62 passes a
    // second.
    usleep(16000); // one refresh at 60 Hz
    return 0;
}

int drm_kms_handle_event(int, drm_event_ctx *)
{
    return -1; // no events are ever pending on the host
}

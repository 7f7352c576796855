#include "display/dma_buf.h"

#include <dlfcn.h>
#include <drm.h>
#include <fcntl.h>
#include <linux/dma-buf.h>
#include <linux/dma-heap.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tool/m_path.h"

namespace {

constexpr const char *kCard = "/dev/dri/card0";

// Physical address query of the Rockchip DRM driver (driver request 0x04).
struct rockchip_gem_phys {
    uint32_t handle;
    uint32_t phy_addr;
};
#define DRM_IOCTL_ROCKCHIP_GEM_GET_PHYS DRM_IOWR(DRM_COMMAND_BASE + 0x04, struct rockchip_gem_phys)

using drm_ioctl_t = int (*)(int fd, unsigned long request, void *arg);

// Written only at load and at exit.
int drm_fd = -1;
void *drm_lib = nullptr;
drm_ioctl_t drm_ioctl_fn = nullptr;

__attribute__((constructor)) void dma_buf_at_load()
{
    if (dma_buf_load_allowed())
        load_drm();
}

__attribute__((destructor)) void dma_buf_at_exit()
{
    unload_drm();
}

} // namespace

int drm_card_open()
{
    int fd = m_path_open_device(m_path(kCard), O_RDWR);
    if (fd < 0) {
        printf("failed to open %s\n", kCard);
        return -1;
    }
    printf("%s----drm_fd:%d\n", __func__, fd);
    return fd;
}

void drm_card_close(int fd)
{
    if (fd > 0)
        close(fd);
}

int load_drm()
{
    if (drm_ioctl_fn)
        return 0;
    drm_fd = drm_card_open();
    if (drm_fd < 0)
        return -1;
    printf("-----load_drm--------\n");
    drm_lib = dlopen("libdrm.so", RTLD_LAZY);
    if (!drm_lib)
        drm_lib = dlopen("libdrm.so.2", RTLD_LAZY); // run-time systems ship only the versioned name
    if (!drm_lib) {
        printf("[RKNN] Can not find libdrm.so\n");
    } else {
        drm_ioctl_fn = reinterpret_cast<drm_ioctl_t>(dlsym(drm_lib, "drmIoctl"));
        if (drm_ioctl_fn)
            return 0;
        dlclose(drm_lib);
        drm_lib = nullptr;
    }
    drm_card_close(drm_fd);
    drm_fd = -1;
    return -1;
}

void unload_drm()
{
    drm_ioctl_fn = nullptr;
    if (drm_lib) {
        dlclose(drm_lib);
        drm_lib = nullptr;
    }
    drm_card_close(drm_fd);
    drm_fd = -1;
}

bool dma_buf_ready()
{
    return drm_fd >= 0 && drm_ioctl_fn;
}

int dma_heap_buf_alloc(const char *heap_path, size_t size, int *fd, void **addr)
{
    int heap = m_path_open_device(m_path(heap_path), O_RDWR);
    if (heap < 0) {
        printf("open %s fail!\n", heap_path);
        return heap;
    }
    dma_heap_allocation_data req;
    memset(&req, 0, sizeof(req));
    req.len = size;
    req.fd_flags = O_RDWR | O_CLOEXEC;
    req.heap_flags = 0;
    int ret = ioctl(heap, DMA_HEAP_IOCTL_ALLOC, &req);
    close(heap);
    if (ret < 0) {
        printf("RK_DMA_HEAP_ALLOC_BUFFER failed\n");
        return ret;
    }
    int buf = static_cast<int>(req.fd);
    int access = fcntl(buf, F_GETFL) & O_ACCMODE;
    int prot = access == O_RDWR || access == O_WRONLY ? PROT_READ | PROT_WRITE : PROT_READ;
    void *map = mmap(nullptr, size, prot, MAP_SHARED, buf, 0);
    if (map == MAP_FAILED) {
        int err = errno;
        printf("mmap failed: %s\n", strerror(err));
        close(buf);
        return -err;
    }
    *fd = buf;
    *addr = map;
    return 0;
}

void dma_heap_buf_free(size_t size, int *fd, void *addr)
{
    if (addr)
        munmap(addr, size);
    if (fd && *fd >= 0) {
        close(*fd);
        *fd = -1;
    }
}

int dma_sync_begin(int dmabuf_fd)
{
    dma_buf_sync sync = {DMA_BUF_SYNC_START | DMA_BUF_SYNC_RW};
    return ioctl(dmabuf_fd, DMA_BUF_IOCTL_SYNC, &sync);
}

int dma_sync_end(int dmabuf_fd)
{
    dma_buf_sync sync = {DMA_BUF_SYNC_END | DMA_BUF_SYNC_RW};
    return ioctl(dmabuf_fd, DMA_BUF_IOCTL_SYNC, &sync);
}

void *drm_buf_alloc(int width, int height, int bpp, int *dmabuf_fd, uint32_t *handle, size_t *size, uint32_t flags)
{
    if (drm_fd < 0 || !drm_ioctl_fn)
        return nullptr;
    printf("drm_buf_alloc---drm_fd:%d\n", drm_fd);
    drm_mode_create_dumb create;
    memset(&create, 0, sizeof(create));
    create.width = static_cast<uint32_t>(width);
    create.height = static_cast<uint32_t>(height);
    create.bpp = static_cast<uint32_t>(bpp);
    create.flags = flags;
    if (drm_ioctl_fn(drm_fd, DRM_IOCTL_MODE_CREATE_DUMB, &create) < 0) {
        printf("failed to create dumb buffer: %s\n", strerror(errno));
        return nullptr;
    }
    drm_mode_destroy_dumb destroy;
    memset(&destroy, 0, sizeof(destroy));
    destroy.handle = create.handle;

    drm_prime_handle prime;
    memset(&prime, 0, sizeof(prime));
    prime.handle = create.handle;
    prime.flags = 0;
    int ret = drm_ioctl_fn(drm_fd, DRM_IOCTL_PRIME_HANDLE_TO_FD, &prime);
    if (ret < 0) {
        printf("rk-debug handle_to_fd failed ret=%d,err=%s, handle=%x \n", ret, strerror(errno), create.handle);
        drm_ioctl_fn(drm_fd, DRM_IOCTL_MODE_DESTROY_DUMB, &destroy); // leave nothing behind
        return nullptr;
    }

    drm_mode_map_dumb map_req;
    memset(&map_req, 0, sizeof(map_req));
    map_req.handle = create.handle;
    void *map = MAP_FAILED;
    if (drm_ioctl_fn(drm_fd, DRM_IOCTL_MODE_MAP_DUMB, &map_req) < 0) {
        printf("failed to create map dumb: %s\n", strerror(errno));
    } else {
        map = mmap(nullptr, create.size, PROT_READ | PROT_WRITE, MAP_SHARED, drm_fd, static_cast<off_t>(map_req.offset));
        if (map == MAP_FAILED)
            printf("failed to mmap buffer: %s\n", strerror(errno));
    }
    if (map == MAP_FAILED) {
        close(prime.fd);
        drm_ioctl_fn(drm_fd, DRM_IOCTL_MODE_DESTROY_DUMB, &destroy);
        return nullptr;
    }
    if (handle)
        *handle = create.handle;
    if (size)
        *size = create.size;
    if (dmabuf_fd)
        *dmabuf_fd = prime.fd;
    else
        close(prime.fd); // nobody would ever close it
    return map;
}

int drm_buf_free(int dmabuf_fd, uint32_t handle, void *addr, size_t size)
{
    if (drm_fd < 0 || !drm_ioctl_fn || !addr)
        return -1;
    munmap(addr, size);
    drm_mode_destroy_dumb destroy;
    memset(&destroy, 0, sizeof(destroy));
    destroy.handle = handle;
    int ret = drm_ioctl_fn(drm_fd, DRM_IOCTL_MODE_DESTROY_DUMB, &destroy);
    if (ret < 0)
        printf("failed to destory dumb %d, error=%s\n", ret, strerror(errno));
    if (dmabuf_fd > 0)
        close(dmabuf_fd);
    return ret;
}

uint32_t drm_buf_phys_addr(uint32_t handle)
{
    rockchip_gem_phys req{handle, 0};
    if (drm_fd < 0 || !drm_ioctl_fn || drm_ioctl_fn(drm_fd, DRM_IOCTL_ROCKCHIP_GEM_GET_PHYS, &req) < 0) {
        printf("failed to get phy address: %s\n", strerror(errno));
        req.phy_addr = 0;
    }
    printf("get phys 0x%x\n", req.phy_addr);
    return req.phy_addr;
}

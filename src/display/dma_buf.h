// Buffers the RGA and the media hardware can reach: DMA-heap buffers and DRM dumb buffers
// exported as DMA-buf descriptors. The DRM device and libdrm's drmIoctl are bound when the
// program loads (load_drm) and released when it ends (unload_drm).
#pragma once

#include <cstddef>
#include <cstdint>

int load_drm();
void unload_drm();
// True when the DRM device and drmIoctl are bound.
bool dma_buf_ready();

int drm_card_open();
void drm_card_close(int fd);

// 0, or negative: the failed descriptor, the request's result or the negated error number.
int dma_heap_buf_alloc(const char *heap_path, size_t size, int *fd, void **addr);
void dma_heap_buf_free(size_t size, int *fd, void *addr);
int dma_sync_begin(int dmabuf_fd);
int dma_sync_end(int dmabuf_fd);

// A mapped dumb buffer with its DMA-buf descriptor; null on failure (nothing left behind).
void *drm_buf_alloc(int width, int height, int bpp, int *dmabuf_fd, uint32_t *handle, size_t *size, uint32_t flags);
int drm_buf_free(int dmabuf_fd, uint32_t handle, void *addr, size_t size);
// Physical address from the Rockchip DRM driver, 0 when unknown.
uint32_t drm_buf_phys_addr(uint32_t handle);

// Whether this process may bind the DRM device at load (the host build asks for a device root).
bool dma_buf_load_allowed();

// Picture-sized buffers from pools, as the device's media-buffer pools hand them out: a pool is
// filled once for each size the program uses and a buffer given back waits there for the next
// taker of its size, so that frames, photos, recordings and stream sessions do not take picture-
// sized blocks from the heap again and again (freed, such blocks stay in the allocator's arenas
// and resident memory climbs with every high-water mark). Any thread.
#pragma once

#include <cstddef>
#include <cstdint>

// A block of at least bytes (its capacity, a little more, in *capacity): a free block of the pool
// that fits, else a new one; zeroed up to bytes when asked. Null when memory is out.
uint8_t *picture_pool_take(size_t bytes, bool zeroed, size_t *capacity);
// Gives a block back to the pool with the capacity it was taken with; null does nothing.
void picture_pool_give(uint8_t *block, size_t capacity);
// Blocks taken from the heap since the program started: steady once every size in use has its
// blocks.
long picture_pool_fresh_blocks();

// One pooled buffer, given back when it is dropped or needs to grow.
class PictureBuf {
public:
    PictureBuf() = default;
    explicit PictureBuf(size_t bytes) { fit(bytes); }
    ~PictureBuf() { reset(); }
    PictureBuf(PictureBuf &&o) noexcept;
    PictureBuf &operator=(PictureBuf &&o) noexcept;
    PictureBuf(const PictureBuf &) = delete;
    PictureBuf &operator=(const PictureBuf &) = delete;

    // bytes long and zeroed, as a new buffer of that size: the same block and pixels while the
    // size stays. Null when memory is out.
    uint8_t *fit(size_t bytes);
    // Scratch space of at least bytes, its contents left as they are: the block grows, never
    // shrinks. Null when memory is out.
    uint8_t *at_least(size_t bytes);
    void reset();
    uint8_t *data() const { return data_; }
    size_t size() const { return size_; }

private:
    uint8_t *data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

#include "tool/m_picture_pool.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

namespace {

constexpr size_t kGrain = 64 * 1024;

std::mutex pools_lock;
std::atomic<long> fresh_blocks{0};
// Free blocks by capacity. Lives as long as the process: buffers may be given back while it exits.
auto &free_blocks = *new std::multimap<size_t, uint8_t *>;

size_t rounded(size_t bytes)
{
    return (bytes + kGrain - 1) / kGrain * kGrain;
}

} // namespace

uint8_t *picture_pool_take(size_t bytes, bool zeroed, size_t *capacity)
{
    if (bytes == 0)
        return nullptr;
    const size_t cap = rounded(bytes);
    uint8_t *block = nullptr;
    {
        std::lock_guard<std::mutex> g(pools_lock);
        // The smallest free block that holds it, unless that wastes more than half as much again.
        auto it = free_blocks.lower_bound(cap);
        if (it != free_blocks.end() && it->first <= cap + cap / 2) {
            *capacity = it->first;
            block = it->second;
            free_blocks.erase(it);
        }
    }
    if (!block) {
        block = static_cast<uint8_t *>(aligned_alloc(64, cap));
        if (!block)
            return nullptr;
        fresh_blocks++;
        *capacity = cap;
    }
    if (zeroed)
        memset(block, 0, bytes);
    return block;
}

void picture_pool_give(uint8_t *block, size_t capacity)
{
    if (!block)
        return;
    std::lock_guard<std::mutex> g(pools_lock);
    free_blocks.emplace(capacity, block);
}

long picture_pool_fresh_blocks()
{
    return fresh_blocks;
}

PictureBuf::PictureBuf(PictureBuf &&o) noexcept
    : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)),
      capacity_(std::exchange(o.capacity_, 0))
{
}

PictureBuf &PictureBuf::operator=(PictureBuf &&o) noexcept
{
    if (this != &o) {
        reset();
        data_ = std::exchange(o.data_, nullptr);
        size_ = std::exchange(o.size_, 0);
        capacity_ = std::exchange(o.capacity_, 0);
    }
    return *this;
}

uint8_t *PictureBuf::fit(size_t bytes)
{
    if (data_ && size_ == bytes)
        return data_;
    reset();
    data_ = picture_pool_take(bytes, true, &capacity_);
    size_ = data_ ? bytes : 0;
    return data_;
}

uint8_t *PictureBuf::at_least(size_t bytes)
{
    if (data_ && capacity_ >= bytes) {
        size_ = bytes;
        return data_;
    }
    reset();
    data_ = picture_pool_take(bytes, false, &capacity_);
    size_ = data_ ? bytes : 0;
    return data_;
}

void PictureBuf::reset()
{
    picture_pool_give(data_, capacity_);
    data_ = nullptr;
    size_ = capacity_ = 0;
}

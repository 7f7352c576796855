// Media buffers: memfd-backed, mapped, reference-counted.
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "host_rkmedia.h"
#include "rkm_internal.h"

namespace rkm {
namespace {

constexpr uint32_t kMagic = 0x4D454442; // "MEDB"
// Released buffers of one size kept mapped for the next taker of that size: as many as the
// stages hold at once, so that a frame a pass costs no new mapping and no page faults.
constexpr size_t kCachePerSize = 16;
// A size nobody took for this long is no longer in use: its kept buffers are unmapped.
constexpr uint64_t kCacheIdleUs = 5000000;

std::mutex buffers_lock;
// Live buffers by descriptor, so the RGA library can reach a buffer it was given by fd.
// Both live as long as the process: buffers may still be released while it exits.
auto &by_fd = *new std::unordered_map<int, Buffer *>;
struct Kept {
    std::vector<Buffer *> free;
    uint64_t last_taken = 0;
};
std::atomic<long> fresh_mappings{0};
// Released buffers kept for reuse, by capacity.
auto &cache = *new std::map<size_t, Kept>;

size_t page_round(size_t n)
{
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return (n + page - 1) / page * page;
}

// The capacity a buffer of n bytes gets: buffers of sizes that vary (coded pictures) come in
// powers of two up to 512 KiB, so that one kept buffer serves the next of about the same size;
// larger ones (pictures, whose sizes stay) are mapped to the page.
size_t capacity_for(size_t n)
{
    constexpr size_t kClassesUpTo = 512 * 1024;
    if (n > kClassesUpTo)
        return page_round(n);
    size_t cap = page_round(1);
    while (cap < n)
        cap *= 2;
    return cap;
}

void destroy(Buffer *mb)
{
    munmap(mb->ptr, mb->capacity);
    close(mb->fd);
    delete mb;
}

} // namespace

uint64_t now_us()
{
    timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0)
        return 0;
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

Buffer *mb_alloc(size_t size, bool clear)
{
    if (size == 0)
        return nullptr;
    size_t cap = capacity_for(size);
    Buffer *mb = nullptr;
    {
        std::lock_guard<std::mutex> g(buffers_lock);
        Kept &kept = cache[cap];
        kept.last_taken = now_us();
        if (!kept.free.empty()) {
            mb = kept.free.back();
            kept.free.pop_back();
        }
    }
    if (mb) {
        // A fresh memfd reads as zeros; a recycled buffer must look the same where the caller
        // does not write.
        const size_t from = clear ? 0 : size;
        memset(mb->ptr + from, 0, mb->capacity - from);
    } else {
        int fd = memfd_create("rkmedia-mb", MFD_CLOEXEC);
        if (fd < 0)
            return nullptr;
        if (ftruncate(fd, static_cast<off_t>(cap)) != 0) {
            close(fd);
            return nullptr;
        }
        void *p = mmap(nullptr, cap, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p == MAP_FAILED) {
            close(fd);
            return nullptr;
        }
        mb = new Buffer;
        fresh_mappings++;
        mb->fd = fd;
        mb->ptr = static_cast<uint8_t *>(p);
        mb->capacity = cap;
    }
    mb->magic = kMagic;
    mb->refs = 1;
    mb->size = size;
    mb->timestamp = now_us();
    mb->seq = 0;
    mb->is_image = false;
    mb->image = {};
    mb->mod = RK_ID_UNKNOW;
    mb->chn = -1;
    std::lock_guard<std::mutex> g(buffers_lock);
    by_fd[mb->fd] = mb;
    return mb;
}

Buffer *mb_alloc_image(const MB_IMAGE_INFO_S &info, bool clear)
{
    if (info.u32Width == 0 || info.u32Height == 0 || info.u32HorStride < info.u32Width ||
        info.u32VerStride < info.u32Height)
        return nullptr;
    size_t bytes = image_bytes(info.enImgType, info.u32HorStride, info.u32VerStride);
    if (bytes == 0)
        return nullptr;
    Buffer *mb = mb_alloc(bytes, clear);
    if (mb) {
        mb->is_image = true;
        mb->image = info;
    }
    return mb;
}

void mb_ref(Buffer *mb)
{
    mb->refs.fetch_add(1);
}

void mb_unref(Buffer *mb)
{
    if (mb->refs.fetch_sub(1) != 1)
        return;
    std::vector<Buffer *> unused;
    {
        std::lock_guard<std::mutex> g(buffers_lock);
        by_fd.erase(mb->fd);
        mb->magic = 0;
        const uint64_t now = now_us();
        Kept &kept = cache[mb->capacity];
        if (kept.free.size() < kCachePerSize && now - kept.last_taken < kCacheIdleUs) {
            kept.free.push_back(mb);
            mb = nullptr;
        }
        // Sizes no longer in use give their buffers back to the system.
        for (auto it = cache.begin(); it != cache.end();) {
            if (now - it->second.last_taken >= kCacheIdleUs) {
                unused.insert(unused.end(), it->second.free.begin(), it->second.free.end());
                it = cache.erase(it);
            } else {
                ++it;
            }
        }
    }
    if (mb)
        unused.push_back(mb);
    for (Buffer *b : unused)
        destroy(b);
}

Buffer *mb_cast(MEDIA_BUFFER handle)
{
    auto *mb = static_cast<Buffer *>(handle);
    if (!mb || mb->magic != kMagic)
        return nullptr;
    return mb;
}

bool mb_lookup_fd(int fd, uint8_t **ptr, size_t *size)
{
    std::lock_guard<std::mutex> g(buffers_lock);
    auto it = by_fd.find(fd);
    if (it == by_fd.end())
        return false;
    *ptr = it->second->ptr;
    *size = it->second->capacity;
    return true;
}

size_t image_bytes(IMAGE_TYPE_E type, uint32_t hor_stride, uint32_t ver_stride)
{
    if (hor_stride == 0 || ver_stride == 0 || hor_stride > 16384 || ver_stride > 16384)
        return 0;
    return pix_bytes(pix_from_image(type), static_cast<int>(hor_stride), static_cast<int>(ver_stride));
}

} // namespace rkm

using namespace rkm;

extern "C" {

MEDIA_BUFFER RK_MPI_MB_CreateBuffer(RK_U32 size, RK_BOOL, RK_U8)
{
    return mb_alloc(size);
}

MEDIA_BUFFER RK_MPI_MB_CreateImageBuffer(const MB_IMAGE_INFO_S *info, RK_BOOL, RK_U8)
{
    if (!info)
        return nullptr;
    return mb_alloc_image(*info);
}

RK_S32 RK_MPI_MB_ReleaseBuffer(MEDIA_BUFFER handle)
{
    Buffer *mb = mb_cast(handle);
    if (!mb)
        return RK_ERR_SYS_ILLEGAL_PARAM;
    mb_unref(mb);
    return RK_ERR_SYS_OK;
}

void *RK_MPI_MB_GetPtr(MEDIA_BUFFER handle)
{
    Buffer *mb = mb_cast(handle);
    return mb ? mb->ptr : nullptr;
}

int RK_MPI_MB_GetFD(MEDIA_BUFFER handle)
{
    Buffer *mb = mb_cast(handle);
    return mb ? mb->fd : -1;
}

size_t RK_MPI_MB_GetSize(MEDIA_BUFFER handle)
{
    Buffer *mb = mb_cast(handle);
    return mb ? mb->size : 0;
}

RK_S32 RK_MPI_MB_SetSize(MEDIA_BUFFER handle, RK_U32 size)
{
    Buffer *mb = mb_cast(handle);
    if (!mb || size > mb->capacity)
        return RK_ERR_SYS_ILLEGAL_PARAM;
    mb->size = size;
    return RK_ERR_SYS_OK;
}

RK_U64 RK_MPI_MB_GetTimestamp(MEDIA_BUFFER handle)
{
    Buffer *mb = mb_cast(handle);
    return mb ? mb->timestamp : 0;
}

RK_S32 RK_MPI_MB_SetTimestamp(MEDIA_BUFFER handle, RK_U64 timestamp)
{
    Buffer *mb = mb_cast(handle);
    if (!mb)
        return RK_ERR_SYS_ILLEGAL_PARAM;
    mb->timestamp = timestamp;
    return RK_ERR_SYS_OK;
}

RK_S32 RK_MPI_MB_GetImageInfo(MEDIA_BUFFER handle, MB_IMAGE_INFO_S *info)
{
    Buffer *mb = mb_cast(handle);
    if (!mb || !info || !mb->is_image)
        return RK_ERR_SYS_ILLEGAL_PARAM;
    *info = mb->image;
    return RK_ERR_SYS_OK;
}

MOD_ID_E RK_MPI_MB_GetModeID(MEDIA_BUFFER handle)
{
    Buffer *mb = mb_cast(handle);
    return mb ? mb->mod : RK_ID_UNKNOW;
}

RK_S16 RK_MPI_MB_GetChannelID(MEDIA_BUFFER handle)
{
    Buffer *mb = mb_cast(handle);
    return static_cast<RK_S16>(mb ? mb->chn : -1);
}

} // extern "C"

long host_mb_fresh_count()
{
    return fresh_mappings;
}

// Buffer pools: the pool keeps one reference on each of its buffers, so a buffer is free
// again as soon as every user has released it.
#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "rkm_internal.h"
#include "rkmedia_mb_pool.h"

using namespace rkm;

namespace {

struct Pool {
    std::vector<Buffer *> buffers;
    size_t size = 0;
    bool is_image = false;
    MB_IMAGE_INFO_S image{};
    std::atomic<bool> destroyed{false};
};

std::mutex pools_lock;
std::map<void *, std::shared_ptr<Pool>> pools;

std::shared_ptr<Pool> pool_find(MEDIA_BUFFER_POOL handle)
{
    std::lock_guard<std::mutex> g(pools_lock);
    auto it = pools.find(handle);
    return it == pools.end() ? nullptr : it->second;
}

// A buffer no user holds any more, taken for a new user; null when all are in use.
Buffer *pool_take(Pool &p)
{
    std::lock_guard<std::mutex> g(pools_lock);
    if (p.destroyed)
        return nullptr;
    for (Buffer *mb : p.buffers) {
        if (mb->refs.load() == 1) {
            mb_ref(mb);
            mb->size = p.size;
            mb->timestamp = now_us();
            mb->mod = RK_ID_UNKNOW;
            mb->chn = -1;
            mb->is_image = p.is_image;
            mb->image = p.image;
            return mb;
        }
    }
    return nullptr;
}

} // namespace

extern "C" {

MEDIA_BUFFER_POOL RK_MPI_MB_POOL_Create(const MB_POOL_PARAM_S *param)
{
    if (!param || param->u32Cnt == 0 || param->u32Cnt > 64)
        return nullptr;
    auto p = std::make_shared<Pool>();
    const MB_IMAGE_INFO_S &info = param->stImageInfo;
    p->size = param->u32Size;
    if (p->size == 0)
        p->size = image_bytes(info.enImgType, info.u32HorStride, info.u32VerStride);
    if (p->size == 0)
        return nullptr;
    // Coded video keeps its picture size only as a hint; the buffers hold bytes.
    p->is_image = param->enMediaType == MB_TYPE_IMAGE && param->u32Size == 0;
    p->image = info;
    for (RK_U32 i = 0; i < param->u32Cnt; i++) {
        Buffer *mb = mb_alloc(p->size);
        if (!mb) {
            for (Buffer *b : p->buffers)
                mb_unref(b);
            return nullptr;
        }
        p->buffers.push_back(mb);
    }
    void *handle = p.get();
    std::lock_guard<std::mutex> g(pools_lock);
    pools[handle] = p;
    return handle;
}

RK_S32 RK_MPI_MB_POOL_Destroy(MEDIA_BUFFER_POOL handle)
{
    std::shared_ptr<Pool> p;
    {
        std::lock_guard<std::mutex> g(pools_lock);
        auto it = pools.find(handle);
        if (it == pools.end())
            return RK_ERR_SYS_UNEXIST;
        p = it->second;
        pools.erase(it);
        p->destroyed = true;
    }
    for (Buffer *mb : p->buffers)
        mb_unref(mb);
    p->buffers.clear();
    return RK_ERR_SYS_OK;
}

MEDIA_BUFFER RK_MPI_MB_POOL_GetBuffer(MEDIA_BUFFER_POOL handle, RK_BOOL block)
{
    std::shared_ptr<Pool> p = pool_find(handle);
    if (!p)
        return nullptr;
    for (;;) {
        if (Buffer *mb = pool_take(*p))
            return mb;
        if (!block || p->destroyed)
            return nullptr;
        usleep(1000);
    }
}

} // extern "C"

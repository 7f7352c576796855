// Media stack: buffer pools. A pool owns a fixed number of buffers of one size; a buffer taken
// from it goes back to it when its last user releases it.
#pragma once

#include "rkmedia_buffer.h"
#include "rkmedia_common.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void *MEDIA_BUFFER_POOL;

typedef enum rkMB_TYPE_E {
    MB_TYPE_COMMON = 0,
    MB_TYPE_IMAGE = 0x100,
    MB_TYPE_VIDEO = 0x200,
    MB_TYPE_H264 = 0x201,
    MB_TYPE_H265 = 0x202,
    MB_TYPE_JPEG = 0x203,
    MB_TYPE_MJPEG = 0x204,
} MB_TYPE_E;

typedef struct rkMB_POOL_PARAM_S {
    RK_U32 u32Cnt;
    // Bytes per buffer; 0 takes the size of one picture of stImageInfo.
    RK_U32 u32Size;
    MB_TYPE_E enMediaType;
    RK_BOOL bHardWare;
    RK_U16 u16Flag;
    MB_IMAGE_INFO_S stImageInfo;
} MB_POOL_PARAM_S;

// Null when the parameters give no buffer size or memory runs out.
MEDIA_BUFFER_POOL RK_MPI_MB_POOL_Create(const MB_POOL_PARAM_S *param);
// Buffers still in use stay valid until their users release them.
RK_S32 RK_MPI_MB_POOL_Destroy(MEDIA_BUFFER_POOL pool);
// A free buffer, its size set to the pool's buffer size. Blocking waits until one is free
// (or the pool is destroyed); otherwise null when none is free.
MEDIA_BUFFER RK_MPI_MB_POOL_GetBuffer(MEDIA_BUFFER_POOL pool, RK_BOOL block);

#ifdef __cplusplus
}
#endif

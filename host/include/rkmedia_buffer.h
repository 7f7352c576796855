// Media stack: media buffers. A buffer is reference-counted and backed by a file
// descriptor that the RGA library can address; whoever pulled or created it releases it.
#pragma once

#include "rkmedia_common.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void *MEDIA_BUFFER;

typedef struct rkMB_IMAGE_INFO_S {
    RK_U32 u32Width;
    RK_U32 u32Height;
    RK_U32 u32HorStride;
    RK_U32 u32VerStride;
    IMAGE_TYPE_E enImgType;
} MB_IMAGE_INFO_S;

// Flags of the create functions.
#define MB_FLAG_NOCACHED 0
#define MB_FLAG_CACHED 1

MEDIA_BUFFER RK_MPI_MB_CreateBuffer(RK_U32 size, RK_BOOL hardware, RK_U8 flag);
// Size from the image's type and strides; the contents start cleared.
MEDIA_BUFFER RK_MPI_MB_CreateImageBuffer(const MB_IMAGE_INFO_S *info, RK_BOOL hardware, RK_U8 flag);
RK_S32 RK_MPI_MB_ReleaseBuffer(MEDIA_BUFFER mb);
void *RK_MPI_MB_GetPtr(MEDIA_BUFFER mb);
int RK_MPI_MB_GetFD(MEDIA_BUFFER mb);
// Bytes of valid data (the whole buffer for an image buffer).
size_t RK_MPI_MB_GetSize(MEDIA_BUFFER mb);
// Sets the valid data size; it cannot exceed the buffer's capacity.
RK_S32 RK_MPI_MB_SetSize(MEDIA_BUFFER mb, RK_U32 size);
// Time stamp in microseconds of the monotonic clock.
RK_U64 RK_MPI_MB_GetTimestamp(MEDIA_BUFFER mb);
RK_S32 RK_MPI_MB_SetTimestamp(MEDIA_BUFFER mb, RK_U64 timestamp);
RK_S32 RK_MPI_MB_GetImageInfo(MEDIA_BUFFER mb, MB_IMAGE_INFO_S *info);
// The module and channel that produced the buffer (RK_ID_UNKNOW, -1 for a created one).
MOD_ID_E RK_MPI_MB_GetModeID(MEDIA_BUFFER mb);
RK_S16 RK_MPI_MB_GetChannelID(MEDIA_BUFFER mb);

#ifdef __cplusplus
}
#endif

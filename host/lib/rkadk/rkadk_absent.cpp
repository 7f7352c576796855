// The application kit is not part of this platform: every session fails to start, as on a
// device whose firmware does not carry the kit.
#include "rkadk.h"

extern "C" {

// The attributes are never read, so a null pointer gives the same failure as a filled-in record.
RKADK_S32 RKADK_PHOTO_Init(RKADK_PHOTO_ATTR_S *) { return RKADK_FAILURE; }
RKADK_S32 RKADK_PHOTO_DeInit(RKADK_U32) { return RKADK_FAILURE; }
RKADK_S32 RKADK_PHOTO_TakePhoto(RKADK_PHOTO_ATTR_S *) { return RKADK_FAILURE; }
RKADK_S32 RKADK_DISP_Init(RKADK_U32) { return RKADK_FAILURE; }
RKADK_S32 RKADK_DISP_DeInit(RKADK_U32) { return RKADK_FAILURE; }

RKADK_S32 RKADK_RECORD_Create(RKADK_RECORD_ATTR_S *, RKADK_MW_PTR *recorder)
{
    // The handle is cleared even though the call fails, so a caller that tests the handle instead
    // of the result does not act on a leftover value. A null recorder is tolerated.
    if (recorder)
        *recorder = nullptr;
    return RKADK_FAILURE;
}
// Create hands out only null, so there is no recorder to act on here; whatever handle comes in is
// ignored.
RKADK_S32 RKADK_RECORD_Destroy(RKADK_MW_PTR) { return RKADK_FAILURE; }
RKADK_S32 RKADK_RECORD_Start(RKADK_MW_PTR) { return RKADK_FAILURE; }
RKADK_S32 RKADK_RECORD_Stop(RKADK_MW_PTR) { return RKADK_FAILURE; }

RKADK_S32 RKADK_RTSP_Init(RKADK_U32, RKADK_U32, const char *, RKADK_MW_PTR *handle)
{
    if (handle)
        *handle = nullptr;
    return RKADK_FAILURE;
}
RKADK_S32 RKADK_RTSP_DeInit(RKADK_MW_PTR) { return RKADK_FAILURE; }
RKADK_S32 RKADK_RTSP_Start(RKADK_MW_PTR) { return RKADK_FAILURE; }
RKADK_S32 RKADK_RTSP_Stop(RKADK_MW_PTR) { return RKADK_FAILURE; }

// The callback is dropped, not stored, so nothing here ever calls it.
RKADK_S32 RKADK_STREAM_VencRegisterCallback(RKADK_U32, RKADK_VENC_DATA_PROC_FUNC) { return RKADK_FAILURE; }
RKADK_S32 RKADK_STREAM_VideoInit(RKADK_U32, RKADK_U32) { return RKADK_FAILURE; }
// Teardown fails as well, even after a failed start, so callers cannot take its result as proof of
// cleanup.
RKADK_S32 RKADK_STREAM_VideoDeInit(RKADK_U32, RKADK_U32) { return RKADK_FAILURE; }
RKADK_S32 RKADK_STREAM_VencStart(RKADK_U32, RKADK_U32, RKADK_S32) { return RKADK_FAILURE; }
RKADK_S32 RKADK_STREAM_VencStop(RKADK_U32, RKADK_U32) { return RKADK_FAILURE; }

} // extern "C"

// Application development kit: photo, recorder, RTSP, stream and display sessions over the
// media stack. Results are 0 (RKADK_SUCCESS) or negative.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t RKADK_U8;
typedef uint16_t RKADK_U16;
typedef uint32_t RKADK_U32;
typedef int32_t RKADK_S32;
typedef uint64_t RKADK_U64;
typedef int64_t RKADK_S64;
typedef char RKADK_CHAR;
typedef int RKADK_BOOL;
typedef void *RKADK_MW_PTR;

#define RKADK_SUCCESS 0
#define RKADK_FAILURE (-1)
#define RKADK_MAX_FILE_PATH_LEN 256

// ---- photo
typedef void (*RKADK_PHOTO_DATA_RECV_FN_PTR)(RKADK_U8 *data, RKADK_U32 length);

typedef enum { RKADK_PHOTO_TYPE_SINGLE = 0, RKADK_PHOTO_TYPE_MULTIPLE = 1 } RKADK_PHOTO_TYPE_E;

typedef struct {
    RKADK_U8 bSupportDCF;
    RKADK_U8 bSupportMPF;
    RKADK_U8 bThumbnail; // a thumbnail goes into the JPEG
    RKADK_U32 u32Width;
    RKADK_U32 u32Height;
} RKADK_PHOTO_THUMB_ATTR_S;

typedef struct {
    RKADK_U32 u32CamID;
    RKADK_PHOTO_TYPE_E enPhotoType;
    RKADK_U32 u32MultipleCount;
    RKADK_PHOTO_THUMB_ATTR_S stThumbAttr;
    RKADK_PHOTO_DATA_RECV_FN_PTR pfnPhotoDataProc;
} RKADK_PHOTO_ATTR_S;

RKADK_S32 RKADK_PHOTO_Init(RKADK_PHOTO_ATTR_S *attr);
RKADK_S32 RKADK_PHOTO_DeInit(RKADK_U32 cam_id);
RKADK_S32 RKADK_PHOTO_TakePhoto(RKADK_PHOTO_ATTR_S *attr);

// ---- display
RKADK_S32 RKADK_DISP_Init(RKADK_U32 cam_id);
RKADK_S32 RKADK_DISP_DeInit(RKADK_U32 cam_id);

// ---- recorder
// Fills count names of RKADK_MAX_FILE_PATH_LEN bytes for the next files.
typedef RKADK_S32 (*RKADK_REC_REQUEST_FILE_NAMES_FN)(RKADK_MW_PTR recorder, RKADK_U32 count,
                                                     RKADK_CHAR (*names)[RKADK_MAX_FILE_PATH_LEN]);

typedef enum { RKADK_REC_TYPE_NORMAL = 0, RKADK_REC_TYPE_LAPSE = 1 } RKADK_REC_TYPE_E;

typedef struct {
    RKADK_S32 s32CamID;
    RKADK_REC_TYPE_E enRecType;
    RKADK_REC_REQUEST_FILE_NAMES_FN pfnRequestFileNames;
} RKADK_RECORD_ATTR_S;

RKADK_S32 RKADK_RECORD_Create(RKADK_RECORD_ATTR_S *attr, RKADK_MW_PTR *recorder);
RKADK_S32 RKADK_RECORD_Destroy(RKADK_MW_PTR recorder);
RKADK_S32 RKADK_RECORD_Start(RKADK_MW_PTR recorder);
RKADK_S32 RKADK_RECORD_Stop(RKADK_MW_PTR recorder);

// ---- RTSP
RKADK_S32 RKADK_RTSP_Init(RKADK_U32 cam_id, RKADK_U32 port, const char *path, RKADK_MW_PTR *handle);
RKADK_S32 RKADK_RTSP_DeInit(RKADK_MW_PTR handle);
RKADK_S32 RKADK_RTSP_Start(RKADK_MW_PTR handle);
RKADK_S32 RKADK_RTSP_Stop(RKADK_MW_PTR handle);

// ---- encoded stream
typedef struct {
    RKADK_U32 u32Seq;
    RKADK_U64 u64PTS;
    RKADK_U8 *pu8Addr;
    size_t u32Len;
} RKADK_VIDEO_STREAM_S;

typedef RKADK_S32 (*RKADK_VENC_DATA_PROC_FUNC)(RKADK_VIDEO_STREAM_S *frame);

RKADK_S32 RKADK_STREAM_VencRegisterCallback(RKADK_U32 cam_id, RKADK_VENC_DATA_PROC_FUNC cb);
RKADK_S32 RKADK_STREAM_VideoInit(RKADK_U32 cam_id, RKADK_U32 stream);
RKADK_S32 RKADK_STREAM_VideoDeInit(RKADK_U32 cam_id, RKADK_U32 stream);
// gop -1 keeps the configured group of pictures.
RKADK_S32 RKADK_STREAM_VencStart(RKADK_U32 cam_id, RKADK_U32 stream, RKADK_S32 gop);
RKADK_S32 RKADK_STREAM_VencStop(RKADK_U32 cam_id, RKADK_U32 stream);

#ifdef __cplusplus
}
#endif

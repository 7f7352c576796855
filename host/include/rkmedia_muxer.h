// Media stack: multiplexer channels. A channel bound to an H.264 encoder writes its access
// units into MP4 files, cut into pieces of a set length; each piece starts at an IDR picture
// and gets its name from the split callback. File begin and end are reported to the event
// callback registered on the channel (RK_MPI_SYS_RegisterEventCb), with an EVENT_S whose type
// is a MUXER_EVENT_E and whose text is the file name.
#pragma once

#include "rkmedia_api.h"
#include "rkmedia_codec.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef RK_S32 MUXER_CHN;

// Room the split callback has for the name it writes, terminator included.
#define MUXER_FILE_NAME_LEN 256

typedef enum rkMUXER_EVENT_E {
    MUXER_EVENT_STREAM_START = 0,
    MUXER_EVENT_STREAM_STOP = 1,
    MUXER_EVENT_FILE_BEGIN = 2,
    MUXER_EVENT_FILE_END = 3,
    MUXER_EVENT_MANUAL_SPLIT_END = 4,
    MUXER_EVENT_ERR_CREATE_FILE_FAIL = 5,
    MUXER_EVENT_ERR_WRITE_FILE_FAIL = 6,
} MUXER_EVENT_E;

typedef enum rkMUXER_TYPE_E {
    MUXER_TYPE_MP4 = 1,
} MUXER_TYPE_E;

typedef enum rkMUXER_SPLIT_TYPE_E {
    MUXER_SPLIT_TYPE_TIME = 0,
    MUXER_SPLIT_TYPE_SIZE = 1,
} MUXER_SPLIT_TYPE_E;

typedef enum rkMUXER_SPLIT_NAME_TYPE_E {
    MUXER_SPLIT_NAME_TYPE_AUTO = 0,
    MUXER_SPLIT_NAME_TYPE_CALLBACK = 1,
} MUXER_SPLIT_NAME_TYPE_E;

// Writes the name of the next piece (at most MUXER_FILE_NAME_LEN bytes); 0, or non-zero to
// leave the piece out.
typedef RK_S32 (*MuxerRequestFileNameCb)(RK_VOID *handle, RK_CHAR *file_name, RK_U32 file_index);

typedef struct rkMUXER_SPLIT_ATTR_S {
    MUXER_SPLIT_TYPE_E enSplitType;
    RK_U32 u32TimeLenSec; // length of a piece; 0: one file
    RK_U32 u32SizeLenByte;
    MUXER_SPLIT_NAME_TYPE_E enSplitNameType;
    struct {
        MuxerRequestFileNameCb pcbRequestFileNames;
        RK_VOID *pCallBackHandle;
    } stNameCallBackAttr;
} MUXER_SPLIT_ATTR_S;

typedef struct rkMUXER_VIDEO_STREAM_PARAM_S {
    CODEC_TYPE_E enCodecType;
    IMAGE_TYPE_E enImageType;
    RK_U16 u16Width;
    RK_U16 u16Height;
    RK_U32 u32BitRate;
    RK_U16 u16Fps;
    RK_U16 u16Profile;
    RK_U16 u16Level;
} MUXER_VIDEO_STREAM_PARAM_S;

typedef struct rkMUXER_CHN_ATTR_S {
    MUXER_TYPE_E enMode;
    RK_CHAR *pcOutputFile; // unused with the split callback
    RK_BOOL bLapseRecord;
    MUXER_SPLIT_ATTR_S stSplitAttr;
    MUXER_VIDEO_STREAM_PARAM_S stVideoStreamParam;
    RK_U32 u32MuxerId;
} MUXER_CHN_ATTR_S;

typedef enum rkMUXER_CHN_TYPE_E {
    MUXER_CHN_TYPE_VIDEO = 0,
    MUXER_CHN_TYPE_AUDIO = 1,
} MUXER_CHN_TYPE_E;

// The input of a multiplexer channel that a source binds to.
typedef struct rkMUXER_CHN_S {
    MOD_ID_E enModId;
    MUXER_CHN_TYPE_E enChnType;
    RK_S32 s32ChnId;
} MUXER_CHN_S;

RK_S32 RK_MPI_MUXER_EnableChn(MUXER_CHN chn, MUXER_CHN_ATTR_S *attr);
// Finishes a running stream first. RK_ERR_SYS_BUSY while bound.
RK_S32 RK_MPI_MUXER_DisableChn(MUXER_CHN chn);
RK_S32 RK_MPI_MUXER_StreamStart(MUXER_CHN chn);
// Finishes the file being written (its index written out) and reports its end.
RK_S32 RK_MPI_MUXER_StreamStop(MUXER_CHN chn);
RK_S32 RK_MPI_MUXER_Bind(const MPP_CHN_S *src, const MUXER_CHN_S *dst);
RK_S32 RK_MPI_MUXER_UnBind(const MPP_CHN_S *src, const MUXER_CHN_S *dst);

#ifdef __cplusplus
}
#endif

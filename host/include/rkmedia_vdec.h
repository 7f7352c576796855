// Media stack: video decoder channels. A decoder takes coded video in media buffers and puts
// out the decoded pictures (NV12) to its bound sinks and its pull queue. A buffer of size 0
// ends the stream: the decoder puts out the pictures it still holds.
#pragma once

#include "rkmedia_buffer.h"
#include "rkmedia_codec.h"
#include "rkmedia_common.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef RK_S32 VDEC_CHN;

typedef enum rkVIDEO_MODE_E {
    VIDEO_MODE_STREAM = 0, // input buffers are pieces of a byte stream
    VIDEO_MODE_FRAME = 1,  // each input buffer is one whole frame
} VIDEO_MODE_E;

typedef enum rkVIDEO_DECODEC_MODE_E {
    VIDEO_DECODEC_SOFTWARE = 0,
    VIDEO_DECODEC_HADRWARE = 1,
} VIDEO_DECODEC_MODE_E;

typedef struct rkVDEC_CHN_ATTR_S {
    CODEC_TYPE_E enCodecType;
    VIDEO_MODE_E enMode;
    VIDEO_DECODEC_MODE_E enDecodecMode;
} VDEC_CHN_ATTR_S;

RK_S32 RK_MPI_VDEC_CreateChn(VDEC_CHN chn, const VDEC_CHN_ATTR_S *attr);
RK_S32 RK_MPI_VDEC_DestroyChn(VDEC_CHN chn);

#ifdef __cplusplus
}
#endif

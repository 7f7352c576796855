// Media stack: video encoder channels (H.264 and JPEG). A channel takes NV12 pictures through
// its input (a bound source or RK_MPI_SYS_SendMediaBuffer) and produces one coded buffer per
// picture: an H.264 access unit in Annex-B form (SPS and PPS before every IDR picture, no
// B-frames), or a whole JPEG file. Output buffers go to the bound sinks, the output callback and
// the pull queue, on the channel's own thread, and keep the input picture's time stamp.
#pragma once

#include "rkmedia_api.h"
#include "rkmedia_codec.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef RK_S32 VENC_CHN;

typedef enum rkVENC_RC_MODE_E {
    VENC_RC_MODE_NONE = 0,
    VENC_RC_MODE_H264CBR = 1,
    VENC_RC_MODE_H264VBR = 2,
    VENC_RC_MODE_MJPEGCBR = 3,
} VENC_RC_MODE_E;

typedef struct rkVENC_ATTR_JPEG_S {
    RK_U32 u32ZoomWidth; // size of the coded picture; 0 keeps the picture size
    RK_U32 u32ZoomHeight;
    RK_U32 u32ZoomVirWidth;
    RK_U32 u32ZoomVirHeight;
    RK_BOOL bZoomEnable;
} VENC_ATTR_JPEG_S;

typedef struct rkVENC_ATTR_S {
    CODEC_TYPE_E enType;
    IMAGE_TYPE_E imageType; // of the input pictures; NV12
    RK_U32 u32VirWidth;     // strides of the input pictures
    RK_U32 u32VirHeight;
    RK_U32 u32Profile; // H.264 profile_idc: 66 baseline, 77 main, 100 high
    RK_BOOL bByFrame;
    RK_U32 u32PicWidth;
    RK_U32 u32PicHeight;
    RK_U32 enRotation;
    VENC_ATTR_JPEG_S stAttrJpege;
} VENC_ATTR_S;

typedef struct rkVENC_H264_RC_S {
    RK_U32 u32Gop; // pictures from one IDR picture to the next
    RK_U32 u32SrcFrameRateNum;
    RK_U32 u32SrcFrameRateDen;
    RK_U32 fr32DstFrameRateNum;
    RK_U32 fr32DstFrameRateDen;
    RK_U32 u32BitRate;    // CBR: the bit rate, bit/s
    RK_U32 u32MaxBitRate; // VBR: the ceiling, bit/s
} VENC_H264_RC_S;

typedef struct rkVENC_RC_ATTR_S {
    VENC_RC_MODE_E enRcMode;
    VENC_H264_RC_S stH264Cbr;
    VENC_H264_RC_S stH264Vbr;
} VENC_RC_ATTR_S;

typedef struct rkVENC_CHN_ATTR_S {
    VENC_ATTR_S stVencAttr;
    VENC_RC_ATTR_S stRcAttr;
} VENC_CHN_ATTR_S;

// Pictures the channel accepts from now on: -1 all (the state after creation), 0 none, n the next n.
typedef struct rkVENC_RECV_PIC_PARAM_S {
    RK_S32 s32RecvPicNum;
} VENC_RECV_PIC_PARAM_S;

typedef struct rkVENC_JPEG_PARAM_S {
    RK_U32 u32Qfactor; // 1..99
    RK_U8 u8YQt[64];
    RK_U8 u8CbQt[64];
    RK_U8 u8CrQt[64];
    RK_U32 u32MCUPerECS;
} VENC_JPEG_PARAM_S;

RK_S32 RK_MPI_VENC_CreateChn(VENC_CHN chn, VENC_CHN_ATTR_S *attr);
// Waits for a picture being coded and for a running output callback, then drops the channel.
// RK_ERR_SYS_BUSY while the channel is bound.
RK_S32 RK_MPI_VENC_DestroyChn(VENC_CHN chn);
RK_S32 RK_MPI_VENC_StartRecvFrame(VENC_CHN chn, const VENC_RECV_PIC_PARAM_S *param);
RK_S32 RK_MPI_VENC_SetJpegParam(VENC_CHN chn, const VENC_JPEG_PARAM_S *param);
// The next picture of an H.264 channel is coded as an IDR picture, with its SPS and PPS.
RK_S32 RK_MPI_VENC_RequestIDR(VENC_CHN chn, RK_BOOL instant);

#ifdef __cplusplus
}
#endif

// Media stack: system (channels, binding, buffer hand-over), video input, RGA channels,
// video output and log levels. The encoder, multiplexer and decoder have headers of their own.
#pragma once

#include "rkmedia_buffer.h"
#include "rkmedia_common.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- system
typedef void (*OutCbFunc)(MEDIA_BUFFER mb);
typedef void *RK_EVENT_HANDLE;
typedef struct rkEVENT_S {
    RK_U32 type;
    RK_S32 value;
    RK_CHAR text[128];
} EVENT_S;
typedef void (*EventCbFunc)(RK_EVENT_HANDLE handle, void *event);

RK_S32 RK_MPI_SYS_Init(void);
// Frames produced by src are also handed to dst. A source may feed several sinks and can still be pulled.
RK_S32 RK_MPI_SYS_Bind(const MPP_CHN_S *src, const MPP_CHN_S *dst);
RK_S32 RK_MPI_SYS_UnBind(const MPP_CHN_S *src, const MPP_CHN_S *dst);
// Takes the next output buffer of a channel; waits at most timeout_ms (-1: for ever). Returns
// null on time-out, for an unknown channel, and when the channel is destroyed meanwhile.
MEDIA_BUFFER RK_MPI_SYS_GetMediaBuffer(MOD_ID_E mod, RK_S32 chn, RK_S32 timeout_ms);
// Hands a buffer to a channel's input. The channel has used or copied it when this returns;
// the caller keeps its reference.
RK_S32 RK_MPI_SYS_SendMediaBuffer(MOD_ID_E mod, RK_S32 chn, MEDIA_BUFFER mb);
// Every output buffer of the channel also goes to cb (on the producing thread); cb releases it.
RK_S32 RK_MPI_SYS_RegisterOutCb(const MPP_CHN_S *chn, OutCbFunc cb);
RK_S32 RK_MPI_SYS_RegisterEventCb(const MPP_CHN_S *chn, RK_EVENT_HANDLE handle, EventCbFunc cb);

// ---- video input
typedef RK_S32 VI_PIPE;
typedef RK_S32 VI_CHN;

typedef enum rkVI_CHN_BUF_TYPE {
    VI_CHN_BUF_TYPE_DMA = 0,
    VI_CHN_BUF_TYPE_MMAP = 1,
} VI_CHN_BUF_TYPE;

typedef enum rkVI_CHN_WORK_MODE {
    VI_WORK_MODE_NORMAL = 0,
    VI_WORK_MODE_LUMA_ONLY = 1,
} VI_CHN_WORK_MODE;

typedef struct rkVI_CHN_ATTR_S {
    const RK_CHAR *pcVideoNode;
    RK_U32 u32Width;
    RK_U32 u32Height;
    IMAGE_TYPE_E enPixFmt;
    RK_U32 u32BufCnt;
    VI_CHN_BUF_TYPE enBufType;
    VI_CHN_WORK_MODE enWorkMode;
} VI_CHN_ATTR_S;

RK_S32 RK_MPI_VI_SetChnAttr(VI_PIPE dev, VI_CHN chn, const VI_CHN_ATTR_S *attr);
// Starts capturing; the channel then produces frames until it is disabled.
RK_S32 RK_MPI_VI_EnableChn(VI_PIPE dev, VI_CHN chn);
RK_S32 RK_MPI_VI_DisableChn(VI_PIPE dev, VI_CHN chn);
// Starts the stream of an enabled channel (an enabled channel already streams here).
RK_S32 RK_MPI_VI_StartStream(VI_PIPE dev, VI_CHN chn);

// ---- RGA channels: crop, scale, rotate and convert every input buffer
typedef RK_S32 RGA_CHN;

typedef enum rkRGA_FLIP_E {
    RGA_FLIP_NULL = 0,
    RGA_FLIP_H = 1,
    RGA_FLIP_V = 2,
    RGA_FLIP_HV = 3,
} RGA_FLIP_E;

typedef struct rkRGA_INFO_S {
    IMAGE_TYPE_E imgType;
    RK_U32 u32X;
    RK_U32 u32Y;
    RK_U32 u32Width;
    RK_U32 u32Height;
    RK_U32 u32HorStride;
    RK_U32 u32VirStride;
} RGA_INFO_S;

typedef struct rkRGA_ATTR_S {
    RGA_INFO_S stImgIn;
    RGA_INFO_S stImgOut;
    RK_U16 u16Rotaion; // 0, 90, 180 or 270
    RK_BOOL bEnBufPool;
    RK_U16 u16BufPoolCnt;
    RGA_FLIP_E enFlip;
} RGA_ATTR_S;

RK_S32 RK_MPI_RGA_CreateChn(RGA_CHN chn, const RGA_ATTR_S *attr);
RK_S32 RK_MPI_RGA_DestroyChn(RGA_CHN chn);

// ---- video output on a display plane
typedef RK_S32 VO_CHN;

typedef enum rkVO_PLANE_TYPE_E {
    VO_PLANE_PRIMARY = 0,
    VO_PLANE_OVERLAY = 1,
    VO_PLANE_CURSOR = 2,
} VO_PLANE_TYPE_E;

typedef struct rkVO_CHN_ATTR_S {
    const RK_CHAR *pcDevNode;
    RK_U32 u32ConIdx;
    RK_U32 u32EncIdx;
    RK_U32 u32CrtcIdx;
    VO_PLANE_TYPE_E emPlaneType;
    IMAGE_TYPE_E enImgType;
    RK_U32 u32Width;  // display mode; 0 keeps the connector's current mode
    RK_U32 u32Height;
    RK_U16 u16Fps;
    RK_U16 u16Zpos;
    RECT_S stImgRect;  // part of the input buffer shown
    RECT_S stDispRect; // where on the screen, scaled to fit
} VO_CHN_ATTR_S;

RK_S32 RK_MPI_VO_CreateChn(VO_CHN chn, const VO_CHN_ATTR_S *attr);
RK_S32 RK_MPI_VO_DestroyChn(VO_CHN chn);

// ---- log levels of the media stack's modules
typedef struct rkLOG_LEVEL_CONF_S {
    MOD_ID_E enModId;
    RK_S32 s32Level;
    RK_CHAR cModName[16];
} LOG_LEVEL_CONF_S;

// A module name of "all" sets every module.
RK_S32 RK_MPI_LOG_SetLevelConf(LOG_LEVEL_CONF_S *conf);
// Fills the level and name of conf->enModId.
RK_S32 RK_MPI_LOG_GetLevelConf(LOG_LEVEL_CONF_S *conf);

#ifdef __cplusplus
}
#endif

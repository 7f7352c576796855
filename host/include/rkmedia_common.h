// Media stack: basic types, module ids, image types and result codes.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t RK_U8;
typedef uint16_t RK_U16;
typedef uint32_t RK_U32;
typedef uint64_t RK_U64;
typedef int8_t RK_S8;
typedef int16_t RK_S16;
typedef int32_t RK_S32;
typedef int64_t RK_S64;
typedef char RK_CHAR;
typedef float RK_FLOAT;
typedef double RK_DOUBLE;
typedef void RK_VOID;
typedef int RK_BOOL;

#define RK_TRUE 1
#define RK_FALSE 0
#define RK_NULL 0

// Module ids: the first field of a channel record.
typedef enum rkMOD_ID_E {
    RK_ID_UNKNOW = 0,
    RK_ID_VB = 1,
    RK_ID_SYS = 2,
    RK_ID_VDEC = 3,
    RK_ID_VENC = 4,
    RK_ID_VO = 8,
    RK_ID_VI = 9,
    RK_ID_RGA = 18,
    RK_ID_MUXER = 20,
    RK_ID_BUTT = 64,
} MOD_ID_E;

// Image types of media buffers and channels. Byte orders in memory:
// RGB888 is B, G, R; ARGB8888 is B, G, R, A; YUYV422 is Y0 U Y1 V; UYVY422 is U Y0 V Y1.
typedef enum rkIMAGE_TYPE_E {
    IMAGE_TYPE_UNKNOW = 0,
    IMAGE_TYPE_NV12 = 4,     // Y plane, then interleaved U,V at half width and half height
    IMAGE_TYPE_NV16 = 10,    // Y plane, then interleaved U,V at half width and full height
    IMAGE_TYPE_YUYV422 = 13,
    IMAGE_TYPE_UYVY422 = 14,
    IMAGE_TYPE_RAW8 = 16, // bytes as the sensor sends them (two a sample from a 16-bit sensor)
    IMAGE_TYPE_RGB888 = 19,
    IMAGE_TYPE_ARGB8888 = 21,
    IMAGE_TYPE_BUTT = 64,
} IMAGE_TYPE_E;

// Channel record: module, device and channel id, in this order.
typedef struct rkMPP_CHN_S {
    MOD_ID_E enModId;
    RK_S32 s32DevId;
    RK_S32 s32ChnId;
} MPP_CHN_S;

typedef struct rkRECT_S {
    RK_S32 s32X;
    RK_S32 s32Y;
    RK_U32 u32Width;
    RK_U32 u32Height;
} RECT_S;

// Results: 0 is success, every failure is a positive code.
enum {
    RK_ERR_SYS_OK = 0,
    RK_ERR_SYS_NULL_PTR = 1,
    RK_ERR_SYS_NOTREADY = 2,
    RK_ERR_SYS_NOT_PERM = 3,
    RK_ERR_SYS_NOMEM = 4,
    RK_ERR_SYS_ILLEGAL_PARAM = 5,
    RK_ERR_SYS_BUSY = 6,
    RK_ERR_SYS_NOT_SUPPORT = 7,
    RK_ERR_SYS_EXIST = 8,
    RK_ERR_SYS_UNEXIST = 9,
};

#ifdef __cplusplus
}
#endif

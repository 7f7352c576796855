// Media stack: codec types shared by the encoder, decoder and multiplexer.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef enum rkCODEC_TYPE_E {
    RK_CODEC_TYPE_NONE = -1,
    RK_CODEC_TYPE_H264 = 5,
    RK_CODEC_TYPE_H265 = 6,
    RK_CODEC_TYPE_JPEG = 7,
    RK_CODEC_TYPE_MJPEG = 8,
} CODEC_TYPE_E;

#ifdef __cplusplus
}
#endif

// Image-algorithm library (libITA): turns the 256 x 192 module's raw frames into pictures and
// keeps its corrections (shutter, non-uniformity, K tables, pot-cover model). One instance at a
// time, named by its handle; the library calls the program back through a record of 27 slots
// and reaches files through the program's porting_file_* functions.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int64_t ITA_HANDLE; // 0: no instance
typedef int ITA_RESULT;     // 0, or a negative code

enum {
    ITA_OK = 0,
    ITA_ERR_HANDLE = -1,   // no instance behind the handle
    ITA_ERR_ARGUMENT = -2, // a missing record, an unknown control or a value out of range
    ITA_NUC_BUSY = -14,    // the non-uniformity correction is still settling: no picture
    ITA_SHUTTER_BUSY = -15 // the shutter is cycling: no picture
};

// Callbacks into the program; slot numbers in brackets.
typedef int (*ITA_READ_CONFIG_CB)(int camera_id, unsigned char *buf, int buf_len, int *out_len); // [0]
typedef int (*ITA_SHUTTER_CB)(int camera_id, int status);                                         // [2]
typedef int (*ITA_SENSOR_TEMP_CB)(int camera_id, int kind, int *flag, int16_t *raw, float *temp); // [4]
typedef int (*ITA_I2C_OPEN_CB)(void);                                                             // [5]
typedef int (*ITA_I2C_CLOSE_CB)(void);                                                            // [6]
typedef int (*ITA_I2C_READ_CB)(int camera_id, uint16_t reg, uint8_t *value);                      // [7]
typedef int (*ITA_I2C_WRITE_CB)(int camera_id, uint16_t reg, uint8_t value);                      // [8]
typedef int (*ITA_PACKAGE_READ_CB)(int camera_id, unsigned char *buf, int offset, int size, int range);        // [13]
typedef int (*ITA_PACKAGE_WRITE_CB)(int camera_id, const unsigned char *data, int offset, int size, int range); // [15]
typedef int (*ITA_K_GET_CB)(int camera_id, int reserved, int kind, float *value); // [16]
typedef int (*ITA_K_SET_CB)(int camera_id, int reserved, int kind, float value);  // [17]
typedef void (*ITA_SLOT_CB)(void);                                                // unused slots

typedef struct ITA_CALLBACKS {
    ITA_READ_CONFIG_CB read_config;
    ITA_SLOT_CB slot1;
    ITA_SHUTTER_CB shutter;
    ITA_SLOT_CB slot3;
    ITA_SENSOR_TEMP_CB sensor_temp;
    ITA_I2C_OPEN_CB i2c_open;
    ITA_I2C_CLOSE_CB i2c_close;
    ITA_I2C_READ_CB i2c_read;
    ITA_I2C_WRITE_CB i2c_write;
    ITA_SLOT_CB slot9;
    ITA_SLOT_CB slot10;
    ITA_SLOT_CB slot11;
    ITA_SLOT_CB slot12;
    ITA_PACKAGE_READ_CB package_read;
    ITA_SLOT_CB slot14;
    ITA_PACKAGE_WRITE_CB package_write;
    ITA_K_GET_CB k_get;
    ITA_K_SET_CB k_set;
    ITA_SLOT_CB slot18_26[9];
} ITA_CALLBACKS;

// Called once the K values of a collection are taken: the gear and the caller's parameter.
typedef int (*ITA_COLLECTK_CB)(int gear, int user_param);

// The outcome of ITA_ISP, eight pointer-sized words: picture (word 0) stays valid until the
// next ITA_ISP on the handle; length (word 2) is its size in bytes.
typedef struct ITA_ISP_RESULT {
    void *picture;
    intptr_t format; // 0: packed Y, U, Y, V
    intptr_t length;
    intptr_t width;
    intptr_t height;
    intptr_t frame; // frames handed to ITA_ISP so far
    intptr_t reserved[2];
} ITA_ISP_RESULT;

// Pot-cover (lens-cap) model: width x height signed 16-bit values at data; status is set by the
// library (negative: refused).
typedef struct ITA_POT_MODEL {
    int32_t width;
    int32_t height;
    int16_t *data;
    int32_t status;
} ITA_POT_MODEL;

typedef struct ITA_POINT {
    int32_t x;
    int32_t y;
} ITA_POINT;

typedef struct ITA_PARAM_INFO {
    int32_t width;
    int32_t height;
    int32_t raw_bits;
    int32_t frame_rate;
    int32_t reserved[12];
} ITA_PARAM_INFO;

typedef struct ITA_PREPARE_INFO {
    int32_t word[6]; // 24 bytes
} ITA_PREPARE_INFO;

typedef struct ITA_VERSION_INFO {
    char text[196];
} ITA_VERSION_INFO;

ITA_HANDLE ITA_Init(int camera_id, int mode, int width, int height, int flags);
ITA_RESULT ITA_Register(ITA_HANDLE handle, const ITA_CALLBACKS *callbacks);
ITA_RESULT ITA_ConfigureDetector(ITA_HANDLE handle, int clock_hz);
// value points at a float for control 2, at an int for every other control.
ITA_RESULT ITA_ImageControl(ITA_HANDLE handle, int control, void *value);
ITA_RESULT ITA_GetParamInfo(ITA_HANDLE handle, ITA_PARAM_INFO *info);
ITA_RESULT ITA_Prepare(ITA_HANDLE handle, ITA_PREPARE_INFO *info);
ITA_RESULT ITA_Version(ITA_HANDLE handle, ITA_VERSION_INFO *info);
// op 0: fill the model from the last raw frame; 1: load a model; 2: collection switch (int);
// 4: mode (int); 6: apply (int); 7: read the collection switch into the int.
ITA_RESULT ITA_PotCoverRestrain(ITA_HANDLE handle, int op, void *param);
ITA_RESULT ITA_ISP(ITA_HANDLE handle, const void *raw, int raw_len, ITA_ISP_RESULT *result);
ITA_RESULT ITA_Debugger(ITA_HANDLE handle, int op, void *param);
// param points at an int, or is none for type 8.
ITA_RESULT ITA_BaseControl(ITA_HANDLE handle, int type, void *param);
ITA_RESULT ITA_Uninit(ITA_HANDLE handle);
// op 0 and 1: an ITA_POINT; op 2: an int.
ITA_RESULT ITA_CorrectBadPoints(ITA_HANDLE handle, int op, void *param);
// Takes the K values at the black-body temperature 25 frames later and then calls done from a
// thread of the library's own.
ITA_RESULT ITA_CollectK(ITA_HANDLE handle, int gear, ITA_COLLECTK_CB done, float black_temp, int user_param);
// Hands the K values (kinds 0 to 3) to the program's K callback.
ITA_RESULT ITA_SaveK(ITA_HANDLE handle, int gear);

#ifdef __cplusplus
}
#endif

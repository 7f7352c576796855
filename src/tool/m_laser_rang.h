// Laser range finder on the serial port "/dev/ttyS2", powered through an enable line on a sysfs
// GPIO. Distances are in tenths of a metre. Results: 0 (or a count) on success; -1 bad reply
// (status byte 0, check byte wrong, too short), -2 nothing received, -3 send failed.
#pragma once

#include <cstdint>

#include "lvgl.h"

enum {
    LASER_BAD_REPLY = -1,
    LASER_NO_REPLY = -2,
    LASER_SEND_FAILED = -3,
};

// Commands: single measurement, continuous measurement, stop.
enum : uint8_t {
    LASER_CMD_SINGLE = 0x88,
    LASER_CMD_CONTINUOUS = 0x89,
    LASER_CMD_STOP = 0x8E,
};

constexpr int LASER_FRAME_LEN = 8;
// Every reply is read into a buffer of this size; a longer one is cut to it.
constexpr int LASER_REPLY_MAX = 64;

// Opens the port (115200 8N1, no flow control) and switches the module off; 0 or -1.
int laser_rang_init();
void laser_rang_close();
// Enable line: GPIO 0 as an output at 0.
void rang_engpio_init();
// 1 powers the module, 0 switches it off, unless the start-up check holds it on.
void rang_engpio_ctl(int val);
// The start-up check's own hold on the line: 1 powers the module until the check lets go with 0;
// the line then follows rang_engpio_ctl again.
void rang_engpio_check(int val);

// 8-bit sum of len bytes.
int checkSum(const uint8_t *data, int len);
// Copies a len-byte frame to dst and puts the 8-bit sum of bytes 2..len-2 into its last byte;
// returns that sum.
int laser_frame_seal(const uint8_t *src, int len, uint8_t *dst);
// The sealed command frame of a command byte.
void laser_cmd_frame(uint8_t cmd, uint8_t out[LASER_FRAME_LEN]);

// One reply (at most LASER_REPLY_MAX bytes into out, which holds that many); its length, or a
// negative code.
int get_recvData(uint8_t *out);
// One reply's distance into *out; 0 or a negative code (*out untouched then).
int rec_continuous_val(int *out);
// Sends a single measurement and checks only the reply's check byte (the status may be 0).
int rang_checkConnect();
// One single measurement: the distance into *out; 0 or a negative code.
int one_gauge(int *out);
int send_continuous_gauge();
int continuous_gauge_once(int *out);
int stop_continuous_gauge();

// LVGL timer body: one powered measurement with its display, then the timer pauses.
void laser_single_timer_cb(lv_timer_t *timer);

// Serial link to the infrared core ("/dev/ttyS1", 115200 8N1): the 0x68 frame, its exchanges,
// the command set, the firmware and table transfers, and the gk and bp framings.
//
// Command results: -2 when the core is not connected (nothing is sent), -1 when the exchange
// fails, -3 for a zone or zoom position beyond the sensor, else 0 or the value read.
// Exchanges are serialised: one exchange (and one whole transfer) holds the link at a time.
#pragma once

#include <cstdint>

// Largest reply one read takes from the core.
constexpr int JL_REPLY_MAX = 1024;

// --- link and 0x68 frame ---
// Returns the connection check's chip word, or -1 when the port or the core is unreachable.
int jl_uart_init();
void jl_uart_deinit();
// Sends frame (its sum is filled in place) and copies the reply, at most reply_size bytes,
// into reply. Returns the number of bytes copied or -1. mode: 0 waits 3 s, 1 70 s, 2 6 min.
int get_func_package(unsigned char *frame, int len, unsigned char *reply, int reply_size, int mode);
// Sends frame and waits for a reply with a correct sum; 0 or -1.
int set_func_package(unsigned char *frame, int len, int mode);
int get_recvData(unsigned char *reply, int reply_size, int mode);
int rev_checkSum(int mode);
// Sum of every byte but 6 and 7, modulo 65536.
uint16_t jl_frame_sum16(const unsigned char *frame, unsigned len);
// Copies len bytes of src to dst with the sum in bytes 6 (low) and 7 (high); returns the sum.
uint16_t jl_fill_checksum(const unsigned char *src, unsigned len, unsigned char *dst);
void jl_get_sensor_size(uint16_t *width, uint16_t *height);

// --- identity and status ---
int jl_checkConnect();
int jl_get_sw_version(uint32_t *ver);
int jl_get_hw_version(uint32_t *ver);
int jl_get_manufacturers(uint32_t *id);
// 1, 2, or 0 for an unknown mode.
int get_ir_mode();
int get_pixels(uint16_t *width, uint16_t *height);
int jl_get_bad_pixel_num();
int get_shutter_state();
int jl_cover_get_state();
int jl_get_avg_value(uint16_t *val);
int jl_get_vd_value(uint16_t *val);
int jl_get_HotSpot_Point(int w, int h, int mirror, int *x, int *y);
int jl_get_bias_value(uint16_t val[7]);
int get_bad_list();

// --- image settings ---
int jl_set_Pallet(int n);
int jl_set_imageBrightness(int level);
int jl_set_imageContrast(int level);
int jl_set_imageDDE(int level);
int jl_set_imageDDE_mode(int mode);
int jl_set_imageDenoise(int level);
// 0 or 1.
int jl_set_imageVertical(int v);
int jl_set_HotSpot(int on);
int jl_set_HotSpot_Zoom(int value);
int jl_set_zoom(int value);
int jl_set_frame_static(int on);
int jl_set_zone_HotSpot(int x1, int y1, int x2, int y2);

// --- video output format ---
int jl_set_outputFormat(int f);
int jl_set_outputCVBS(int f);
int jl_set_outputYUV(int f);
int jl_set_out_format_bt601();
int jl_set_out_format_bt656();
int jl_set_out_format_yuv();
int jl_set_out_format_bt656_g();

// --- shutter ---
// state 0..4; other values send the neutral pair.
int jl_set_shutter_state(int state);
int jl_set_shutter_time();
int jl_close_shutter();
int jl_shutter_ctl(int v);

// --- parameters, calibration, lens cover ---
int jl_reset_Parameter();
int jl_save_Parameter();
int jl_cover_save();
int jl_cover_ctl(int v);
int jl_cover_calib();
int jl_low_gain_calib();
int jl_high_gain_calib();
int jl_save_gain();
int jl_ooc_init();
int jl_ooc_adj();
int jl_ooc_save();
int jl_set_bias_value(int index, int value);
int jl_svae_bias_value();

// --- bad pixels ---
int set_bad_calibration_mode();
int close_bad_menu();
int bad_up();
int bad_down();
int bad_left();
int bad_right();
int bad_ok();
int jl_manual_bad_pixel_calibration(int x, int y);
int jl_store_bad_pixel();
int bad_save();
int bad_clean();
int jl_auto_scan_bad_pixel();
int jl_auto_bad_pixel_calibration();

// --- transfers ---
// The largest firmware image and palette table sent: at the link's speed 1 MiB takes minutes,
// and the core's images are far smaller. An empty or larger file is refused before its start
// frame (-1, logged).
constexpr long JL_FIRMWARE_MAX_BYTES = 4L << 20;
constexpr long JL_PALETTE_MAX_BYTES = 1L << 20;
int jl_firmware_update(const char *path);
int jl_pallet_update(const char *path);
// -3 when the file cannot be opened, -4 when its size is not width x height x 2.
int jl_OP_update(const char *path);
int get_G_data(const char *path);
int get_O_data(const char *path);

// --- gk frame: F0, n + 1, 36, payload, 8-bit sum, FF ---
unsigned char jl_frame_sum8(const unsigned char *payload, unsigned n);
unsigned char gk_build_frame(const unsigned char *payload, unsigned n, unsigned char *out);
int gk_set_func_package(const unsigned char *payload, unsigned n, int mode);
// Replies are cut to 32 bytes; -3 from the receive marks the core's refusal.
int gk_get_func_package(const unsigned char *payload, unsigned n, unsigned char *reply, int reply_size, int mode);
int gk_get_recvData(unsigned char *reply, int reply_size, int mode);
int gk_rev_checkSum(int mode);
int gk_set_image_Zoom(int x, int y, int zoom, int pip);
// The two fixed gk start frames, 500 ms apart.
int gk_send_start_frames();
int jl_stick_TI640();
int jl_colse_auto_TI640();
int jl_open_auto_TI640();
int jl_get_guogai_TI640();
int jl_save_guogai_TI640();
int jl_set_guogai_TI640(int a, int b);
int jl_close_shutter_Ti640();

// --- bp frame: caller's bytes 0-2, length L at 3-4, payload from 5, sum at 5 + L ---
int update_checkSum_bp(const unsigned char *data, unsigned len);
// The sum of a request's payload, or -1 when its length field runs past len.
int sned_checkSum_bp(const unsigned char *frame, unsigned len);
// The sum of a data reply's payload, or -1 when its length field runs past len.
int rec_checkSum_bp(const unsigned char *reply, unsigned len);
int fill_checkSum_bp(unsigned char *frame, unsigned len);
int set_func_package_bp(unsigned char *frame, unsigned len);
int is_send_success_bp();
// Returns the payload length L, copying the payload into reply (L must fit reply_size).
int get_func_package_bp(unsigned char *frame, unsigned len, unsigned char *reply, int reply_size, int mode);
int get_recvData_bp(unsigned char *reply, int reply_size, int mode);

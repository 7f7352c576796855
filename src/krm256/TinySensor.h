// The 256x192 infrared module (mini256, in its Zevo-C form): commands over "/dev/i2c-3"
// through the module SDK, video either read here over SPI ("/dev/spidev1.0") and pushed into
// the video pipeline (Zevo-C path) or taken by the video input from the parallel port (DVP
// path); the image settings, shutter, measurement, calibrations and defective pixels.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// ------------------------------------------------------------------ state, start and stop

// 1 once a start path has reached the module; every image setter answers -1 while it is 0.
extern std::atomic<int> mini256_started;
extern int ir256_high_temp_limit; // degrees Celsius; the relay goes on above it
extern int ir256_low_temp_limit;

int zevoc_globals_init();
// Zevo-C start and stop: module, SPI port, stream and temperature threads.
int zevoc_init();
int zevoc_uninit();
// Module start of the Zevo-C path (transport, video output 256x384, SPI port).
int ZevoC_init();
struct zevoc_stream_info {
    int width, height, fps;
};
int zevocStreamOn(const zevoc_stream_info *sensor);
int ZevoC_stream_on(const zevoc_stream_info *sensor);
// Module start of the DVP path.
int init_mini_256();
void set_mini256_stop();
// 1 when the firmware version kept at the last start ends in 1.3.
int get_mini256_version();
void mini256_sdk_log_level_set(int level);
int mini256_write_lib_version();

int gpio_iracmera_init();
int gpio_iracmera_close();
int gpio_iracmera_set(int on);
int gpio_relay_sw(int on);
int set_ht_warning(int celsius);
int set_lt_warning(int celsius);
int set_dvp_voltage(int ng);

// ------------------------------------------------------------------ frame and temperature paths

constexpr int ZEVOC_W = 256;
constexpr int ZEVOC_H = 192;
constexpr int ZEVOC_HALF_BYTES = ZEVOC_W * ZEVOC_H * 2;

struct zevoc_temp_stats {
    float max_temp;
    int max_x, max_y;
    float min_temp;
    int min_x, min_y;
};

struct zevoc_frame_copy {
    uint8_t data[ZEVOC_W * ZEVOC_H * 3];
    int size;
    uint32_t frame_count;
};

int spiInit(const char *path, uint32_t speed, uint8_t mode, uint8_t bits);
int zevoc_spi_transfer(int fd, const uint8_t *tx, uint8_t *rx, int length);
// One half of a frame (mode 0 image, 1 temperature) into dst; 0, or -1 when a transfer
// failed (the frame is then not to be used).
int zevoc_spi_read_frame(uint8_t *dst, int size, int mode);
void *loopPullStream_Zevoc(void *arg);
void *loopPullTemp_Zevoc(void *arg);
int zevoc_stream_thread();
int zevoc_temp_thread();
void zevoc_frame_get(zevoc_frame_copy *copy);
void zevoc_temp_frame_get(uint16_t *dst);
// 0, or -1 for an index outside 0..3.
int zevoc_quad_temp_get(zevoc_temp_stats *dst, int index);
void ir256_set_quad_temp(int on);
int zevoc_rect_temp(const uint16_t *frame, int width, int height, int x, int y, int ex, int ey,
                    zevoc_temp_stats *stats);
float temp_val(const uint16_t *frame, int width, int height, int x, int y);
void zevoc_y14_to_gray(uint8_t *rgb, const uint16_t *values, int count);
int saveToFile(const void *data, size_t length);
// What the temperature thread found last: whole frame and centre.
void zevoc_frame_temps_get(zevoc_temp_stats *whole, float *centre);
// Degrees Celsius of a raw value in 1/64 K (and in 1/16 K).
float zevoc_raw_to_celsius(uint16_t raw);
float zevoc_raw16_to_celsius(uint16_t raw);

// ------------------------------------------------------------------ image settings and shutter

int ir256_set_Pallet(int palette);
int ir256_setPallet(int index);
int ir256_imageBrightness(int setting);
int ir256_imageContrast(int setting);
int ir256_set_imageAgc(int value);
int ir256_set_imageDde(int value);
int ir256_set_imageSnr(int value);
int ir256_set_imageTnr(int value);
int ir256_get_imageAgc();
int ir256_get_imageDde();
int ir256_get_imageSnr();
int ir256_get_imageTnr();
int ir256_set_imageDDE_mode(int mode);
int ir256_set_imageFlyerMode(int mode);
int setMirror_flip(int value);
void get_ZevocParms();
int getImage_param(const int *fusion_and_osd);
// Palette index, emissivity, gain, brightness, contrast, AGC, DDE, SNR, TNR, fusion, OSD.
constexpr int IR256_PARAM_COUNT = 11;
void ir256_params_get(int *dst);
int ir_256setShutter(int value);
int ir256_shutter_ctrl_status(int mode);
void ir256_shutter_ctrl(int on);
int get_shutter_enable_status();
void ir256_restore_default_cfg(int selector);
void ir256_save_conf();
void set_host_pot_rect(int x, int y, int width, int height);
// The hot-spot rectangle as kept: x1, y1, x2, y2.
void get_host_pot_rect(uint16_t out[4]);
int mini256_refresh_temp();

// ------------------------------------------------------------------ measurement and calibration

struct zevoc_gain_state;
// The automatic gain switch of the temperature thread; a gain selection clears its counts.
zevoc_gain_state *ir256_gain_state();
extern int zevoc_auto_gain;
extern int ir256_last_error;
int setTempRange(int selection);
int setEmissivity(int value);
int setDistance(int distance);
int setOnecalibration(int celsius);
int setTwocalibration(int celsius);
int ir256_setPotcover(int celsius);
int ir256_set_new_kt(const char *path);
int ir256_set_new_bt(const char *path);
int ir256_set_new_nuc(const char *path);
int ir256_load_nuc_from_storage(int flag);
int ir256_update_fw(const char *path);
int ir256_set_dpc_bad_point(int x, int y);
int ir256_remove_dpc_bad_point(int x, int y);
int ir256_set_dpc_auto_calibration();
int ir256_error_take(int *out);

// ------------------------------------------------------------------ analogue output

int ir256_set_cvbs_out(int on);
int ir256_set_cvbs_palette(int palette);

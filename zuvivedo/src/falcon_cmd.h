// The infrared module's command set: one function per module command. Each returns 0, the
// framer's code on a transport failure, or -1 (bad argument), -20 (not supported by this
// module) or -26 (identity, state or flash check failed). Points are packed y << 16 | x.
#pragma once

#include <cstdint>

// Video output.
struct preview_params {
    uint8_t source;
    uint8_t mode; // 1: the module's flag byte 0x80
    uint16_t width;
    uint16_t height;
    uint8_t fps;
    uint8_t last;
};
int y16_preview_start(int source, int mode);
int y16_preview_stop(int source);
int preview_start(const preview_params *params);
int preview_stop(int source);
int cmd_080f_send(int value);

// Shutter, sensor temperatures, lens cover.
int shutter_trigger(int action);
int shutter_status_get(uint8_t *out1, uint8_t *out2);
int shutter_ctl_set(int flag);
int shutter_open_set(int position);
int shutter_vtemp_get(int16_t *out);
int cur_vtemp_get(int16_t *out);
int lens_vtemp_get(int16_t *out);
int tecless_temp_area_get(uint8_t *out);
int rmcover_sts_switch(int en);
int rmcover_auto_calc(int zoom_scale);
int cmd_0c0d_send();
int cmd_0f0d_send();

// Pseudo-colour and measurement settings.
int pseudo_color_get(int channel, uint8_t *out);
int pseudo_color_set(int channel, int palette);
int tpd_distance_get(uint8_t *out);        // 2 bytes as the module sends them
int tpd_distance_set(const uint8_t *data); // 2 bytes
int tpd_ems_get(uint8_t *out);
int tpd_ems_set(int value);
int tpd_ktbt_recal_1point(int temperature);
int tpd_ktbt_recal_2point(int point, int temperature);

// Temperature statistics and overlays.
int tpd_cmd_8111_get(int16_t *out);
int tpd_cmd_8211_get(int16_t *out);
int tpd_frame_info_get(uint16_t out[6]);
int tpd_nuc_value_get(uint32_t point, uint16_t *out);
int tpd_cmd_8911_get(uint32_t point1, uint32_t point2, uint16_t out[7]);
int tpd_rect_info_get(uint32_t point1, uint32_t point2, uint16_t out[7]);
int tpd_show_point_temp(int flag, int index, uint32_t point);
int tpd_hide_point_temp(int flag, int index);
int tpd_show_rect_temp(int flag, int index, uint32_t point1, uint32_t point2);
int tpd_hide_rect_temp(int flag, int index);
int tpd_cmd_1511_set(int p, uint32_t value);
int tpd_cmd_1611_set(int p);

// Zoom and defective pixels.
int zoom_center_up(int a, int b);
int zoom_center_down(int a, int b);
int zoom_cmd_0312_set(int a, int b, uint32_t point);
int zoom_cmd_0412_set(int a, int b, uint32_t point);
int dpc_point_add(uint32_t point);
int dpc_point_remove(uint32_t point);
int add_pseudo_dead_pixel(int x, int y);
int dpc_auto_calibration(int seconds);

// Properties.
int set_prop_auto_shutter_params(int index, int value);
int get_prop_auto_shutter_params(int index, int16_t *out);
int set_prop_image_params(int index, int value);
int get_prop_image_params(int index, int16_t *out);
int set_prop_c414_params(int index, int value);
int get_prop_8414_params(int index, int16_t *out);
int set_prop_tpd_params(int index, int value);
int get_prop_tpd_params(int index, int16_t *out);
int set_prop_flyer_mode_status(int flag);
int get_prop_flyer_mode_status(uint8_t *out);
int set_prop_cd14(int value);
int get_prop_8d14(uint8_t *out);
int prop_cmd_send(int value);

// System, identity and configuration.
int restore_default_cfg(int selector);
int config_save(int area);
int spi_config_load(int area);
int get_device_info(int type, uint8_t *out);
int get_device_info_ext(uint8_t out[4]);
int get_pn(uint8_t out[64]);
int get_sn(uint8_t out[64]);
int set_pn();
int set_sn();
int cmd_0106_send();
int cmd_0206_send();
int cmd_0306_send();
int cmd_0701_send();
int sys_reset_to_update_fw();
int sys_reset_to_rom();
int sys_cmd_0e05_send();
int cmd_8110_get(uint32_t a, uint32_t b, int c);
int cmd_c110_set(uint32_t a, uint32_t b, int c);

// Flash, memory and external data.
int spi_read(uint32_t address, uint32_t length, uint8_t *buffer);
int spi_write(uint32_t address, uint32_t length, const uint8_t *data);
// The module's flash: 1 MiB in 4 KiB sectors; an erase that reaches past its end is refused.
constexpr uint32_t SPI_FLASH_SIZE = 0x100000;
int spi_erase_sector(uint32_t address, uint32_t count);
int spi_write_tag();
int spi_id_get(uint8_t out[6]);
int spi_status_set(int index, int value);
int spi_status_get(int index, uint8_t *out);
int mem_read(uint32_t address, uint32_t length, uint8_t *buffer);
int mem_write(uint32_t address, uint32_t length, const uint8_t *data);
int isp_data_read(int type, uint8_t *buffer, uint32_t length);
int isp_data_write(int type, const uint8_t *data, uint32_t length);
// External data: at most 255 bytes at addresses up to 0xFFFF.
int xdata_read(uint32_t address, uint32_t length, uint8_t *buffer);
int xdata_write(uint32_t address, uint32_t length, const uint8_t *data);
int device_status_get(uint32_t address, uint32_t length, uint8_t *buffer);

// Calibration tables (16-bit values, host order here, big-endian in the module's flash).
constexpr uint32_t TPD_KT_BT_SIZE = 2402;
constexpr uint32_t TPD_NUC_T_SIZE = 16384;
constexpr uint32_t TPD_CALIB_PARAM_SIZE = 48;
int get_tpd_kt_array(uint16_t *out);
int get_tpd_bt_array(uint16_t *out);
int get_tpd_nuc_t_array(uint16_t *out);
int set_tpd_kt_array(const uint16_t *data);
int set_tpd_bt_array(const uint16_t *data);
int set_tpd_nuc_t_array(const uint16_t *data);
int set_tpd_nuc_t_array_to_ddr(const uint16_t *data);
int get_tpd_nuc_t(uint8_t *out); // 16384 bytes as the flash holds them
int get_tpd_calib_param(uint16_t out[3]);
int flash_status_check();

// Firmware update: a 256 KiB image into the module's flash.
constexpr uint32_t UPDATE_FW_SIZE = 0x40000;
int update_fw(const uint8_t *image, uint32_t size);

// The micro-display controllers 0x54 and 0x55 on I2C bus 1: set-up table, standby register
// 0x94, brightness register 0xCE of 0x54; and the SeeYA micro-OLED command set.
#pragma once

#include <cstdint>

struct i2c_reg8 {
    uint8_t reg;
    uint8_t value;
};
struct i2c_reg16 {
    uint16_t reg;
    uint16_t value;
};

// Runs "i2cset -f -y BUS ADDRESS REG VALUE"; 0, or -1 when it failed or could not start.
int i2cset_exec(const char *bus, const char *address, const char *reg, const char *value);
// The set-up table to 0x54, then to 0x55; 0, or -1 when a write failed (all are tried).
int configure_i2c_device();
// Neutral offsets (10) in registers 0xC2..0xC5 of both devices.
int configure_i2c_device2();
// Brightness level 1..10 (0: wake the display without changing the brightness); 0 or -1.
int set_display_brightness(int level);
int set_tarquen_lcd_brightness(unsigned level);

// One I2C_RDWR transfer each; 0, or -1 after an error-level log line.
int i2c_write_8bit(int fd, int addr, int reg, int value);
int i2c_read_8bit(int fd, int addr, int reg, uint8_t *out);
int i2c_write_16bit(int fd, int addr, int reg, int value);
// The pairs in order, stopping at the first failure; 0 or -1.
int i2c_write_array(int fd, int addr, const i2c_reg8 *table, unsigned count);
int i2c_write_array_16(int fd, int addr, const i2c_reg16 *table, unsigned count);
int i2c_write3_read1(int fd, int addr, int b1, int b2, int b3, uint8_t *out);

// SeeYA commands on "/dev/i2c-1", address 0x54; 0 or -1.
int m_seeya_brightness_off();
int m_seeya_brightness_0();
int m_seeya_brightness_on();
int m_seeya_sleep_on();
int m_seeya_sleep_off();
// type 1: table T2, 2: table T3, anything else: table T1; then the closing table.
int m_seeya_set_colorTemperature(int type);
int m_seeya_hot_color();
int m_lcd_init();
// Backlight of the E3 panel for levels 0, 5, 6 and 7; returns the level.
int e3_pwm11m0_brightness(unsigned level);

// Register access on the module's Linux I2C bus: 16-bit register numbers, high byte first.
#pragma once

#include <cstdint>

// The bus device ("/dev/i2c-1" at load; at most 19 characters are kept).
int i2c_config_set(const char *path);

// Open the bus device, one transfer, close it. 0, -22 (no device), -23/-24 (transfer failed).
int ql_get_i2c_register(uint16_t slave, uint16_t reg, uint8_t *buffer, uint32_t length);
int ql_set_i2c_register(uint16_t slave, uint16_t reg, const uint8_t *data, uint32_t length);
// One combined transfer on an open bus. 0, -21 (refused) or -25 (no memory).
int get_i2c_register(int fd, uint8_t slave, uint16_t reg, uint8_t *buffer, uint32_t length);
int set_i2c_register(int fd, uint8_t slave, uint16_t reg, const uint8_t *data, uint32_t length);

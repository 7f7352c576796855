// I2C register access over i2c-dev (combined I2C_RDWR transfers), and the four-channel ADS
// converter at 0x48 on "/dev/i2c-5" whose channels carry temperature sensors.
#pragma once

#include <fcntl.h>
#include <linux/i2c.h>

#include <cstdint>

// Every combined transfer of the program: the I2C_RDWR result (negative on failure).
int m_i2c_transfer(int fd, struct i2c_msg *msgs, int count);
// For tests: transfers go to fn instead of the bus (nullptr restores the bus).
using m_i2c_transfer_fn = int (*)(int fd, struct i2c_msg *msgs, int count);
void m_i2c_set_transfer_hook(m_i2c_transfer_fn fn);

// The bus device opened read-write (or with flags); -1 after "open the bus. ".
int i2c_bus_open(const char *path, int flags = O_RDWR);
int i2c_bus_close(int fd);
// One combined transfer each; 0, or -1 after "i2c_send failed:%d".
int i2c_rdwr_write_byte(int fd, int addr, int reg, int val);
int i2c_rdwr_read_byte(int fd, int addr, int reg, uint8_t *out);
// 16-bit registers travel high byte first.
int i2c_rdwr_write_word(int fd, int addr, int reg, uint16_t val);
int i2c_rdwr_read_word(int fd, int addr, int reg, uint16_t *out);

struct ads_raw {
    uint16_t ch[3]; // channels 0, 1, 2
};
struct ads_temps {
    float ch[3];
};

int ads_open_bus();
int ads_close_bus();
// 1 on success, -1 on failure.
int ads_set_slave(unsigned addr);
int ads_write_reg(int reg, uint16_t value);
int ads_read_reg(int reg, int16_t *value);
// One single-shot conversion: the raw reading 0..65535, or -1 when the converter did not
// answer or never finished.
int ads_read_channel(unsigned channel);
// Channels 0, 1, 2; 0, or -1 when one could not be read (out is then left as it was).
int ads_read_channels(struct ads_raw *out);
// Volts at the input, NaN when the channel could not be read.
float ads_read_volts(int channel);
float ads_raw_to_temp(int16_t raw);
// Channels 0 and 1 through the sensor polynomial, channel 2 linear; 0, or -1 as above.
int ads_read_temperatures(struct ads_temps *out);

// Fixed register sequences written straight onto the 256x192 module's I2C bus ("/dev/i2c-3",
// 0x3C): start and stop of its digital and analogue video output, the analogue palette, a
// background update and a temperature read-out. A register is 16 bits, high byte first; each
// entry is one 3-byte write. Status register 0x0002 answers 0 when the module took the command.
#pragma once

#include <cstdint>

constexpr int IR256_I2C_ADDR = 0x3C;

struct ir256_i2c_entry {
    uint8_t reg_hi;
    uint8_t reg_lo;
    uint8_t value;
};

// Command 0..9 of the table; 0, or -1 (unknown command, no bus, a failed write or read, or a
// status other than 0).
int ir256_i2c_send(int command);
int i2c_write_8bit(int fd, int address, uint8_t reg_hi, uint8_t reg_lo, uint8_t value);
// One write of length bytes (register bytes first); 0 or -1 ("i2c_send failed:%d").
int ir256_i2c_write_bytes(int fd, int address, const uint8_t *bytes, int length);
// Entries in order; 0, or -1 at the first that failed ("i2c_write_array failed:%d").
int i2c_write_array(int fd, int address, const ir256_i2c_entry *entries, int count);
// The 12 statistics bytes at 0x1D10.
int ir256_i2c_read_block(int fd, int address, uint8_t *out);
int ir256_i2c_read_status(int fd, int address, uint8_t *out);
// Command 3, 0 or 1, once more after 100 ms when it failed; the last result.
int ir256_send_cmd3_retry();
int ir256_send_cmd0_retry();
int ir256_send_cmd1_retry();

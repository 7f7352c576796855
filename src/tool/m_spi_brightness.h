// Brightness and reset of the Sony LCD through its SPI driver "/dev/spi-lcd-brightness".
// Every transfer that fails is reported and returned as -1.
#pragma once

#include <cstdint>

int m_spi_init();
int m_spi_unit();

// Brightness level 0..10 as the driver's two-byte command; 0 or -1.
int transfer(int fd, unsigned level);
int transfer_lcd_reset(int fd);
int spi_read_data(int fd);
int spi_lcd_reset();
int spi_send_0804(int fd);
// Brightness through the driver's request codes (level 0..10, or 500/666/777/888/1000 as they are).
int spi_lcd_set_brightness(int level);

// Generic transfers (tx at most 64 bytes); the byte count moved, or -1.
int spi_xfer(int fd, const void *tx, int tx_len, void *rx, int rx_len);
int spi_write(int fd, const void *tx, int len);
int spi_read(int fd, void *rx, int len);
void hex_dump(const uint8_t *data, int count);

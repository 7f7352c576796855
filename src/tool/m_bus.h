// Requests on I2C and SPI bus devices (i2c-dev and spidev descriptors). Every combined I2C
// transfer and every SPI request of the program goes through these two functions.
#pragma once

#include <linux/i2c.h>

// One I2C_RDWR transfer: the number of messages moved, or -1 with errno set.
int m_bus_i2c_rdwr(int fd, struct i2c_msg *msgs, int count);
// One spidev request: SPI_IOC_{WR,RD}_MODE, _BITS_PER_WORD, _MAX_SPEED_HZ or SPI_IOC_MESSAGE(n),
// with the argument the kernel takes; the request's result (negative with errno on failure).
int m_spi_request(int fd, unsigned long request, void *arg);

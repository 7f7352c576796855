// The two register transports of the command framers: vendor control requests on the USB
// camera's handle, which the module bridges to its I2C bus, and a Linux I2C bus device.
#pragma once

#include <cstdint>

// Reads take at most 256 bytes, writes at most 64; 0 or a transport code.
int i2c_usb_data_read(uint8_t request, uint16_t value, uint16_t reg, uint32_t length, uint8_t *buffer);
int i2c_usb_data_write(uint8_t request, uint16_t value, uint16_t reg, uint32_t length,
                       const uint8_t *data);
// The same requests with wIndex and wValue in the other order.
int std_usb_data_read(uint8_t request, uint16_t index, uint16_t value, uint32_t length, uint8_t *buffer);
int std_usb_data_write(uint8_t request, uint16_t index, uint16_t value, uint32_t length,
                       const uint8_t *data);
// One control transfer on the open camera; 0 when all bytes moved, else -15.
int usb_vendor_request(uint8_t type, uint8_t request, uint16_t value, uint16_t index, uint8_t *buffer,
                       uint16_t length, unsigned timeout_ms);

int i2c_data_read(uint8_t request, uint16_t slave, uint16_t reg, uint32_t length, uint8_t *buffer);
int i2c_data_write(uint8_t request, uint16_t slave, uint16_t reg, uint32_t length, const uint8_t *data);

#include "data_rw.h"

#include <libusb-1.0/libusb.h>

#include "i2c.h"
#include "zuvivedo.h"

namespace {

constexpr uint8_t kVendorIn = 0xC1;  // vendor, interface, device to host
constexpr uint8_t kVendorOut = 0x41; // vendor, interface, host to device
constexpr unsigned kTimeoutMs = 1000;
constexpr uint32_t kReadMax = 256;
constexpr uint32_t kWriteMax = 64;

int check_read(uint32_t length, const uint8_t *buffer)
{
    if (!buffer || length == 0) {
        ZUVIVEDO_ERROR("parameter error");
        return -1;
    }
    if (length > kReadMax) {
        ZUVIVEDO_ERROR("usb in transfer length out of limitation:%d", kReadMax);
        return -1;
    }
    return 0;
}

int check_write(uint32_t length, const uint8_t *data)
{
    if ((length && !data) || length > kWriteMax) {
        ZUVIVEDO_ERROR("parameter error");
        return -1;
    }
    return 0;
}

int transferred(int ret)
{
    if (ret != 0)
        ZUVIVEDO_ERROR("uvc_control_cmd filed (uvc_error_code:%d)", ret);
    return ret;
}

} // namespace

int usb_vendor_request(uint8_t type, uint8_t request, uint16_t value, uint16_t index, uint8_t *buffer,
                       uint16_t length, unsigned timeout_ms)
{
    libusb_device_handle *handle = uvc_camera_usb_handle();
    if (!handle)
        return -15;
    // The bridge wants at least one byte in every request; an empty request moves a zero
    // byte of our own and never touches the caller's buffer.
    uint8_t zero = 0;
    if (!buffer || length == 0) {
        buffer = &zero;
        length = 1;
    }
    int ret = libusb_control_transfer(handle, type, request, value, index, buffer, length, timeout_ms);
    return ret == length ? 0 : -15;
}

int i2c_usb_data_read(uint8_t request, uint16_t value, uint16_t reg, uint32_t length, uint8_t *buffer)
{
    if (int ret = check_read(length, buffer); ret != 0)
        return ret;
    return transferred(usb_vendor_request(kVendorIn, request, value, reg, buffer,
                                          static_cast<uint16_t>(length), kTimeoutMs));
}

int i2c_usb_data_write(uint8_t request, uint16_t value, uint16_t reg, uint32_t length, const uint8_t *data)
{
    if (int ret = check_write(length, data); ret != 0)
        return ret;
    return transferred(usb_vendor_request(kVendorOut, request, value, reg, const_cast<uint8_t *>(data),
                                          static_cast<uint16_t>(length), kTimeoutMs));
}

int std_usb_data_read(uint8_t request, uint16_t index, uint16_t value, uint32_t length, uint8_t *buffer)
{
    return i2c_usb_data_read(request, value, index, length, buffer);
}

int std_usb_data_write(uint8_t request, uint16_t index, uint16_t value, uint32_t length,
                       const uint8_t *data)
{
    return i2c_usb_data_write(request, value, index, length, data);
}

int i2c_data_read(uint8_t, uint16_t slave, uint16_t reg, uint32_t length, uint8_t *buffer)
{
    if (int ret = check_read(length, buffer); ret != 0)
        return ret;
    return transferred(ql_get_i2c_register(slave, reg, buffer, length));
}

int i2c_data_write(uint8_t, uint16_t slave, uint16_t reg, uint32_t length, const uint8_t *data)
{
    if (int ret = check_write(length, data); ret != 0)
        return ret;
    return transferred(ql_set_i2c_register(slave, reg, data, length));
}

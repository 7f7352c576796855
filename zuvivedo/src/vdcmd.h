// Command framing over the module's register window. A command is a header (4, 8 or 16 bytes),
// optionally followed by data, written into the window; the module runs it when a write lands
// on a register without bit 15, and the host then polls the status register until it is done.
#pragma once

#include <cstdint>
#include <mutex>

// Reads or writes length bytes at a window register: 0, or a transport code.
using vdcmd_read_fn = int (*)(uint8_t request, uint16_t target, uint16_t reg, uint32_t length,
                              uint8_t *buffer);
using vdcmd_write_fn = int (*)(uint8_t request, uint16_t target, uint16_t reg, uint32_t length,
                               const uint8_t *data);

// The selected transport; all zero until vdcmd_init.
struct vdcmd_transport {
    vdcmd_read_fn read;
    uint32_t read_request;
    uint16_t read_target;
    vdcmd_write_fn write;
    uint32_t write_request;
    uint16_t write_target;
};

// Command headers as they go on the wire (multi-byte fields big-endian, the command word low
// byte first).
struct vdcmd_header {
    uint8_t bytes[16];
};

enum vdcmd_transport_type {
    VDCMD_TRANSPORT_USB = 1, // I2C bridged over the USB camera's vendor requests
    VDCMD_TRANSPORT_I2C = 2, // a Linux I2C bus device
};

// Window registers.
constexpr uint16_t VDCMD_REG_HEADER = 0x1D00;
constexpr uint16_t VDCMD_REG_SHORT_DATA = 0x1D04;
constexpr uint16_t VDCMD_REG_STD_DATA = 0x1D08;
constexpr uint16_t VDCMD_REG_LONG_DATA = 0x1D10;
constexpr uint16_t VDCMD_REG_STATUS = 0x0200;
// Set on a write's register: the host does not poll after it.
constexpr uint16_t VDCMD_NO_POLL = 0x8000;

constexpr uint8_t VDCMD_USB_READ_REQUEST = 0x44;
constexpr uint8_t VDCMD_USB_WRITE_REQUEST = 0x45;
constexpr uint16_t VDCMD_USB_TARGET = 0x78;
constexpr uint16_t VDCMD_I2C_SLAVE = 0x3C;

int vdcmd_init(int type);
int vdcmd_init_usb();
// 0, or -14 for an unknown type (the selection is then left as it was).
int vdcmd_transport_init(int type);
// A copy of the selected transport.
vdcmd_transport vdcmd_transport_get();

// Status polls after a final write (2000 at load; 0 counts as 65536).
int vdcmd_poll_count_set(uint16_t count);
int check_done_count_set(uint16_t count);
uint16_t vdcmd_poll_count_get();

// Framers: each holds the command mutex for the whole command; 0 or a negative code.
int short_cmd_read(const uint8_t *header4, uint32_t length, uint8_t *buffer);
int short_cmd_write(const uint8_t *header4, uint32_t length, const uint8_t *data);
int standard_cmd_read(const uint8_t *header8, uint32_t length, uint8_t *buffer);
int standard_cmd_write(const uint8_t *header8, uint32_t length, const uint8_t *data);
int long_cmd_read(uint8_t *header16, uint16_t p16, uint32_t p32a, uint32_t p32b, uint32_t length,
                  uint8_t *buffer);
int long_cmd_write(uint8_t *header16, uint16_t p16, uint32_t p32a, uint32_t p32b, uint32_t length,
                   const uint8_t *data);

// The command mutex, held: a direct register write taken under it never lands inside another
// thread's command.
std::unique_lock<std::mutex> vdcmd_lock();

// A simulated infrared module behind its register window, in-process: the I2C seam and the
// USB camera's vendor requests both land here. It keeps the window (header at 0x1D00, data
// behind it, status at 0x0200), runs a command when a write lands on a register without
// bit 15, and keeps what the commands change: properties, shutter, palette, device
// information, external data, a 1 MiB flash, memory and the correction tables. Tests script
// busy rounds, error status, silence and flash faults, and read the journal of every register
// access and command.
#pragma once

#include <linux/i2c.h>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <thread>
#include <utility>
#include <vector>

constexpr uint16_t VDMODULE_SLAVE = 0x3C;
constexpr uint32_t VDMODULE_FLASH_SIZE = 0x100000;
constexpr uint32_t VDMODULE_SECTOR = 0x1000;
constexpr uint16_t VDMODULE_STATE_ADDRESS = 0x000C;

struct vdmodule_access {
    bool write;
    uint16_t reg; // as on the wire, bit 15 kept
    std::vector<uint8_t> bytes; // written, or answered
    bool answered;
    std::thread::id thread;
};

struct vdmodule_command {
    uint16_t word;   // the command word; 0x80 / 0x81 for external-data reads and writes
    uint32_t arg;    // standard argument, or the external-data address
    uint16_t p16;    // long header parameters
    uint32_t p1;
    uint32_t p2;
    uint32_t length; // the header's length field
    std::vector<uint8_t> data;
};

enum class vdmodule_silence {
    none,
    all,    // nobody answers on the bus
    status, // writes land, status reads go unanswered
};

struct vdmodule_state {
    // What the commands change.
    std::vector<uint8_t> flash;             // erased to 0xFF
    std::array<uint8_t, 0x10000> xdata{};   // external data; 0x000C is the module state
    std::map<uint32_t, uint8_t> memory;
    std::array<std::vector<uint8_t>, 3> isp; // working tables by type: 0 BT, 1 KT, 2 NUC-T
    std::map<std::pair<int, int>, int32_t> props; // (property group, index): value
    std::array<uint8_t, 8> palette{};
    std::array<uint8_t, 2> shutter_status{};
    int shutter_auto = 0;
    int shutter_position = 0;
    int shutter_triggers = 0;
    int16_t shutter_vtemp = 0;
    int16_t cur_vtemp = 0;
    uint8_t tecless_area = 0;
    std::array<uint8_t, 2> distance{};
    uint8_t ems = 0;
    std::array<std::vector<uint8_t>, 8> device_info;
    std::vector<uint8_t> device_info_ext;
    std::array<uint8_t, 6> jedec{};
    std::array<uint8_t, 3> flash_status{};
    std::vector<uint8_t> sdpc;
    std::vector<uint8_t> ddpc;
    std::vector<uint8_t> preview; // the last preview block
    bool streaming = false;
    bool tag_written = false;
    int rom_resets = 0;
    std::array<uint8_t, 0x200> window{}; // 0x1D00 onwards

    // Scripts.
    int busy_rounds = 0;        // status polls answered busy after every polled write
    uint8_t final_status = 0;   // the status after them
    vdmodule_silence silence = vdmodule_silence::none;
    std::deque<std::vector<uint8_t>> replies; // replies of the next queries, in order
    std::set<uint32_t> flash_faults;          // flash bytes stored flipped when written
    int update_entry_reads = 0; // state reads after the reset to update mode before it shows 1; -1 never

    // Journal.
    std::vector<vdmodule_access> accesses;
    std::vector<vdmodule_command> commands;
};

// A fresh module: running state (2), default identity, erased flash, empty journal, no scripts.
void vdmodule_reset();
// Reads or changes the module under its lock.
void vdmodule_with(const std::function<void(vdmodule_state &)> &fn);
std::vector<vdmodule_access> vdmodule_accesses();
std::vector<vdmodule_command> vdmodule_commands();
void vdmodule_journal_clear();

// The I2C seam (m_i2c_set_transfer_hook): the module answers at VDMODULE_SLAVE.
int vdmodule_i2c_transfer(int fd, struct i2c_msg *msgs, int count);
// A vendor control request of the USB camera: the bytes moved, or a negative libusb code.
int vdmodule_usb_vendor(uint8_t type, uint8_t request, uint16_t value, uint16_t index, uint8_t *data,
                        uint16_t length);

// Register access: 0, or -1 when nobody answers.
int vdmodule_reg_write(uint16_t reg, const uint8_t *data, size_t length);
int vdmodule_reg_read(uint16_t reg, uint8_t *data, size_t length);

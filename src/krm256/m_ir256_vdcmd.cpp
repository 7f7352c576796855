/*
 * Plays fixed register sequences to the camera module over I2C and checks that it accepted them.
 * ir256_i2c_send picks a row of the command table by number, writes its one or two register
 * arrays, optionally reads a block back, then waits and reads the status register. Writes go out
 * one register at a time, and reads send the register number first and fetch the data in the same
 * transfer. Each send opens the bus for itself and closes it on return, so no descriptor is shared
 * between calls. The retry wrappers repeat a whole send once.
 */
#include "krm256/m_ir256_vdcmd.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "tool/m_adc_i2c.h"
#include "tool/m_log.h"
#include "tool/m_path.h"
#include "vdcmd.h"

namespace {

constexpr const char *kBus = "/dev/i2c-3";
constexpr uint16_t kStatusReg = 0x0002;
constexpr uint16_t kBlockReg = 0x1D10;
constexpr int kBlockBytes = 12;
// The module needs the header in place before the rest of a parameter command arrives, and
// time to run a command before its status means anything.
constexpr auto kArrayPause = std::chrono::milliseconds(100);
constexpr auto kStatusPause = std::chrono::milliseconds(20);

// Consecutive registers from a start register.
struct RawArray {
    uint16_t reg;
    // At most 8: values holds that many, and so does the entry buffer in write_raw.
    uint8_t count;
    uint8_t values[8];
};

// One command as ir256_i2c_send plays it: first, a pause and second if there is one, then the
// block read if asked for.
struct RawCommand {
    RawArray first;
    RawArray second; // count 0: none
    bool read_block;
};

// The position in this table is the command number callers pass, so new rows belong at the end.
// Rows with a second array start at 0x9D00, rows complete in one array at 0x1D00.
constexpr RawCommand kCommands[] = {
    // 0: video output start 256x192, 25 frames a second.
    {{0x9D00, 8, {0x0F, 0xC1, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08}},
     {0x1D08, 8, {0x00, 0x00, 0x01, 0x00, 0x00, 0xC0, 0x19, 0x00}}, false},
    // 1: video output stop.
    {{0x1D00, 8, {0x0F, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}}, {}, false},
    // 2: background update.
    {{0x1D00, 8, {0x0D, 0xC1, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}}, {}, false},
    // 3: 0x030F with parameter 0.
    {{0x1D00, 6, {0x0F, 0x03, 0x00, 0x00, 0x00, 0x00}}, {}, false},
    // 4: 0x020A.
    {{0x1D00, 8, {0x0A, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}}, {}, false},
    // 5: 0x030F with parameter 5.
    {{0x1D00, 6, {0x0F, 0x03, 0x05, 0x00, 0x00, 0x00}}, {}, false},
    // 6: video output start 780x576 (analogue), 25 frames a second.
    {{0x9D00, 8, {0x0F, 0xC1, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08}},
     {0x1D08, 8, {0x00, 0x00, 0x03, 0x0C, 0x02, 0x40, 0x19, 0x05}}, false},
    // 7: analogue palette, white hot ("IR_CVBS_WR").
    {{0x1D00, 6, {0x09, 0x49, 0x00, 0x00, 0x00, 0x00}}, {}, false},
    // 8: analogue palette, black hot ("IR_CVBS_HR").
    {{0x1D00, 6, {0x09, 0x49, 0x01, 0x00, 0x00, 0x00}}, {}, false},
    // 9: whole-frame temperature statistics, twelve bytes back.
    {{0x9D00, 8, {0x11, 0x83, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
     {0x1D08, 8, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0C}}, true},
};

// Turns consecutive registers into separate three-byte writes. An array at 0x1D08 with count 8
// covers 0x1D08 to 0x1D0F, and its first entry is 0x1D, 0x08, value. After a failure the registers
// already written keep their new values.
int write_raw(int fd, const RawArray &a)
{
    ir256_i2c_entry entries[8];
    for (int i = 0; i < a.count; i++) {
        uint16_t reg = static_cast<uint16_t>(a.reg + i);
        entries[i] = {static_cast<uint8_t>(reg >> 8), static_cast<uint8_t>(reg), a.values[i]};
    }
    return i2c_write_array(fd, IR256_I2C_ADDR, entries, a.count);
}

int read_reg(int fd, int address, uint16_t reg, uint8_t *out, uint16_t length)
{
    uint8_t r[2] = {static_cast<uint8_t>(reg >> 8), static_cast<uint8_t>(reg)};
    // The first message writes the two register bytes, the second reads length bytes into out,
    // which must have room for them. Both go into one transfer so that the read follows its own
    // register selection.
    i2c_msg msgs[2] = {{static_cast<__u16>(address), 0, 2, r}, {static_cast<__u16>(address), I2C_M_RD, length, out}};
    int ret = m_i2c_transfer(fd, msgs, 2);
    if (ret < 0) {
        printf("i2c_send failed:%d\n", ret);
        return -1;
    }
    return 0;
}

// Owns the bus descriptor for one send, so every early return closes it. Copying is deleted
// because two owners would close the same descriptor.
class BusFd {
public:
    BusFd() : fd_(open(m_path(kBus).c_str(), O_RDWR | O_CLOEXEC)) {}
    ~BusFd()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    BusFd(const BusFd &) = delete;
    BusFd &operator=(const BusFd &) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Any failure, including a non-zero status, leads to one full replay from the first array. The bus
// is closed during the pause and opened again for the second try, whose result is final.
int send_retry(int command)
{
    int ret = ir256_i2c_send(command);
    if (ret != 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ret = ir256_i2c_send(command);
    }
    return ret;
}

} // namespace

int ir256_i2c_write_bytes(int fd, int address, const uint8_t *bytes, int length)
{
    // Flags 0 marks a write, which only reads the buffer; the cast is there because i2c_msg has a
    // non-const pointer. The length must fit the message's 16-bit field.
    i2c_msg msg{static_cast<__u16>(address), 0, static_cast<__u16>(length), const_cast<uint8_t *>(bytes)};
    int ret = m_i2c_transfer(fd, &msg, 1);
    if (ret < 0) {
        M_LOGE("i2c_send failed:%d", ret);
        return -1;
    }
    return 0;
}

int i2c_write_8bit(int fd, int address, uint8_t reg_hi, uint8_t reg_lo, uint8_t value)
{
    uint8_t buf[3] = {reg_hi, reg_lo, value};
    return ir256_i2c_write_bytes(fd, address, buf, sizeof(buf));
}

int i2c_write_array(int fd, int address, const ir256_i2c_entry *entries, int count)
{
    for (int i = 0; i < count; i++) {
        int ret = i2c_write_8bit(fd, address, entries[i].reg_hi, entries[i].reg_lo, entries[i].value);
        if (ret != 0) {
            M_LOGE("i2c_write_array failed:%d", ret);
            return -1;
        }
    }
    return 0;
}

// The caller's buffer must hold at least 12 bytes, since no length is passed in.
int ir256_i2c_read_block(int fd, int address, uint8_t *out)
{
    return read_reg(fd, address, kBlockReg, out, kBlockBytes);
}

int ir256_i2c_read_status(int fd, int address, uint8_t *out)
{
    return read_reg(fd, address, kStatusReg, out, 1);
}

int ir256_i2c_send(int command)
{
    M_LOGI("open i2c-3!!!");
    BusFd bus;
    if (bus.get() < 0) {
        M_LOGE("i2c open failed");
        return -1;
    }
    M_LOGI("========%s: cmd:%d========", __func__, command);
    // Checked before the table is indexed: valid numbers are 0 to 9, and a negative one must not
    // get through either.
    if (command < 0 || command >= static_cast<int>(std::size(kCommands))) {
        M_LOGE("cmd %d i2c_write error!!!", command);
        return -1;
    }
    const RawCommand &c = kCommands[command];
    // The SDK's commands use the same register window: none may land inside this sequence.
    auto window = vdcmd_lock();
    if (write_raw(bus.get(), c.first) != 0) {
        M_LOGE("cmd %d i2c_write error!!!", command);
        return -1;
    }
    if (c.second.count) {
        // Only two-array commands pay this pause. They take at least 120 ms with the status pause,
        // the others at least 20 ms.
        std::this_thread::sleep_for(kArrayPause);
        if (write_raw(bus.get(), c.second) != 0) {
            M_LOGE("cmd %d i2c_write error!!!", command);
            return -1;
        }
    }
    if (c.read_block) {
        uint8_t block[kBlockBytes] = {};
        if (ir256_i2c_read_block(bus.get(), IR256_I2C_ADDR, block) != 0) {
            M_LOGE("cmd %d i2c_write error!!!", command);
            return -1;
        }
        // The twelve bytes go to the log as two rows of six and are not handed to the caller.
        for (int line = 0; line < 2; line++) {
            const uint8_t *b = block + line * 6;
            M_LOGI("0x%02x 0x%02x 0x%02x 0x%02x 0x%02x 0x%02x", b[0], b[1], b[2], b[3], b[4], b[5]);
        }
    }
    std::this_thread::sleep_for(kStatusPause);
    // Starts as a failure value, so a status byte that was never filled in cannot pass for the
    // module's 0.
    uint8_t status = 0xFF;
    if (ir256_i2c_read_status(bus.get(), IR256_I2C_ADDR, &status) != 0) {
        M_LOGE("cmd %d i2c_write error!!!", command);
        return -1;
    }
    if (status != 0) {
        M_LOGE("i2c_read_ir256_return error !!!!retarray 0x%x", status);
        return -1;
    }
    M_LOGI("%s: retarray 0x%x", __func__, status);
    return 0;
}

int ir256_send_cmd3_retry()
{
    return send_retry(3);
}

int ir256_send_cmd0_retry()
{
    return send_retry(0);
}

int ir256_send_cmd1_retry()
{
    return send_retry(1);
}

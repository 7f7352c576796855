#include "tool/m_seeya_brightness.h"

#include <fcntl.h>
#include <linux/i2c.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <initializer_list>
#include <cstring>
#include <iterator>

#include "tool/m_adc_i2c.h"
#include "tool/m_log.h"
#include "tool/m_path.h"
#include "tool/m_system.h"

namespace {

constexpr const char *kI2cBus = "1";
constexpr const char *kI2cDevice = "/dev/i2c-1";
constexpr int kDisplayAddr = 0x54;
constexpr int kBrightnessReg = 0xCE;
constexpr int kLcdAddr = 0x05;
constexpr const char *kDisplayDevices[] = {"0x54", "0x55"};

struct RegText {
    const char *reg;
    const char *value;
};

// Written as the controllers need them; 0x94 = 0xda leaves standby.
constexpr RegText kSetupTable[] = {
    {"0x07", "0x63"}, {"0x94", "0xda"}, {"0x7d", "0x90"}, {"0x7f", "0x30"},
    {"0xb6", "0x00"}, {"0xb9", "0x00"}, {"0xbc", "0x00"}, {"0xbd", "0x00"},
};
constexpr const char *kOffsetRegs[] = {"0xC2", "0xC3", "0xC4", "0xC5"};
constexpr int kNeutralOffset = 10;

// Register 0xCE per level 1..10: a higher level is a lower value.
constexpr uint8_t kBrightnessTable[] = {0xBF, 0xA2, 0x96, 0x8A, 0x7F, 0x70, 0x64, 0x4F, 0x3F, 0x2F};
constexpr uint8_t kBrightnessDefault = 0x64;

constexpr i2c_reg16 kSeeyaOff[] = {{0xC200, 0}, {0xC201, 0}, {0xC202, 0}, {0xC203, 0},
                                   {0xC204, 0}, {0xC205, 0}, {0xC206, 0}, {0xC207, 0}};
constexpr i2c_reg16 kSeeyaDisplayOn[] = {{0x2900, 0}};
constexpr i2c_reg16 kSeeyaSleepIn[] = {{0x1000, 0}};
constexpr i2c_reg16 kSeeyaSleepOut[] = {{0x1100, 0}};

// The colour tables differ only in register 0xB900.
using ColourTable = std::array<i2c_reg16, 13>;
constexpr ColourTable colour_table(uint16_t b900)
{
    return {{{0xF000, 0xAA}, {0xF001, 0x15}, {0xB900, b900}, {0xB901, 0x31}, {0xB902, 0xFF}, {0xB903, 0xD9},
             {0xB904, 0xC0}, {0xB905, 0xFF}, {0xB906, 0xFF}, {0xB907, 0xFF}, {0xB908, 0xDD}, {0xB909, 0xCD},
             {0xB90A, 0xFF}}};
}
constexpr ColourTable kSeeyaColourT1 = colour_table(0x0F);
constexpr ColourTable kSeeyaColourT2 = colour_table(0x0A);
constexpr ColourTable kSeeyaColourT3 = colour_table(0x15);
constexpr i2c_reg16 kSeeyaColourEnd[] = {{0xF000, 0xAA}, {0xF001, 0x11}, {0xC000, 0xFF}};

struct Table16 {
    const i2c_reg16 *rows;
    unsigned count;
};

template <size_t N>
constexpr Table16 table(const i2c_reg16 (&rows)[N])
{
    return {rows, static_cast<unsigned>(N)};
}

constexpr Table16 table(const ColourTable &rows)
{
    return {rows.data(), static_cast<unsigned>(rows.size())};
}

// Owns the bus device for one command.
class I2cDev {
public:
    I2cDev() : fd_(m_path_open_device(m_path(kI2cDevice), O_RDWR)) {}
    ~I2cDev()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    I2cDev(const I2cDev &) = delete;
    I2cDev &operator=(const I2cDev &) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Opens the bus and writes the tables in order (a pause may follow the first one).
int seeya_command(std::initializer_list<Table16> tables, unsigned pause_after_first_us = 0)
{
    I2cDev dev;
    if (dev.fd() < 0) {
        M_LOGE("i2c_test_init failed");
        return -1;
    }
    bool first = true;
    for (const Table16 &t : tables) {
        if (i2c_write_array_16(dev.fd(), kDisplayAddr, t.rows, t.count) != 0) {
            M_LOGE("i2c_test_failed");
            return -1;
        }
        if (first && pause_after_first_us)
            usleep(pause_after_first_us);
        first = false;
    }
    return 0;
}

int shell_ok(const char *cmd)
{
    int status = run_shell_cmd(cmd);
    return status == 0 ? 0 : -1;
}

} // namespace

int i2cset_exec(const char *bus, const char *address, const char *reg, const char *value)
{
    const char *argv[] = {"i2cset", "-f", "-y", bus, address, reg, value, nullptr};
    int status = run_program_wait(argv);
    if (status < 0) {
        // No process to spare now; the display keeps its registers and the caller goes on.
        M_LOGE("fork failed for i2cset %s %s %s", address, reg, value);
        return -1;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        fprintf(stderr, "i2cset failed for address %s reg %s value %s\n", address, reg, value);
        return -1;
    }
    return WIFEXITED(status) ? 0 : -1;
}

int configure_i2c_device()
{
    int ret = 0;
    for (const char *device : kDisplayDevices)
        for (const RegText &row : kSetupTable)
            if (i2cset_exec(kI2cBus, device, row.reg, row.value) != 0)
                ret = -1;
    printf("I2C devices 0x54 and 0x55 configured successfully.\n");
    return ret;
}

int configure_i2c_device2()
{
    int ret = 0;
    char value[8];
    snprintf(value, sizeof(value), "%d", kNeutralOffset);
    for (const char *device : kDisplayDevices) {
        for (const char *reg : kOffsetRegs) {
            M_LOGI("Setting I2C: address=%s, reg=%s, value=0x%02X", device, reg, kNeutralOffset);
            if (i2cset_exec(kI2cBus, device, reg, value) != 0)
                ret = -1;
        }
    }
    printf("I2C devices 0x54 and 0x55 configured successfully.\n");
    return ret;
}

int set_display_brightness(int level)
{
    return set_tarquen_lcd_brightness(static_cast<unsigned>(level));
}

int set_tarquen_lcd_brightness(unsigned level)
{
    if (level == 0)
        return shell_ok("i2cset -f -y 1 0x54 0x94 0xda");
    uint8_t value = level <= std::size(kBrightnessTable) ? kBrightnessTable[level - 1] : kBrightnessDefault;
    M_LOGI("%s:level %d bright 0x%x", __func__, level, value);
    I2cDev dev;
    if (dev.fd() < 0) {
        M_LOGE("i2c_test_init failed");
        return -1;
    }
    if (i2c_write_8bit(dev.fd(), kDisplayAddr, kBrightnessReg, value) != 0) {
        M_LOGE("i2c_test_failed");
        return -1;
    }
    return 0;
}

int i2c_write_8bit(int fd, int addr, int reg, int value)
{
    uint8_t buf[2] = {static_cast<uint8_t>(reg), static_cast<uint8_t>(value)};
    i2c_msg msg{static_cast<__u16>(addr), 0, 2, buf};
    int ret = m_i2c_transfer(fd, &msg, 1);
    if (ret < 0) {
        M_LOGE("i2c_send failed:%d", ret);
        return -1;
    }
    return 0;
}

int i2c_read_8bit(int fd, int addr, int reg, uint8_t *out)
{
    uint8_t r = static_cast<uint8_t>(reg);
    uint8_t v = 0;
    i2c_msg msgs[2] = {{static_cast<__u16>(addr), 0, 1, &r}, {static_cast<__u16>(addr), I2C_M_RD, 1, &v}};
    int ret = m_i2c_transfer(fd, msgs, 2);
    if (ret < 0) {
        M_LOGE("i2c_read failed: %d", ret);
        return -1;
    }
    if (out)
        *out = v;
    return 0;
}

int i2c_write_16bit(int fd, int addr, int reg, int value)
{
    uint8_t buf[4] = {static_cast<uint8_t>(reg >> 8), static_cast<uint8_t>(reg), static_cast<uint8_t>(value >> 8),
                      static_cast<uint8_t>(value)};
    i2c_msg msg{static_cast<__u16>(addr), 0, 4, buf};
    int ret = m_i2c_transfer(fd, &msg, 1);
    if (ret < 0) {
        M_LOGE("i2c_send failed:%d", ret);
        return -1;
    }
    return 0;
}

int i2c_write_array(int fd, int addr, const i2c_reg8 *table, unsigned count)
{
    for (unsigned i = 0; i < count; i++) {
        int ret = i2c_write_8bit(fd, addr, table[i].reg, table[i].value);
        if (ret != 0) {
            M_LOGE("i2c_write_array failed:%d", ret);
            return -1;
        }
    }
    return 0;
}

int i2c_write_array_16(int fd, int addr, const i2c_reg16 *table, unsigned count)
{
    for (unsigned i = 0; i < count; i++)
        if (i2c_write_16bit(fd, addr, table[i].reg, table[i].value) != 0)
            return -1;
    return 0;
}

int i2c_write3_read1(int fd, int addr, int b1, int b2, int b3, uint8_t *out)
{
    uint8_t w[3] = {static_cast<uint8_t>(b1), static_cast<uint8_t>(b2), static_cast<uint8_t>(b3)};
    uint8_t v = 0;
    i2c_msg msgs[2] = {{static_cast<__u16>(addr), 0, 3, w}, {static_cast<__u16>(addr), I2C_M_RD, 1, &v}};
    int ret = m_i2c_transfer(fd, msgs, 2);
    if (ret < 0) {
        printf("i2c_send failed:%d\n", ret);
        return -1;
    }
    if (out)
        *out = v;
    return 0;
}

int m_seeya_brightness_off()
{
    int standby = set_tarquen_lcd_brightness(0);
    int off = seeya_command({table(kSeeyaOff)});
    return standby == 0 && off == 0 ? 0 : -1;
}

int m_seeya_brightness_0()
{
    return seeya_command({table(kSeeyaOff)});
}

int m_seeya_brightness_on()
{
    return seeya_command({table(kSeeyaDisplayOn)});
}

int m_seeya_sleep_on()
{
    return seeya_command({table(kSeeyaOff), table(kSeeyaSleepIn)}, 100000);
}

int m_seeya_sleep_off()
{
    return seeya_command({table(kSeeyaSleepOut)});
}

int m_seeya_set_colorTemperature(int type)
{
    Table16 colour = type == 1 ? table(kSeeyaColourT2) : type == 2 ? table(kSeeyaColourT3) : table(kSeeyaColourT1);
    return seeya_command({colour, table(kSeeyaColourEnd)});
}

int m_seeya_hot_color()
{
    return seeya_command({table(kSeeyaColourT2)});
}

int m_lcd_init()
{
    I2cDev dev;
    if (dev.fd() < 0) {
        M_LOGE("i2c_test_init failed");
        return -1;
    }
    return i2c_write_8bit(dev.fd(), kLcdAddr, 0xEA, 0x03);
}

int e3_pwm11m0_brightness(unsigned level)
{
    M_LOGI("%s:level %d ", __func__, level);
    const char *cmd = nullptr;
    switch (level) {
    case 0: cmd = "echo 0 > /sys/class/backlight/backlight/brightness"; break;
    case 5: cmd = "echo 100 > /sys/class/backlight/backlight/brightness"; break;
    case 6: cmd = "echo 150 > /sys/class/backlight/backlight/brightness"; break;
    case 7: cmd = "echo 200 > /sys/class/backlight/backlight/brightness"; break;
    default: break;
    }
    if (cmd)
        run_shell_cmd(cmd);
    return static_cast<int>(level);
}

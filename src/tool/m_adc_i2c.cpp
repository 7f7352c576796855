#include "tool/m_adc_i2c.h"

#include <linux/i2c-dev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>

#include "tool/m_bus.h"
#include "tool/m_path.h"

namespace {

constexpr const char *kAdsBus = "/dev/i2c-5";
constexpr int kAdsAddr = 0x48;
constexpr int kAdsRegConversion = 0;
constexpr int kAdsRegConfig = 1;
constexpr uint16_t kAdsReady = 0x8000;
constexpr int kAdsMaxBusyPolls = 200;
// Configuration word per channel: single-ended against ground, +-4.096 V, single shot,
// 128 samples/s, comparator off, start bit set.
constexpr uint16_t kAdsChannelConfig[] = {0xC383, 0xD383, 0xE383, 0xF383};
constexpr uint16_t kAdsDifferential01 = 0x8383;

int ads_fd = -1;

std::atomic<m_i2c_transfer_fn> transfer_fn{m_bus_i2c_rdwr};

int rdwr(int fd, struct i2c_msg *msgs, int count)
{
    int ret = m_i2c_transfer(fd, msgs, count);
    if (ret < 0) {
        printf("i2c_send failed:%d\n", ret);
        return -1;
    }
    return 0;
}

} // namespace

int m_i2c_transfer(int fd, struct i2c_msg *msgs, int count)
{
    return transfer_fn.load()(fd, msgs, count);
}

void m_i2c_set_transfer_hook(m_i2c_transfer_fn fn)
{
    transfer_fn = fn ? fn : m_bus_i2c_rdwr;
}

int i2c_bus_open(const char *path, int flags)
{
    int fd = path ? m_path_open_device(m_path(path), flags) : -1;
    if (fd < 0) {
        perror("open the bus. ");
        return -1;
    }
    return fd;
}

int i2c_bus_close(int fd)
{
    if (close(fd) != 0) {
        printf("i2c_fd close error!\n");
        return -1;
    }
    return 0;
}

int i2c_rdwr_write_byte(int fd, int addr, int reg, int val)
{
    uint8_t buf[2] = {static_cast<uint8_t>(reg), static_cast<uint8_t>(val)};
    i2c_msg msg{static_cast<__u16>(addr), 0, 2, buf};
    return rdwr(fd, &msg, 1);
}

int i2c_rdwr_read_byte(int fd, int addr, int reg, uint8_t *out)
{
    uint8_t r = static_cast<uint8_t>(reg);
    uint8_t v = 0;
    i2c_msg msgs[2] = {{static_cast<__u16>(addr), 0, 1, &r}, {static_cast<__u16>(addr), I2C_M_RD, 1, &v}};
    if (rdwr(fd, msgs, 2) != 0)
        return -1;
    if (out)
        *out = v;
    return 0;
}

int i2c_rdwr_write_word(int fd, int addr, int reg, uint16_t val)
{
    uint8_t buf[3] = {static_cast<uint8_t>(reg), static_cast<uint8_t>(val >> 8), static_cast<uint8_t>(val)};
    i2c_msg msg{static_cast<__u16>(addr), 0, 3, buf};
    return rdwr(fd, &msg, 1);
}

int i2c_rdwr_read_word(int fd, int addr, int reg, uint16_t *out)
{
    uint8_t r = static_cast<uint8_t>(reg);
    uint8_t v[2] = {0, 0};
    i2c_msg msgs[2] = {{static_cast<__u16>(addr), 0, 1, &r}, {static_cast<__u16>(addr), I2C_M_RD, 2, v}};
    if (rdwr(fd, msgs, 2) != 0)
        return -1;
    if (out)
        *out = static_cast<uint16_t>(v[0] << 8 | v[1]);
    return 0;
}

int ads_open_bus()
{
    ads_fd = m_path_open_device(m_path(kAdsBus), O_RDWR);
    if (ads_fd < 0) {
        perror("ADS Failed to open the bus. ");
        return -1;
    }
    printf("ADS Bus open \n");
    return 0;
}

int ads_close_bus()
{
    int fd = ads_fd;
    ads_fd = -1;
    if (fd < 0 || close(fd) != 0) {
        printf("ads i2c_fd close error!\n");
        return -1;
    }
    return 0;
}

int ads_set_slave(unsigned addr)
{
    if (ioctl(ads_fd, I2C_SLAVE, addr & 0xff) < 0) {
        printf("ADS Failed to set I2C_SLAVE at address: 0x%x. \n", addr);
        return -1;
    }
    printf("ADS I2C_SLAVE set at address: 0x%x \n", addr);
    return 1;
}

int ads_write_reg(int reg, uint16_t value)
{
    if (i2c_rdwr_write_word(ads_fd, kAdsAddr, reg, value) != 0) {
        printf("ads i2c_fd write error!\n");
        return -1;
    }
    return 0;
}

int ads_read_reg(int reg, int16_t *value)
{
    uint16_t v = 0;
    if (i2c_rdwr_read_word(ads_fd, kAdsAddr, reg, &v) != 0) {
        printf("ads i2c_fd write error!\n");
        return -1;
    }
    *value = static_cast<int16_t>(v);
    return 0;
}

int ads_read_channel(unsigned channel)
{
    uint16_t config = kAdsDifferential01;
    if (channel < 4) {
        config = kAdsChannelConfig[channel];
    } else {
        printf("ADS Give a channel between 0-3\n");
    }
    if (ads_write_reg(kAdsRegConfig, config) != 0)
        return -1; // no conversion was started, so there is nothing to wait for
    usleep(25);
    for (int busy = 0;;) {
        int16_t status = 0;
        if (ads_read_reg(kAdsRegConfig, &status) != 0)
            return -1;
        if (static_cast<uint16_t>(status) & kAdsReady)
            break;
        if (++busy > kAdsMaxBusyPolls) {
            printf("ADC Error : Conversion Error \n");
            return -1;
        }
        usleep(5);
    }
    int16_t result = 0;
    if (ads_read_reg(kAdsRegConversion, &result) != 0)
        return -1;
    return static_cast<uint16_t>(result);
}

int ads_read_channels(struct ads_raw *out)
{
    ads_raw r{};
    for (unsigned i = 0; i < 3; i++) {
        int v = ads_read_channel(i);
        if (v < 0)
            return -1;
        r.ch[i] = static_cast<uint16_t>(v);
    }
    if (out)
        *out = r;
    return 0;
}

float ads_read_volts(int channel)
{
    int raw = ads_read_channel(static_cast<unsigned>(channel));
    if (raw < 0)
        return NAN;
    return static_cast<float>(static_cast<uint16_t>(raw) * 4.096 / 32767);
}

float ads_raw_to_temp(int16_t raw)
{
    double x = raw;
    double t = -4.0235e-11 * x * x * x + 1.218402729e-6 * x * x - 0.018218076216914 * x + 127.361304901973;
    return static_cast<float>(t);
}

int ads_read_temperatures(struct ads_temps *out)
{
    ads_raw raw;
    if (ads_read_channels(&raw) != 0)
        return -1;
    if (out) {
        out->ch[0] = ads_raw_to_temp(static_cast<int16_t>(raw.ch[0]));
        out->ch[1] = ads_raw_to_temp(static_cast<int16_t>(raw.ch[1]));
        out->ch[2] = static_cast<float>((raw.ch[2] * 1.25 - 15800) / 100);
    }
    return 0;
}

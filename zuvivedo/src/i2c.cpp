#include "i2c.h"

#include <fcntl.h>
#include <linux/i2c.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "tool/m_adc_i2c.h"
#include "tool/m_path.h"
#include "zuvivedo.h"

namespace {

std::mutex path_lock;
char i2c_path[20] = "/dev/i2c-1";

// The device is opened for one transfer only, so a bus shared with other drivers is never
// held between commands.
class BusFd {
public:
    BusFd()
    {
        std::string path;
        {
            std::lock_guard<std::mutex> lock(path_lock);
            path = i2c_path;
        }
        fd_ = open(m_path(path).c_str(), O_RDWR | O_CLOEXEC);
    }
    ~BusFd()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    BusFd(const BusFd &) = delete;
    BusFd &operator=(const BusFd &) = delete;
    int get() const { return fd_; }

private:
    int fd_ = -1;
};

} // namespace

int i2c_config_set(const char *path)
{
    if (!path) {
        ZUVIVEDO_ERROR("parameter error");
        return -1;
    }
    std::lock_guard<std::mutex> lock(path_lock);
    snprintf(i2c_path, sizeof(i2c_path), "%s", path);
    return 0;
}

int get_i2c_register(int fd, uint8_t slave, uint16_t reg, uint8_t *buffer, uint32_t length)
{
    uint8_t addr[2] = {static_cast<uint8_t>(reg >> 8), static_cast<uint8_t>(reg)};
    i2c_msg msgs[2] = {
        {slave, 0, sizeof(addr), addr},
        {slave, I2C_M_RD, static_cast<__u16>(length), buffer},
    };
    if (m_i2c_transfer(fd, msgs, 2) < 0) {
        ZUVIVEDO_ERROR("Unable to send data");
        return -21;
    }
    return 0;
}

int set_i2c_register(int fd, uint8_t slave, uint16_t reg, const uint8_t *data, uint32_t length)
{
    auto *staged = static_cast<uint8_t *>(malloc(length + 2));
    if (!staged) {
        ZUVIVEDO_ERROR("malloc fail");
        return -25;
    }
    staged[0] = static_cast<uint8_t>(reg >> 8);
    staged[1] = static_cast<uint8_t>(reg);
    if (length)
        memcpy(staged + 2, data, length);
    i2c_msg msg = {slave, 0, static_cast<__u16>(length + 2), staged};
    int ret = m_i2c_transfer(fd, &msg, 1);
    free(staged);
    if (ret < 0) {
        ZUVIVEDO_ERROR("Unable to send data");
        return -21;
    }
    return 0;
}

int ql_get_i2c_register(uint16_t slave, uint16_t reg, uint8_t *buffer, uint32_t length)
{
    BusFd bus;
    if (bus.get() < 0) {
        ZUVIVEDO_ERROR("Unable to open i2c control file");
        return -22;
    }
    if (get_i2c_register(bus.get(), slave & 0xFF, reg, buffer, length) != 0) {
        ZUVIVEDO_ERROR("get i2c register failed\n");
        return -23;
    }
    return 0;
}

int ql_set_i2c_register(uint16_t slave, uint16_t reg, const uint8_t *data, uint32_t length)
{
    BusFd bus;
    if (bus.get() < 0) {
        ZUVIVEDO_ERROR("Unable to open i2c control file");
        return -22;
    }
    if (set_i2c_register(bus.get(), slave & 0xFF, reg, data, length) != 0) {
        ZUVIVEDO_ERROR("set i2c register failed\n");
        return -24;
    }
    return 0;
}

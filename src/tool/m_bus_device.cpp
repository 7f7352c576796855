#include "tool/m_bus.h"

#include <linux/i2c-dev.h>
#include <sys/ioctl.h>

int m_bus_i2c_rdwr(int fd, struct i2c_msg *msgs, int count)
{
    i2c_rdwr_ioctl_data data{msgs, static_cast<__u32>(count)};
    return ioctl(fd, I2C_RDWR, &data);
}

int m_spi_request(int fd, unsigned long request, void *arg)
{
    return ioctl(fd, request, arg);
}

#include "tool/m_spi_brightness.h"

#include <fcntl.h>
#include <linux/spi/spidev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "tool/m_log.h"
#include "tool/m_path.h"

namespace {

constexpr const char *kSpiDevice = "/dev/spi-lcd-brightness";
constexpr uint32_t kSpiSpeedHz = 25000000;
constexpr uint16_t kSpiDelayUs = 1;
constexpr uint8_t kSpiBits = 8;
constexpr size_t kSpiTxMax = 64;

// Second byte after 0x1D per level 0..10.
constexpr uint8_t kSpiBrightnessCode[] = {0x06, 0x3C, 0x46, 0x4B, 0x50, 0x55, 0x5A, 0x5F, 0x64, 0x69, 0x6E};
constexpr uint8_t kSpiBrightnessUnknown = 0xFF;
// Request numbers of the driver per level 0..10.
constexpr unsigned long kSpiRequestCode[] = {1, 60, 70, 75, 80, 85, 90, 95, 100, 105, 110};
constexpr int kSpiRequestPassThrough[] = {500, 666, 777, 888, 1000};

int g_spi_fd = -1;

// One two-byte transfer at the driver's fixed rate; false when it did not go through.
bool send2(int fd, uint8_t b0, uint8_t b1, uint8_t rx[2], const char *fail_text)
{
    uint8_t tx[2] = {b0, b1};
    spi_ioc_transfer tr{};
    tr.tx_buf = reinterpret_cast<uintptr_t>(tx);
    tr.rx_buf = reinterpret_cast<uintptr_t>(rx);
    tr.len = 2;
    tr.speed_hz = kSpiSpeedHz;
    tr.delay_usecs = kSpiDelayUs;
    tr.bits_per_word = kSpiBits;
    if (ioctl(fd, SPI_IOC_MESSAGE(1), &tr) <= 0) {
        M_LOGE("%s: %s", fail_text, strerror(errno));
        return false;
    }
    return true;
}

} // namespace

int m_spi_init()
{
    M_LOGI("m_spi_brightness");
    if (g_spi_fd >= 0)
        return 0;
    g_spi_fd = m_path_open_device(m_path(kSpiDevice), O_RDWR);
    if (g_spi_fd < 0) {
        printf("%s file open failed!\n", kSpiDevice);
        return -1;
    }
    M_LOGI("=======%s: g_spi_fd %d=========", __func__, g_spi_fd);
    return 0;
}

int m_spi_unit()
{
    if (g_spi_fd >= 0) {
        close(g_spi_fd);
        g_spi_fd = -1;
    }
    M_LOGI("=======%s: g_spi_fd %d=========", __func__, g_spi_fd);
    return 0;
}

int transfer(int fd, unsigned level)
{
    uint8_t rx[2] = {0, 0};
    if (!send2(fd, 0x08, 0x04, rx, "can't send spi0 tx0 message"))
        return -1;
    uint8_t code = level < std::size(kSpiBrightnessCode) ? kSpiBrightnessCode[level] : kSpiBrightnessUnknown;
    if (!send2(fd, 0x1D, code, rx, "can't send spi message"))
        return -1;
    printf("rx:%.2X %.2X\n", rx[0], rx[1]);
    return 0;
}

int transfer_lcd_reset(int fd)
{
    uint8_t rx[2] = {0, 0};
    if (!send2(fd, 0x00, 0x0D, rx, "can't send spi message"))
        return -1;
    M_LOGI("====transfer_lcd_reset====%.2X ,%.2X=========== ", rx[0], rx[1]);
    return 0;
}

int spi_read_data(int fd)
{
    uint8_t rx[2] = {0, 0};
    if (!send2(fd, 0x08, 0x00, rx, "can't send spi message"))
        return -1;
    printf("rx:%.2X \n", rx[0]);
    printf("rx:%.2X \n", rx[1]);
    return 0;
}

int spi_lcd_reset()
{
    if (g_spi_fd < 0 && m_spi_init() != 0)
        return -1;
    return transfer_lcd_reset(g_spi_fd);
}

int spi_send_0804(int fd)
{
    uint8_t rx[2] = {0, 0};
    return send2(fd, 0x08, 0x04, rx, "can't send spi message") ? 0 : -1;
}

int spi_lcd_set_brightness(int level)
{
    unsigned long request = 0;
    if (level >= 0 && static_cast<size_t>(level) < std::size(kSpiRequestCode))
        request = kSpiRequestCode[level];
    for (int pass : kSpiRequestPassThrough)
        if (level == pass)
            request = static_cast<unsigned long>(level);
    if (g_spi_fd < 0) {
        printf("%s file open failed!\n", kSpiDevice);
        return -1;
    }
    if (ioctl(g_spi_fd, request, nullptr) < 0) {
        printf("sony_lcd_fd set bright %d err! \n", level);
        return -1;
    }
    return 0;
}

int spi_xfer(int fd, const void *tx, int tx_len, void *rx, int rx_len)
{
    if (tx_len < 0 || rx_len < 0 || static_cast<size_t>(tx_len) > kSpiTxMax || (tx_len && !tx) || (rx_len && !rx))
        return -1;
    uint8_t tx_buf[kSpiTxMax];
    spi_ioc_transfer tr[2]{};
    unsigned n = 0;
    if (tx_len > 0) {
        memcpy(tx_buf, tx, static_cast<size_t>(tx_len));
        tr[n].tx_buf = reinterpret_cast<uintptr_t>(tx_buf);
        tr[n].len = static_cast<uint32_t>(tx_len);
        n++;
    }
    if (rx_len > 0) {
        tr[n].rx_buf = reinterpret_cast<uintptr_t>(rx);
        tr[n].len = static_cast<uint32_t>(rx_len);
        n++;
    }
    if (n == 0)
        return -1;
    int ret = ioctl(fd, SPI_IOC_MESSAGE(n), tr);
    if (ret != tx_len + rx_len) {
        perror("spi send recv error:");
        return -1;
    }
    return ret;
}

int spi_write(int fd, const void *tx, int len)
{
    return spi_xfer(fd, tx, len, nullptr, 0);
}

int spi_read(int fd, void *rx, int len)
{
    return spi_xfer(fd, nullptr, 0, rx, len);
}

void hex_dump(const uint8_t *data, int count)
{
    for (int i = 0; i < count; i++) {
        printf("%02X ", data[i]);
        if (i % 16 == 15)
            printf("\n");
    }
    if (count % 16 != 0)
        printf("\n");
}

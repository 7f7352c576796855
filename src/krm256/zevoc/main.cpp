// zevoc_sample: the Zevo-C module's console harness. The module takes commands over I2C
// ("/dev/i2c-3", or the USB camera's bridge with --usb) and streams over "/dev/spidev1.0";
// the stream, display, temperature and command threads run for 20 seconds of frames.
#include <fcntl.h>
#include <linux/spi/spidev.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "falcon_cmd.h"
#include "i2c.h"
#include "krm256/zevoc/camera.h"
#include "tool/m_bus.h"
#include "tool/m_path.h"
#include "vdcmd.h"

namespace {

constexpr int kChunk = 4096;
constexpr int kHeader = 512;
constexpr uint32_t kSpiSpeed = 50000000;
constexpr uint8_t kSpiMode = 3;
constexpr uint8_t kBits = 8;
constexpr int kFailedReadsLimit = 3;

struct SpiDevice {
    const char *path;
    int fd;
    uint32_t speed;
};
SpiDevice spi_devices[2] = {{"/dev/spidev1.0", -1, 0}, {"/dev/spidev1.1", -1, 0}};

} // namespace

int zevoc_spi_open(int device, uint32_t speed, uint8_t mode)
{
    if (device < 0 || device > 1)
        return -1;
    int fd = open(m_path(spi_devices[device].path).c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        printf("Unable to open SPI device: %s\n", strerror(errno));
        return -1;
    }
    uint8_t m = mode, b = kBits;
    uint32_t s = speed;
    struct Step {
        unsigned long request;
        void *arg;
        const char *error;
    };
    const Step steps[] = {
        {SPI_IOC_WR_MODE, &m, "Can't set spi mode"},
        {SPI_IOC_RD_MODE, &m, "Can't get spi mode"},
        {SPI_IOC_WR_BITS_PER_WORD, &b, "Can't set bits per worde"},
        {SPI_IOC_RD_BITS_PER_WORD, &b, "Can't get bits per word"},
        {SPI_IOC_WR_MAX_SPEED_HZ, &s, "Can't set max speed hz"},
        {SPI_IOC_RD_MAX_SPEED_HZ, &s, "Can't get max speed hz"},
    };
    for (const Step &step : steps) {
        if (m_spi_request(fd, step.request, step.arg) < 0) {
            printf("%s: %s\n", step.error, strerror(errno));
            close(fd);
            return -1;
        }
    }
    spi_devices[device].fd = fd;
    spi_devices[device].speed = speed;
    return fd;
}

void zevoc_spi_init()
{
    int fd = zevoc_spi_open(0, kSpiSpeed, kSpiMode);
    if (fd < 0)
        printf("init spi failed!\n");
    else
        printf("init spi fd:%d\n", fd);
}

int zevoc_spi_transfer(int device, const uint8_t *tx, uint8_t *rx, int length)
{
    spi_ioc_transfer tr{};
    tr.tx_buf = reinterpret_cast<uintptr_t>(tx);
    tr.rx_buf = reinterpret_cast<uintptr_t>(rx);
    tr.len = static_cast<uint32_t>(length);
    tr.speed_hz = spi_devices[device].speed;
    tr.delay_usecs = 0;
    tr.bits_per_word = kBits;
    return m_spi_request(spi_devices[device].fd, SPI_IOC_MESSAGE(1), &tr);
}

// One half into dst, never past count bytes; -1 when a transfer failed.
int zevoc_spi_read_frame(uint8_t *dst, int count, int half)
{
    uint8_t tx[kChunk] = {};
    uint8_t rx[kChunk];
    tx[0] = half == 0 ? 0xAA : half == 1 ? 0xCC : 0x00;
    if (zevoc_spi_transfer(0, tx, rx, kChunk) < 0)
        return -1;
    int pos = std::min(count, kChunk - kHeader);
    memcpy(dst, rx + kHeader, static_cast<size_t>(pos));
    tx[0] = 0x55;
    while (pos < count) {
        if (zevoc_spi_transfer(0, tx, rx, kChunk) < 0)
            return -1;
        int n = std::min(count - pos, kChunk);
        memcpy(dst + pos, rx, static_cast<size_t>(n));
        pos += n;
    }
    return 0;
}

void zevoc_rect_temp(const uint16_t *frame, uint32_t resolution)
{
    temp_rect_result r{};
    if (get_rect_temp(frame, resolution, temp_rect{50, 50, 20, 20}, &r) == 0)
        printf("rectangle temp: max=%f, min=%f, avr=%f\n", raw_to_celsius(r.max), raw_to_celsius(r.min),
               raw_to_celsius(r.avg));
}

void *zevoc_stream_thread(void *arg)
{
    auto *rec = static_cast<zevoc_stream_record *>(arg);
    zevoc_gain_state gain{};
    zevoc_gain_state_reset(&gain);
    const int fps = zevoc_frame_rate();
    printf("fps=%d\n", fps);
    const int half_bytes = rec->width * (rec->height / 2) * 2;
    const uint32_t resolution = static_cast<uint32_t>(rec->temp_width) | static_cast<uint32_t>(rec->temp_height) << 16;
    int failed = 0;
    while (zevoc_streaming && zevoc_frame_count < zevoc_run_frames()) {
        if (rec->height == 384) {
            sem_wait(&zevoc_sem_display_done);
            sem_wait(&zevoc_sem_temp_done);
            bool ok = zevoc_spi_read_frame(rec->frame, half_bytes, 0) == 0 &&
                      zevoc_spi_read_frame(rec->frame + half_bytes, half_bytes, 1) == 0;
            if (ok) {
                failed = 0;
                memcpy(rec->image, rec->frame, static_cast<size_t>(half_bytes));
                memcpy(rec->temp, rec->frame + half_bytes, static_cast<size_t>(half_bytes));
                if (rec->temp) {
                    zevoc_overexposure_guard(rec->temp, resolution, 10 * fps);
                    zevoc_auto_gain_switch(&gain, rec->temp, resolution);
                }
            } else {
                failed++;
            }
            sem_post(&zevoc_sem_display_free);
            sem_post(&zevoc_sem_temp_free);
            if (failed >= kFailedReadsLimit) {
                zevoc_streaming = 0;
                sem_post(&zevoc_sem_display_free);
                sem_post(&zevoc_sem_temp_free);
                preview_stop(0);
                printf("uvc_frame_get failed\n ");
                break;
            }
            if (!ok)
                continue;
        }
        if (++zevoc_frame_count >= zevoc_run_frames()) {
            zevoc_streaming = 0;
            sem_post(&zevoc_sem_display_free);
            sem_post(&zevoc_sem_temp_free);
            break;
        }
    }
    preview_stop(0);
    printf("stream thread exit!!\n");
    fflush(stdout);
    return nullptr;
}

void *zevoc_temp_thread(void *arg)
{
    auto *rec = static_cast<zevoc_stream_record *>(arg);
    const uint32_t resolution = static_cast<uint32_t>(rec->temp_width) | static_cast<uint32_t>(rec->temp_height) << 16;
    int pass = 0;
    while (zevoc_streaming && zevoc_frame_count < zevoc_run_frames()) {
        sem_wait(&zevoc_sem_temp_free);
        if (!zevoc_streaming)
            break;
        if (++pass % 25 == 0)
            zevoc_point_temp(rec->temp, resolution);
        fflush(stdout);
        sem_post(&zevoc_sem_temp_done);
    }
    printf("temperature thread exit!!\n");
    fflush(stdout);
    return nullptr;
}

int main(int argc, char **argv)
{
    bool usb = false;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--usb") == 0) {
            usb = true;
        } else if (strcmp(argv[i], "--help") == 0) {
            printf("usage: zevoc_sample [--usb]\n"
                   "  Streams the Zevo-C module for 20 s of frames; numbers on standard input run\n"
                   "  console commands. --usb: commands through the USB camera's I2C bridge.\n");
            return 0;
        } else {
            fprintf(stderr, "zevoc_sample: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    m_path_check_root("zevoc_sample");
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (usb) {
        zevoc_select_usb_transport();
    } else {
        vdcmd_init(VDCMD_TRANSPORT_I2C);
        i2c_config_set("/dev/i2c-3");
    }
    zevoc_stream_record rec{};
    rec.width = 256;
    rec.height = 384;
    rec.fps = 25;
    rec.format = {2, 3, 0, 0}; // the module's YUYV image half to RGB
    rec.temp_width = 256;
    rec.temp_height = 192;
    if (zevoc_frame_buffers_alloc(&rec) != 0 || zevoc_sem_init() != 0) {
        fprintf(stderr, "zevoc_sample: out of memory\n");
        return 1;
    }
    zevoc_spi_init();
    if (zevoc_i2c_stream_start(&rec) != 0) {
        zevoc_sem_destroy();
        zevoc_frame_buffers_free(&rec);
        return 1;
    }
    std::thread stream(zevoc_stream_thread, &rec);
    std::thread display(zevoc_display_thread, &rec);
    std::thread temp(zevoc_temp_thread, &rec);
    std::thread cmd(zevoc_cmd_thread, nullptr);
    stream.join();
    display.join();
    temp.join();
    cmd.join();
    zevoc_sem_destroy();
    zevoc_frame_buffers_free(&rec);
    if (spi_devices[0].fd >= 0)
        close(spi_devices[0].fd);
    printf("zevoc_sample exit, %d frames\n", zevoc_frame_count.load());
    return 0;
}

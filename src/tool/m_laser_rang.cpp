// Laser range finder link: the serial port, the module's enable line, its three commands and
// the checks of its replies.
#include "tool/m_laser_rang.h"

#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>

#include "tool/m_gpio_ctrl.h"
#include "tool/m_log.h"
#include "tool/m_path.h"
#include "tool/m_thread.h"

// The main screen's single measurement and its display.
void laser_rang_single_one();

namespace {

constexpr const char *kPort = "/dev/ttyS2";
constexpr int kBaud = 115200;
constexpr useconds_t kPowerUpUs = 100 * 1000;
// The smallest reply that holds the status byte (3), the distance and the check byte apart.
constexpr int kReplyMin = 7;
constexpr int kStatusByte = 3;

// Link state. The lock makes each command and its reply one exchange: the start-up check runs
// in a worker, the measurements on the main thread.
std::mutex laser_lock;
int laser_fd = -1;
int laser_open_flag = 0;
int laser_engpio = 0;

// The enable line is on while the display or the start-up check wants the module: the main
// screen's hand-over hides the display (line off) at a moment of its own clock, which on a busy
// device can fall inside the check's exchange.
std::mutex power_lock;
bool power_display = false;
bool power_check = false;

void set_power_locked()
{
    sysfs_gpio_set_value(laser_engpio, power_display || power_check ? 1 : 0);
}

int sum8(const uint8_t *data, int len)
{
    unsigned s = 0;
    for (int i = 0; i < len; i++)
        s += data[i];
    return static_cast<int>(s & 0xFF);
}

// Sends one command; a reply left over from an exchange that timed out is dropped first, so it
// cannot be taken for the answer to this one. Caller holds laser_lock.
int send_cmd_locked(uint8_t cmd)
{
    uint8_t frame[LASER_FRAME_LEN];
    laser_cmd_frame(cmd, frame);
    if (laser_fd >= 0)
        tcflush(laser_fd, TCIFLUSH);
    if (laser_fd < 0 || uart_Send(laser_fd, frame, LASER_FRAME_LEN) <= 0) {
        M_LOGE("send failed ");
        return LASER_SEND_FAILED;
    }
    return 0;
}

// One read of at most LASER_REPLY_MAX bytes with the serial layer's 3 s wait. Caller holds
// laser_lock.
int read_reply_locked(uint8_t *buf)
{
    if (laser_fd < 0)
        return -1;
    return uart_Recv(laser_fd, buf, LASER_REPLY_MAX, 0);
}

int get_recvData_locked(uint8_t *out)
{
    uint8_t buf[LASER_REPLY_MAX];
    int n = read_reply_locked(buf);
    if (n < 1) {
        M_LOGE("failed ");
        return LASER_NO_REPLY;
    }
    if (n < kReplyMin) {
        M_LOGE("short reply: %d bytes", n);
        return LASER_BAD_REPLY;
    }
    if (buf[kStatusByte] == 0 || buf[n - 1] != sum8(buf, n - 1))
        return LASER_BAD_REPLY;
    memcpy(out, buf, static_cast<size_t>(n));
    return n;
}

int rec_continuous_val_locked(int *out)
{
    uint8_t reply[LASER_REPLY_MAX];
    int n = get_recvData_locked(reply);
    if (n == LASER_NO_REPLY) {
        M_LOGE("recv error ");
        return LASER_NO_REPLY;
    }
    if (n < kReplyMin) {
        M_LOGE("data error ");
        return LASER_BAD_REPLY;
    }
    *out = (reply[n - 3] << 8) | reply[n - 2];
    return 0;
}

} // namespace

int laser_rang_init()
{
    std::string path = m_path(kPort);
    std::lock_guard<std::mutex> lock(laser_lock);
    // A second open replaces the first rather than leaking it.
    if (laser_fd >= 0) {
        uart_Close(laser_fd);
        laser_fd = -1;
    }
    int fd = uart_Init(path.c_str(), kBaud, 0, 8, 1, 'N');
    if (fd < 0) {
        M_LOGD("--------------laser_rang_init failed:%s---------------:", kPort);
        laser_open_flag = 0;
        return -1;
    }
    laser_fd = fd;
    laser_open_flag = 1;
    M_LOGI("--------------laser_rang_init success---------------: %d ", fd);
    rang_engpio_init();
    return 0;
}

void laser_rang_close()
{
    std::lock_guard<std::mutex> lock(laser_lock);
    if (!laser_open_flag)
        return;
    uart_Close(laser_fd);
    laser_fd = -1;
    laser_open_flag = 0;
}

void rang_engpio_init()
{
    std::lock_guard<std::mutex> lock(power_lock);
    laser_engpio = 0;
    power_display = power_check = false;
    sysfs_gpio_request(laser_engpio, 0);
    set_power_locked();
    M_LOGI("--------------rang_engpio:%d---------------:", laser_engpio);
}

void rang_engpio_ctl(int val)
{
    M_LOGI("--------------rang_engpio_ctl val:%d---------------:", val);
    std::lock_guard<std::mutex> lock(power_lock);
    power_display = val != 0;
    set_power_locked();
}

void rang_engpio_check(int val)
{
    M_LOGI("--------------rang_engpio_ctl val:%d---------------: (start-up check)", val);
    std::lock_guard<std::mutex> lock(power_lock);
    power_check = val != 0;
    set_power_locked();
}

int checkSum(const uint8_t *data, int len)
{
    int s = sum8(data, len);
    M_LOGD("check_sum:0x%d", s);
    return s;
}

int laser_frame_seal(const uint8_t *src, int len, uint8_t *dst)
{
    if (len < 3)
        return 0;
    memcpy(dst, src, static_cast<size_t>(len));
    int s = sum8(dst + 2, len - 3);
    dst[len - 1] = static_cast<uint8_t>(s);
    return s;
}

void laser_cmd_frame(uint8_t cmd, uint8_t out[LASER_FRAME_LEN])
{
    const uint8_t frame[LASER_FRAME_LEN] = {0x55, 0xAA, cmd, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    laser_frame_seal(frame, LASER_FRAME_LEN, out);
}

int get_recvData(uint8_t *out)
{
    std::lock_guard<std::mutex> lock(laser_lock);
    return get_recvData_locked(out);
}

int rec_continuous_val(int *out)
{
    std::lock_guard<std::mutex> lock(laser_lock);
    return rec_continuous_val_locked(out);
}

int rang_checkConnect()
{
    std::lock_guard<std::mutex> lock(laser_lock);
    if (send_cmd_locked(LASER_CMD_SINGLE) < 0)
        return LASER_SEND_FAILED;
    uint8_t buf[LASER_REPLY_MAX];
    int n = read_reply_locked(buf);
    if (n <= 0) {
        M_LOGE("failed ");
        return LASER_NO_REPLY;
    }
    if (n < kReplyMin) {
        M_LOGE("short reply: %d bytes", n);
        return LASER_BAD_REPLY;
    }
    M_LOGI("rcv_num=%d  status %d", n, buf[kStatusByte]);
    int sum = sum8(buf, n - 1);
    if (buf[n - 1] != sum) {
        M_LOGE("failed,check_sum:%d, check_sum:%d", buf[n - 1], sum);
        return LASER_BAD_REPLY;
    }
    return 0;
}

int one_gauge(int *out)
{
    std::lock_guard<std::mutex> lock(laser_lock);
    int ret = send_cmd_locked(LASER_CMD_SINGLE);
    if (ret < 0)
        return ret;
    return rec_continuous_val_locked(out);
}

int send_continuous_gauge()
{
    std::lock_guard<std::mutex> lock(laser_lock);
    return send_cmd_locked(LASER_CMD_CONTINUOUS);
}

int continuous_gauge_once(int *out)
{
    std::lock_guard<std::mutex> lock(laser_lock);
    int ret = send_cmd_locked(LASER_CMD_CONTINUOUS);
    if (ret < 0)
        return ret;
    return rec_continuous_val_locked(out);
}

int stop_continuous_gauge()
{
    std::lock_guard<std::mutex> lock(laser_lock);
    return send_cmd_locked(LASER_CMD_STOP);
}

void laser_single_timer_cb(lv_timer_t *timer)
{
    rang_engpio_ctl(1);
    usleep(kPowerUpUs);
    laser_rang_single_one();
    rang_engpio_ctl(0);
    lv_timer_pause(timer);
}

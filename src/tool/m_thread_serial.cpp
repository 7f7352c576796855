// Serial ports: raw termios set-up and one blocking receive with a caller-chosen wait.
#include "tool/m_thread.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>

#include "tool/m_path.h"
#include "tool/m_log.h"

namespace {

struct uart_speed {
    int baud;
    speed_t code;
};

constexpr uart_speed uart_speeds[] = {
    {2400, B2400}, {4800, B4800}, {9600, B9600}, {19200, B19200},
    {38400, B38400}, {115200, B115200}, {1500000, B1500000},
};

// Mode 0 serves ordinary replies; 1 and 2 the long firmware and table transfers.
constexpr int uart_wait_ms[] = {3000, 70000, 360000};

std::atomic<int> wait_divisor{uart_wait_divisor_initial()};
std::atomic<uart_send_observer_t> send_observer{nullptr};

int recv_wait_ms(int mode)
{
    int ms = (mode == 1 || mode == 2) ? uart_wait_ms[mode] : uart_wait_ms[0];
    int d = wait_divisor.load();
    return d > 1 ? ms / d : ms;
}

} // namespace

void uart_set_wait_divisor(int divisor)
{
    wait_divisor = divisor > 0 ? divisor : 1;
}

int uart_Open(const char *path)
{
    // Non-blocking open so a port without carrier does not hang the open itself.
    int fd = m_path_open_device(path, O_RDWR | O_NOCTTY | O_NDELAY);
    if (fd < 0) {
        perror("Can't Open Serial Port");
        return -1;
    }
    int ret = fcntl(fd, F_SETFL, 0);
    if (ret < 0) {
        printf("fcntl failed!\n");
        close(fd);
        return -1;
    }
    M_LOGD("fcntl=%d", ret);
    M_LOGD("fd->open=%d", fd);
    return fd;
}

int uart_Set(int fd, int speed, int flow_ctrl, int databits, int stopbits, int parity)
{
    termios options;
    if (tcgetattr(fd, &options) != 0) {
        perror("SetupSerial failed");
        return -1;
    }

    const uart_speed *sp = nullptr;
    for (const auto &s : uart_speeds)
        if (s.baud == speed)
            sp = &s;
    if (!sp) {
        fprintf(stderr, "Unsupported speed\n");
        return -1;
    }
    cfsetispeed(&options, sp->code);
    cfsetospeed(&options, sp->code);

    options.c_cflag |= CLOCAL | CREAD;

    switch (flow_ctrl) {
    case 0:
        options.c_cflag &= ~CRTSCTS;
        break;
    case 1:
        options.c_cflag |= CRTSCTS;
        break;
    case 2:
        options.c_cflag &= ~CRTSCTS;
        options.c_iflag |= IXON | IXOFF;
        break;
    default:
        break;
    }

    options.c_cflag &= ~CSIZE;
    switch (databits) {
    case 5: options.c_cflag |= CS5; break;
    case 6: options.c_cflag |= CS6; break;
    case 7: options.c_cflag |= CS7; break;
    case 8: options.c_cflag |= CS8; break;
    default:
        fprintf(stderr, "Unsupported data size\n");
        return -1;
    }

    switch (parity) {
    case 'n': case 'N':
        options.c_cflag &= ~PARENB;
        options.c_iflag &= ~INPCK;
        break;
    case 'o': case 'O':
        options.c_cflag |= PARENB | PARODD;
        options.c_iflag |= INPCK;
        break;
    case 'e': case 'E':
        options.c_cflag |= PARENB;
        options.c_cflag &= ~PARODD;
        options.c_iflag |= INPCK;
        break;
    case 's': case 'S':
        options.c_cflag &= ~PARENB;
        options.c_cflag &= ~CSTOPB;
        break;
    default:
        fprintf(stderr, "Unsupported parity\n");
        return -1;
    }

    switch (stopbits) {
    case 1: options.c_cflag &= ~CSTOPB; break;
    case 2: options.c_cflag |= CSTOPB; break;
    default:
        fprintf(stderr, "Unsupported stop bits\n");
        return -1;
    }

    // Raw: protocol bytes such as 0x0D, 0x11 or 0x03 must pass untouched.
    options.c_cflag |= CLOCAL | CREAD;
    options.c_lflag &= ~(ICANON | ECHO | ECHOE | ISIG);
    options.c_oflag &= ~OPOST;
    options.c_iflag &= ~(BRKINT | INPCK | ISTRIP | ICRNL);
    if (flow_ctrl != 2)
        options.c_iflag &= ~IXON;

    // A read returns after one byte, or 0.1 s after the last one.
    options.c_cc[VMIN] = 1;
    options.c_cc[VTIME] = 1;

    tcflush(fd, TCIFLUSH);
    if (tcsetattr(fd, TCSANOW, &options) != 0) {
        perror("com set error!");
        return -1;
    }
    return 0;
}

int uart_Init(const char *path, int speed, int flow_ctrl, int databits, int stopbits, int parity)
{
    int fd = uart_Open(path);
    if (fd < 0) {
        printf("open %s failed /\n", path);
        return -1;
    }
    if (uart_Set(fd, speed, flow_ctrl, databits, stopbits, parity) != 0) {
        printf("uart_Set: %s failed\n", path);
        close(fd);
        return -1;
    }
    return fd;
}

int uart_Recv(int fd, void *buf, int size, int mode)
{
    pollfd pfd{fd, POLLIN | POLLPRI, 0};
    int ret = poll(&pfd, 1, recv_wait_ms(mode));
    if (ret <= 0) {
        printf("poll failed! :%d\n", ret);
        return -1;
    }
    if (pfd.revents & (POLLIN | POLLPRI))
        return static_cast<int>(read(fd, buf, size > 0 ? size : 0));
    printf("uart_Recv failed! :%d\n", ret);
    return -1;
}

int uart_Send(int fd, const void *data, int len)
{
    ssize_t n = write(fd, data, len > 0 ? len : 0);
    if (n != len) {
        printf("write failed :%d \n", static_cast<int>(n));
        if (n < 0)
            printf("write of %d bytes: %s\n", len, strerror(errno));
        tcflush(fd, TCOFLUSH);
        return -1;
    }
    if (uart_send_observer_t observer = send_observer.load())
        observer(fd, data, len);
    return len;
}

void uart_set_send_observer(uart_send_observer_t observer)
{
    send_observer = observer;
}

int uart_Close(int fd)
{
    return close(fd);
}

void uart_test()
{
    std::string path = m_path("/dev/ttyS4");
    int fd = uart_Init(path.c_str(), 115200, 0, 8, 1, 'N');
    if (fd < 0)
        return;
    static const char greeting[10] = {'u', 'a', 'r', 't', ' ', 't', 'e', 's', 't', '\n'};
    uart_Send(fd, greeting, sizeof(greeting));
    for (;;) {
        char buf[10] = {};
        int len = uart_Recv(fd, buf, 9, 2);
        if (len > 0) {
            printf("receive data is %s\n", buf);
            printf("len = %d\n", len);
        } else {
            printf("cannot receive data\n");
        }
        sleep(1);
    }
}

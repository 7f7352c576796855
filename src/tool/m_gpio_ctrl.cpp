#include "tool/m_gpio_ctrl.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tool/m_log.h"
#include "tool/m_path.h"
#include "tool/m_sysfs.h"
#include "tool/m_system.h"
#include "tool/m_number.h"

namespace {

constexpr int kGpioCharger = 18;
constexpr int kGpioChargeFull = 52;
constexpr int kGpioLaser = 6;
constexpr int kGpioLed = 7;
constexpr const char *kGpioClass = "/sys/class/gpio";

std::atomic<int> g_laser_gpio_state{0};
std::atomic<int> g_led_gpio_state{0};

int run_logged(const char *cmd)
{
    M_LOGI("%s", cmd);
    return run_shell_cmd(cmd);
}

std::string pin_dir(int n)
{
    return std::string(kGpioClass) + "/gpio" + std::to_string(n);
}

// The start of a short file, as the shell's cat would give it; bytes read, -1 or -2 as shell_cat.
int read_value_file(const char *path, char *buf, int size)
{
    int fd = m_path_open_file(m_path(path), O_RDONLY);
    if (fd < 0)
        return -1;
    ssize_t n = read(fd, buf, static_cast<size_t>(size));
    close(fd);
    return n > 0 ? static_cast<int>(n) : -2;
}

int toggle(std::atomic<int> &state, int pin)
{
    int v = state.load() ? 0 : 1;
    state = v;
    return set_gpio_value(pin, v);
}

} // namespace

int m_gpio_init(int n)
{
    char cmd[128];
    snprintf(cmd, sizeof(cmd), "echo %d > /sys/class/gpio/export", n);
    return run_logged(cmd);
}

int set_gpio_direction(int n, int dir)
{
    char cmd[128];
    snprintf(cmd, sizeof(cmd), "echo %s > /sys/class/gpio/gpio%d/direction", dir == 1 ? "in" : "out", n);
    return run_logged(cmd);
}

int set_gpio_value(int n, int value)
{
    char cmd[128];
    snprintf(cmd, sizeof(cmd), "echo %d > /sys/class/gpio/gpio%d/value", value, n);
    return run_logged(cmd);
}

int get_gpio_value(int n)
{
    char path[64];
    snprintf(path, sizeof(path), "/sys/class/gpio/gpio%d/value", n);
    char buf[65] = {};
    int ret = read_value_file(path, buf, 64);
    if (ret < 0) {
        M_LOGE("gpio%d value get fail is [%d]", n, ret);
        if (access(m_path(path).c_str(), F_OK) != 0) {
            M_LOGE("Source File '%s' not exist", path);
            m_gpio_init(n);
        }
        return -1;
    }
    int value;
    return m_whole_in(buf, 0, INT_MAX, &value) ? value : -1;
}

int charger_gpio_init()
{
    return m_gpio_init(kGpioCharger);
}

int charger_fully_gpio_init()
{
    return m_gpio_init(kGpioChargeFull);
}

int set_laser_gpio()
{
    return toggle(g_laser_gpio_state, kGpioLaser);
}

int set_led_gpio()
{
    return toggle(g_led_gpio_state, kGpioLed);
}

int sysfs_gpio_export(int n)
{
    std::string dir = pin_dir(n);
    struct stat st;
    if (stat(m_path(dir).c_str(), &st) == 0) {
        printf("warning: gpio %d, file (%s) has exist\n", n, dir.c_str());
        return 0;
    }
    return sysfs_write_int("export", kGpioClass, n);
}

int sysfs_gpio_unexport(int n)
{
    return sysfs_write_int("unexport", kGpioClass, n);
}

int sysfs_gpio_set_direction(int n, int dir)
{
    return sysfs_write_string_verify("direction", pin_dir(n).c_str(), dir == 1 ? "in" : "out");
}

int sysfs_gpio_request(int n, int dir)
{
    int ret = sysfs_gpio_export(n);
    if (ret < 0)
        return ret;
    ret = sysfs_gpio_set_direction(n, dir);
    if (ret < 0)
        sysfs_gpio_unexport(n);
    return ret;
}

int sysfs_gpio_set_value(int n, int value)
{
    std::string dir = pin_dir(n);
    char direction[64] = {};
    int ret = read_sysfs_string("direction", dir.c_str(), direction);
    if (ret < 0)
        return ret;
    if (strcmp(direction, "out") != 0)
        return -EINVAL; // driving an input would fight whatever drives the line
    return sysfs_write_int_verify("value", dir.c_str(), value);
}

int sysfs_gpio_get_value(int n)
{
    return read_sysfs_posint("value", pin_dir(n).c_str());
}

int sysfs_gpio_is_input(int n)
{
    char direction[64] = {};
    read_sysfs_string("direction", pin_dir(n).c_str(), direction);
    return strcmp(direction, "out") == 0 ? 0 : 1;
}

// Sysfs attributes and device nodes of the system services: a battery at 3.9 V, no charger,
// no USB cable, the charger GPIOs exported as inputs, the backlight, and the I2C and SPI
// device nodes (plain files: their transfers fail as on a board without those chips).
#include "mkroot.h"

namespace {

struct SysFile {
    const char *path;
    const char *content;
};

constexpr SysFile kSysFiles[] = {
    {"/sys/class/power_supply/rk-bat/voltage_now", "3900000\n"},
    {"/sys/class/power_supply/charger/status", "Discharging\n"},
    {"/sys/class/android_usb/android0/state", "DISCONNECTED\n"},
    {"/sys/devices/platform/ff4c0000.usb2-phy/extcon/extcon0/cable.0/state", "0\n"},
    {"/sys/class/gpio/export", ""},
    {"/sys/class/gpio/unexport", ""},
    {"/sys/class/gpio/gpio18/direction", "in\n"}, // charger input: low, no charger
    {"/sys/class/gpio/gpio18/value", "0\n"},
    {"/sys/class/gpio/gpio52/direction", "in\n"}, // charge complete: low
    {"/sys/class/gpio/gpio52/value", "0\n"},
    {"/sys/class/backlight/backlight/brightness", "200\n"},
    {"/sys/class/backlight/backlight/max_brightness", "255\n"},
};

constexpr const char *kDeviceNodes[] = {"/dev/i2c-1", "/dev/i2c-5", "/dev/spi-lcd-brightness"};

void mkroot_sysfs(const MkrootCtx &ctx)
{
    for (const auto &f : kSysFiles)
        mk_file(ctx, f.path, f.content);
    for (const char *dev : kDeviceNodes)
        mk_file(ctx, dev, "");
}

} // namespace

MKROOT_STEP(10, mkroot_sysfs);

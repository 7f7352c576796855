// The device's folder tree, the fonts and the devices of the start-up path.
#include "mkroot.h"

namespace {

constexpr const char *kDirs[] = {
    "/cfg/ini", "/oem/qox_res/ini", "/oem/qox_res/string", "/oem/qox_res/font", "/oem/qox_res/ui_Q",
    "/oem/qox_res/logo", "/oem/usb", "/oem/wifi", "/mnt/ums/Photo", "/mnt/ums/Video", "/tmp", "/userdata",
    "/vendor", "/etc/init.d", "/dev/input/by-path", "/dev/block/by-name", "/sys/class/gpio", "/proc",
    "/var/log", "/sim",
};

struct FontFile {
    const char *host;
    const char *device;
};

// The interface font and the CJK font, under the names the program opens.
constexpr FontFile kFonts[] = {
    {"/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Regular.ttf", "/oem/qox_res/font/Roboto-Regular.ttf"},
    {"/usr/share/fonts/truetype/wqy/wqy-microhei.ttc", "/oem/qox_res/font/AlibabaPuHuiTi-Regular.ttf"},
};

void mkroot_tree(const MkrootCtx &ctx)
{
    for (const char *d : kDirs)
        mk_dir(ctx, d);
}

void mkroot_fonts(const MkrootCtx &ctx)
{
    for (const auto &f : kFonts)
        mk_copy(ctx, f.host, f.device);
}

void mkroot_devices(const MkrootCtx &ctx)
{
    mk_file(ctx, "/dev/rtc0", "");
    mk_file(ctx, "/dev/watchdog", "");
    mk_file(ctx, "/proc/mounts", "rootfs / rootfs rw 0 0\n");
}

} // namespace

MKROOT_STEP(0, mkroot_tree);
MKROOT_STEP(10, mkroot_fonts);
MKROOT_STEP(10, mkroot_devices);

// Device nodes of the 256x192 module's Zevo-C path: its I2C bus and SPI video port (plain
// files; with ir256_sim running their requests reach the simulated module) and the camera
// GPIO device, whose command bytes land in the file one after another.
#include "mkroot.h"

namespace {

constexpr const char *kNodes[] = {"/dev/i2c-3", "/dev/spidev1.0", "/dev/gpio-iracmera"};

void mkroot_zevoc(const MkrootCtx &ctx)
{
    for (const char *node : kNodes)
        mk_file(ctx, node, "");
}

} // namespace

MKROOT_STEP(10, mkroot_zevoc);

// Files of the 256 x 192 module behind the image-algorithm library: its configuration folder with
// the library's configuration file, the pot-cover result folder, the shutter device and the
// module's I2C bus (plain files: their requests fail as on a board without the module).
#include "mkroot.h"

namespace {

// What the library reads at start-up; its contents are the library's own.
constexpr const char *kLibraryConfig =
    "# image-algorithm library configuration of the 256x192 module\n"
    "width=256\n"
    "height=192\n"
    "detector_clock=12000000\n";

void mkroot_dovo256(const MkrootCtx &ctx)
{
    mk_dir(ctx, "/oem/dovo256_raw");
    mk_dir(ctx, "/oem/guogai");
    mk_file(ctx, "/oem/dovo256_raw/temp", kLibraryConfig);
    mk_file(ctx, "/dev/gpio_shutter", "");
    mk_file(ctx, "/dev/i2c-3", "");
}

} // namespace

MKROOT_STEP(10, mkroot_dovo256);

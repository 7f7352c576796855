// The key devices: FIFOs carrying the kernel's input event records.
#include "mkroot.h"

namespace {

void mkroot_keys(const MkrootCtx &ctx)
{
    mk_fifo(ctx, "/dev/input/by-path/platform-adc-keys-event");
    mk_fifo(ctx, "/dev/input/by-path/platform-gpio-keys-event");
}

} // namespace

MKROOT_STEP(10, mkroot_keys);

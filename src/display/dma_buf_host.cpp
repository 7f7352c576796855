// On the host the DRM device lives under the device root; without a usable root nothing is
// opened (the program then refuses to start anyway).
#include <cstdlib>

#include "display/dma_buf.h"
#include "platform/host_root.h"

bool dma_buf_load_allowed()
{
    return *host_root() != '\0';
}

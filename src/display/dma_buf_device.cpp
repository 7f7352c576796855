#include "display/dma_buf.h"

bool dma_buf_load_allowed()
{
    return true;
}

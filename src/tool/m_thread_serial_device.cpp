// Serial waits on the device: as the commands give them.
#include "tool/m_thread.h"

int uart_wait_divisor_initial()
{
    return 1;
}

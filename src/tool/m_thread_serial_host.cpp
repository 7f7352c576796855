// Serial waits on the host: VR_UART_WAIT_DIVISOR=N shortens every reply wait N times, so that
// tests of an unanswered command need not wait out its minutes.
#include <cstdlib>

#include "tool/m_thread.h"

int uart_wait_divisor_initial()
{
    const char *text = getenv("VR_UART_WAIT_DIVISOR");
    long divisor = text ? strtol(text, nullptr, 10) : 1;
    return divisor > 1 && divisor <= 1000 ? static_cast<int>(divisor) : 1;
}

/*
 * Satisfies the port's platform hook with a body that does nothing.
 */
#include "display/lv_port.h"

void disp_port_platform_start()
{
}

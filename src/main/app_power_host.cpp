// Host end of the program at power-off: on the device the poweroff ends every process; on the host
// the program ends there too, through its own stop path, and says why.
#include <cstdio>

#include "main/app_main.h"
#include "platform/shell_runner.h"
#include "tool/m_log.h"

namespace {

void powered_off()
{
    // The stop path powers off too (Ctrl-C): the loop has ended already, nothing more to say.
    if (app_quit.exchange(1) != 0)
        return;
    fprintf(stderr, "vr_app: powered off (\"poweroff\" in sim/shell.log): the program ends\n");
    M_LOGI("powered off: the program ends");
}

} // namespace

void app_end_at_poweroff()
{
    host_shell_on_poweroff(powered_off);
}

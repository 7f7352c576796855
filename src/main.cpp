// vr_app: the thermal sight's main program.
#include <malloc.h>

#include "main/app_main.h"
#include "lvgl.h"
#include "tool/m_watchdog.h"
#include "tool/m_log.h"
#include "tool/m_path.h"
#include "ui/update.h"

int main(int argc, char **argv)
{
    m_path_check_root("vr_app");
    // Blocks of 1 MiB and more are mapped and unmapped on their own, never kept in the heap's
    // arenas: fixed, as glibc would otherwise raise the threshold past every freed block and keep
    // such blocks at each arena's high-water mark for the rest of the run.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    int input = argc <= 1 ? 1 : 0; // no arguments: also switch USB to mass storage
    mian_init(input);
    main_loop_run();
    update_jobs_stop();
    all_modules_stop_wrapper();
    // The process ends: the watchdog is disarmed with its magic close, as before every exit; a
    // boot screen still running and the decoded copies of the main screen's pictures go with it.
    watchdog_close();
    lv_anim_del_all();
    lv_img_cache_invalidate_src(nullptr);
    M_LOGI("app stop");
    return 0;
}

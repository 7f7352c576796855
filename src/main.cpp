// vr_app: the thermal sight's main program.
#include "main/app_main.h"
#include "lvgl.h"
#include "tool/m_log.h"
#include "tool/m_path.h"

int main(int argc, char **argv)
{
    m_path_check_root("vr_app");
    int input = argc <= 1 ? 1 : 0; // no arguments: also switch USB to mass storage
    mian_init(input);
    main_loop_run();
    all_modules_stop_wrapper();
    // The main screen's pictures stay up to the end; their decoded copies go before the process.
    lv_img_cache_invalidate_src(nullptr);
    M_LOGI("app stop");
    return 0;
}

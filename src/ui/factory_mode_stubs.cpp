// Stand-ins for the factory menu's shared state until the menu lands.
#include "display/lv_port.h"
#include "tool/m_thread.h"
#include "ui/f_msgbox_widget.h"
#include "ui/factory_mode.h"

lv_group_t *factory_input_group = nullptr;
std::atomic<int> factory_job_result{0};

void factory_restore_group() {}

int factory_job_start(void *(*worker)(void *), const char *progress_text, uint32_t time_ms,
                      lv_anim_exec_xcb_t progress)
{
    // Set before the worker is created: a worker that finishes at once would otherwise have its
    // result overwritten with -1.
    factory_job_result = -1;
    createThreadSimple(1, 1, 0, worker, nullptr);
    f_msgbox_progress_create(progress_text, time_ms, progress);
    return 0;
}

void factory_job_finish(int result)
{
    factory_job_result = result;
}

int factory_job_progress(void *bar, int32_t value, const char *ok_text, const char *fail_text)
{
    lv_bar_set_value(static_cast<lv_obj_t *>(bar), value, LV_ANIM_OFF);
    // Past 98 the bar has run out and the job ends as a failure; up to 98 the stored result
    // decides, and -1 leaves the box open.
    int r = value > 98 ? 0 : factory_job_result.load();
    if (r < 0)
        return -1;
    lv_indev_enable(indev_keypad, true);
    // The bar goes with its parent, so nothing after this may use it.
    lv_obj_del(lv_obj_get_parent(static_cast<lv_obj_t *>(bar)));
    f_msgbox_info_create(r ? ok_text : fail_text, r ? 0x00FF00 : 0xFF0000);
    return r;
}

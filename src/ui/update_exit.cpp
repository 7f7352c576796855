// The end of the jobs that replace the program or its configuration: the process ends so that
// the next start reads everything anew. Main thread.
#include "display/lv_port.h"
#include "tool/m_log.h"
#include "tool/m_system_files.h"
#include "ui/common.h"
#include "ui/settings_list.h"

void app_pak_exit_cb(lv_anim_t *a)
{
    M_LOGI("app_pak_exit_cb");
    file_remove_from_card("/mnt/ums/vr_app.pak");
    if (a && a->var)
        lv_obj_del(static_cast<lv_obj_t *>(a->var));
    if (indev_keypad)
        lv_indev_enable(indev_keypad, true);
    prepare_app_exit();
    ui_process_exit(0);
}

// Remote-command mailbox: the control server's threads hand one command to the main thread,
// where the setting functions may touch LVGL objects.
#include <atomic>
#include <mutex>

#include "lvgl.h"
#include "sensor/jl_uart.h"
#include "sensor/m_uiBuff_to_viBuff.h"
#include "tool/m_log.h"
#include "ui/common.h"
#include "ui/main_view.h"
#include "ui/settings_list.h"

namespace {

constexpr uint32_t kMailboxPeriodMs = 500;

// The slot and the timer's paused state change together under this lock, so a command stored
// while the callback runs is never swept away by the callback's reset.
std::mutex mailbox_lock;
socket_cmd slot = {-1, 255, 255, 255};
bool slot_full = false;
lv_timer_t *mailbox_timer = nullptr;
// Test-only: the store skips the lock, a race the thread checker must report.
std::atomic<bool> store_unlocked{false};

void run_command(const socket_cmd &c)
{
    switch (c.cmd) {
    case 0:
        wifi_set_Zoom(c.val);
        break;
    case 1:
        wifi_set_scene_mode(c.val);
        break;
    case 2:
        wifi_set_palette(c.val);
        break;
    case 6:
        if (int r = dis_start(c.val))
            M_LOGE("laser start %d not done: %d", c.val, r);
        break;
    case 7:
        wifi_set_custom_scene(c.ext1, c.val, c.ext2);
        break;
    case 8:
        ini_int[INI_VIDEO_UI] = c.val;
        write_ini_res_int(INI_VIDEO_UI);
        set_ui_compose_state(c.val);
        break;
    case 9:
        jl_set_shutter_state(c.val);
        break;
    default:
        break; // unknown numbers are consumed silently
    }
}

void socket_cmd_timer_handler(lv_timer_t *timer)
{
    socket_cmd c;
    {
        std::lock_guard<std::mutex> lock(mailbox_lock);
        c = slot;
        slot.cmd = -1;
        slot.val = 255;
        slot_full = false;
    }
    run_command(c);
    std::lock_guard<std::mutex> lock(mailbox_lock);
    if (!slot_full)
        lv_timer_pause(timer);
}

} // namespace

void socket_cmd_timer_init()
{
    M_LOGI("start");
    std::lock_guard<std::mutex> lock(mailbox_lock);
    if (!mailbox_timer) {
        // A command stored before the network services ever started is kept for the first run.
        if (!slot_full)
            slot = {-1, 255, 255, 255};
        mailbox_timer = lv_timer_create(socket_cmd_timer_handler, kMailboxPeriodMs, nullptr);
        if (mailbox_timer && !slot_full)
            lv_timer_pause(mailbox_timer);
    }
    M_LOGI("end");
}

void mailbox_test_skip_lock(bool skip)
{
    store_unlocked = skip;
}

void socket_cmdFun(socket_cmd command)
{
    {
        std::unique_lock<std::mutex> lock(mailbox_lock, std::defer_lock);
        if (!store_unlocked.load())
            lock.lock();
        slot = command;
        slot_full = true;
        if (mailbox_timer)
            lv_timer_resume(mailbox_timer);
    }
    M_LOGI("%s:cmd:%d,val:%d", __func__, command.cmd, command.val);
}

/*
 * Records the commands, watchdog flags and ranging modes it is called with in one shared object,
 * and answers state queries from that object's fields. A test sets the fields, runs the code that
 * calls in, then takes each list, which empties it. The lists are guarded by one mutex, so calls
 * may come from other threads.
 */
#include "socket_standins.h"

#include <utility>

#include "sensor/jl_module.h"
#include "ui/f_div_widget.h"
#include "ui/main_view.h"
#include "ui/settings_list.h"

Standins &standins()
{
    static Standins s;
    return s;
}

void Standins::reset()
{
    std::lock_guard<std::mutex> g(lock);
    queued.clear();
    watchdog.clear();
    dis_start.clear();
    cvbs_out = laser_out = video_ui = range_int = range_dec = laser_module = 0;
    // 4000 is above the 3400 limit of the battery query, so after a reset that query returns 4000.
    battery_mv = 4000;
}

std::vector<socket_cmd> Standins::take_queued()
{
    std::lock_guard<std::mutex> g(lock);
    // Swapping under the lock means a call recorded meanwhile lands in this batch or the next,
    // never in both.
    return std::exchange(queued, {});
}

std::vector<int> Standins::take_watchdog()
{
    std::lock_guard<std::mutex> g(lock);
    return std::exchange(watchdog, {});
}

std::vector<int> Standins::take_dis_start()
{
    std::lock_guard<std::mutex> g(lock);
    return std::exchange(dis_start, {});
}

void socket_cmdFun(socket_cmd command)
{
    std::lock_guard<std::mutex> g(standins().lock);
    standins().queued.push_back(command);
}

void set_stop_check_vi_data(int on)
{
    std::lock_guard<std::mutex> g(standins().lock);
    standins().watchdog.push_back(on);
}

int dis_start(int mode)
{
    std::lock_guard<std::mutex> g(standins().lock);
    standins().dis_start.push_back(mode);
    // The mode is recorded even when -1 is returned, as happens after a reset until laser_module
    // is set.
    return standins().laser_module ? 0 : -1;
}

int get_cvbs_out_state() { return standins().cvbs_out; }
int get_laser_out_state() { return standins().laser_out; }
int get_video_ui_state() { return standins().video_ui; }
int get_laser_range_int() { return standins().range_int; }
int get_laser_range_dec() { return standins().range_dec; }
// 3400 is returned as it is, 3399 gives -1.
int get_battery_voltage_now_wifi(int) { return standins().battery_mv >= 3400 ? standins().battery_mv.load() : -1; }
int get_is_laser_rang_module() { return standins().laser_module; }
int laser_range_available() { return standins().laser_module; }

// The configuration store's own calls into modules not linked here.
int time_ini[TIME_INI_NUM];
void load_div_group(int) {}
int commp_serial_number() { return -1; }

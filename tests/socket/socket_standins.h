// Recording stand-ins of what the control server calls outside its module: the mailbox, the
// video-input watchdog, the range display and the device getters.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "ui/common.h"

struct Standins {
    std::mutex lock;
    std::vector<socket_cmd> queued;
    std::vector<int> watchdog;  // set_stop_check_vi_data arguments
    std::vector<int> dis_start; // dis_start arguments
    std::atomic<int> cvbs_out{0}, laser_out{0}, video_ui{0}, range_int{0}, range_dec{0};
    std::atomic<int> battery_mv{4000}, laser_module{0};

    void reset();
    std::vector<socket_cmd> take_queued();
    std::vector<int> take_watchdog();
    std::vector<int> take_dis_start();
};

Standins &standins();

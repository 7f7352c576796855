// Screens built in the test's own process, set up once per process from a test environment:
// a fresh root made by vr_mkroot, a 1440 x 1080 display in memory and a keypad the test drives;
// for the real main screen also ircore_sim as the core.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "display/lv_port.h"
#include "lvgl.h"
#include "pipeline/sim_fixture.h"
#include "sensor/jl_uart.h"
#include "support/test_mkroot.h"
#include "support/test_process.h"
#include "support/test_root.h"
#include "tool/m_io_poll.h"
#include "ui/common.h"
#include "ui/main_view.h"
#include "ui/settings_list.h"
#include "ui_toolkit/toolkit_fixture.h"

// Makes the root, the display and the keypad. Check with ASSERT_NO_FATAL_FAILURE.
inline void screen_env_start(std::unique_ptr<test_display> &disp, std::unique_ptr<test_keypad> &keys)
{
    ASSERT_EQ(test_mkroot(test_root()), 0);
    disp = std::make_unique<test_display>(1440, 1080);
    keys = std::make_unique<test_keypad>();
    indev_keypad = keys->indev;
}

// Ends the animations and removes what screen_env_start made, the root included.
inline void screen_env_stop(std::unique_ptr<test_display> &disp, std::unique_ptr<test_keypad> &keys)
{
    lv_anim_del_all();
    indev_keypad = nullptr;
    keys.reset();
    disp.reset();
    std::filesystem::remove_all(test_root());
}

// screen_env_start, and the core started; loads the configuration and the texts and lets the
// main screen build (close_app_logo). The caller waits for the start-up's end where it needs it.
// Check with ASSERT_NO_FATAL_FAILURE.
inline void main_screen_env_start(std::unique_ptr<SimCore> &core, std::unique_ptr<test_display> &disp,
                                  std::unique_ptr<test_keypad> &keys)
{
    ASSERT_NO_FATAL_FAILURE(screen_env_start(disp, keys));
    core = std::make_unique<SimCore>();
    ASSERT_TRUE(core->start());
    ASSERT_GE(jl_uart_init(), 0); // the chip word of the connected core
    loading_ini_res();
    loading_fixed_ini_res();
    loading_string_res();
    close_app_logo(1);
}

// Closes the main screen and everything main_screen_env_start made, the root included.
inline void main_screen_env_stop(std::unique_ptr<SimCore> &core, std::unique_ptr<test_display> &disp,
                                 std::unique_ptr<test_keypad> &keys)
{
    main_view_close();
    usb_power_monitor_stop();
    jl_uart_deinit();
    core.reset();
    screen_env_stop(disp, keys);
}

// Start-up has ended: the worker that applies the stored image settings gave the keys back.
// Runs the main loop meanwhile.
inline bool main_screen_startup_ended(std::chrono::milliseconds timeout = std::chrono::seconds(30))
{
    auto end = std::chrono::steady_clock::now() + timeout;
    while (get_init_setting_busy() != 0 && std::chrono::steady_clock::now() < end) {
        run_ms(5);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return get_init_setting_busy() == 0;
}

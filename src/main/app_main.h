// Process start, main loop and stop of vr_app.
#pragma once

#include <atomic>

typedef struct _lv_timer_t lv_timer_t;

// Set by the SIGINT handler; the main loop ends when it is 1.
extern std::atomic<int> app_quit;

void mian_init(int input);
void system_init();
void sigterm_handler(int signal);
// Runs LVGL until app_quit is set.
void main_loop_run();
int sync_time();
void timer_sim(lv_timer_t *timer);
void configure_sim_values(int value, int phase);
int i2cset_write(const char *bus, const char *address, const char *reg, int value);
// The stop sequence, then app_stop_threads.
int all_modules_stop_wrapper();
// Stops and joins the threads that would outlive main: the start-up settings worker, the network
// services and their stream threads, the blend stage.
void app_stop_threads();
long delay_ms(int ms);
// Host runs: starts the network services at start-up when asked (VR_NET_SERVICES=1), as the
// Wi-Fi switch would; nothing on the device.
void app_net_services_autostart();
// Host runs: the main loop ends once the device would be off (its "poweroff" has run); nothing on
// the device, where the poweroff ends the program.
void app_end_at_poweroff();

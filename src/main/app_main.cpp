#include "main/app_main.h"

#include <fcntl.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "display/lv_port.h"
#include "krm256/dovo256.h"
#include "krm256/TinySensor.h"
#include "lvgl.h"
#include "sensor/jl_module.h"
#include "sensor/m_rtsp.h"
#include "sensor/m_uiBuff_to_viBuff.h"
#include "tool/m_gpio_ctrl.h"
#include "tool/m_io_poll.h"
#include "tool/m_log.h"
#include "tool/m_number.h"
#include "tool/m_rtc.h"
#include "tool/m_seeya_brightness.h"
#include "tool/m_spi_brightness.h"
#include "tool/m_system.h"
#include "tool/m_thread.h"
#include "ui/common.h"
#include "ui/main_view.h"
#include "ui/settings_list.h"
#include "tool/m_clock.h"

std::atomic<int> app_quit{0};

namespace {

// Offset cycle of the two micro-display controllers; touched only by timer_sim on the main thread.
int sim_phase = 1;
int sim_rising = 1;
int sim_offset[4] = {0, 0, 0, 0};
lv_timer_t *sim_timer = nullptr;

constexpr const char *kI2cBus = "1";
constexpr const char *kSimDevices[] = {"0x54", "0x55"};
constexpr const char *kSimRegisters[] = {"0xC2", "0xC3", "0xC4", "0xC5"};
// Sign of the offset per register (0xC2..0xC5), one row per phase.
constexpr int kSimSigns[4][4] = {
    {-1, +1, -1, -1},
    {+1, -1, +1, -1},
    {-1, +1, +1, -1},
    {+1, -1, -1, +1},
};

constexpr uint32_t kSimPeriodMs = 1200000; // 20 minutes
// A main-loop pass this much after the one before is logged.
constexpr long kLatePassMs = 100;

// Infrared back-ends that VR_IR_MODULE selects instead of the serial-link core (a device build
// selects one by its own configuration).
void dovo256_stop_and_wait()
{
    dovo256_exit();
    dovo256_wait_stopped(5000);
}

void zevoc_stop()
{
    zevoc_uninit();
}

struct IrModule {
    const char *name;
    int (*start)();
    void (*stop)();
};
constexpr IrModule kIrModules[] = {{"dovo256", dovo256_init, dovo256_stop_and_wait},
                                    {"zevoc", zevoc_init, zevoc_stop}};

const IrModule *selected_ir_module()
{
    const char *want = getenv("VR_IR_MODULE");
    for (const IrModule &m : kIrModules)
        if (want && strcmp(want, m.name) == 0)
            return &m;
    return nullptr;
}

// A screen that ends the program (the reset, an update, the hidden pad) ends its threads first, as
// the stop path does, so that the exit frees nothing they still use.
void exit_after_threads(int status)
{
    app_stop_threads();
    exit(status);
}

} // namespace

void sigterm_handler(int signal)
{
    // Only async-signal-safe work here; the loop logs once it has ended.
    app_quit = 1;
    // "signal N" put together by hand: snprintf is not async-signal-safe.
    char msg[32] = "signal ";
    size_t n = m_decimal_append(msg, strlen(msg), signal < 0 ? 0u : static_cast<unsigned>(signal));
    msg[n++] = '\n';
    ssize_t w = write(STDERR_FILENO, msg, n);
    (void)w;
}

int i2cset_write(const char *bus, const char *address, const char *reg, int value)
{
    char value_text[8];
    snprintf(value_text, sizeof(value_text), "0x%02X", value);
    const char *argv[] = {"i2cset", "-f", "-y", bus, address, reg, value_text, nullptr};
    int status = run_program_wait(argv);
    if (status < 0) {
        // A device that cannot fork now still has to come up; the next tick tries again.
        fprintf(stderr, "fork failed: %s\n", strerror(errno));
        return -1;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        fprintf(stderr, "i2cset failed: bus %s, address %s, reg %s, value 0x%02X\n", bus, address, reg, value);
        return -1;
    }
    return 0;
}

void configure_sim_values(int value, int phase)
{
    if (phase < 1 || phase > 4)
        return;
    for (const char *device : kSimDevices) {
        for (int r = 0; r < 4; r++) {
            int v = 10 + kSimSigns[phase - 1][r] * value;
            M_LOGI("Setting I2C: address=%s, reg=%s, value=0x%02X", device, kSimRegisters[r], v);
            i2cset_write(kI2cBus, device, kSimRegisters[r], v);
        }
    }
}

void timer_sim(lv_timer_t *)
{
    int &counter = sim_offset[sim_phase - 1];
    if (counter > 9 && sim_rising == 1) {
        sim_rising = 0; // rest one tick at the top
        return;
    }
    counter = sim_rising ? std::min(counter + 3, 10) : std::max(counter - 3, 0);
    configure_sim_values(counter, sim_phase);
    if (counter == 0) {
        sim_phase = sim_phase % 4 + 1;
        sim_rising = 1;
    }
}

int sync_time()
{
    struct rtc_time tm;
    memset(&tm, 0, sizeof(tm));
    ReadRTCTime(&tm);
    char text[96];
    snprintf(text, sizeof(text), "date -s \"%d-%d-%d %02d:%02d:%02d\"", tm.tm_year + 1900, tm.tm_mon + 1,
             tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    M_LOGI("%s", text); // the system clock is set by hwclock alone

    char cmd[64];
    snprintf(cmd, sizeof(cmd), "hwclock -s -f %s", "/dev/rtc0");
    return run_shell_cmd(cmd);
}

void system_init()
{
    lv_init();
    // Before anything reads or writes the device's files.
    stored_files_leftovers_remove();
    if (app_run_mark_start())
        card_check_request(); // the card is checked at its mount, before anything reads it
    disp_port_init(0);
    indev_port_init(0);
    loading_font("/oem/qox_res/font/Roboto-Regular.ttf");
    if (const IrModule *m = selected_ir_module())
        m->start();
    else
        jl_module_start();
    loading_logo_res();
    loading_ini_res();
    loading_fixed_ini_res();
    loading_string_res();
    m_spi_init();
}

void mian_init(int input)
{
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = sigterm_handler;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    ui_set_process_exit_hook(exit_after_threads);
    app_end_at_poweroff();

    system_init();
    configure_i2c_device();
    main_view_bar_loading();
    charger_gpio_init();
    charger_fully_gpio_init();
    M_LOGI("input = %d", input);
    sync_time();
    if (input == 1)
        createThreadSimple(1, 1, 0, m_usb_thread, nullptr);
    sim_timer = lv_timer_create(timer_sim, kSimPeriodMs, nullptr);
    set_IMU_state(1);
    app_net_services_autostart();
}

// Nanoseconds this thread has run and waited for a processor, from the scheduler's statistics;
// 0 where the kernel keeps none. A loaded machine delays the loop without the loop being at fault.
struct SchedTimes {
    long long run_ns = 0, wait_ns = 0;
};

SchedTimes sched_times(int fd)
{
    char buf[96];
    ssize_t n = fd >= 0 ? pread(fd, buf, sizeof(buf) - 1, 0) : -1;
    if (n <= 0)
        return {};
    buf[n] = '\0';
    // "run wait count": the first two, each read whole.
    long long run = 0, wait = 0;
    size_t a = strcspn(buf, " ");
    const char *rest = buf + a + strspn(buf + a, " ");
    if (!m_whole_in(std::string_view(buf, a), 0, LLONG_MAX, &run) ||
        !m_whole_in(std::string_view(rest, strcspn(rest, " \n")), 0, LLONG_MAX, &wait))
        return {};
    return {run, wait};
}

void main_loop_run()
{
    // A pass that comes late is logged with its gap, the part of it spent waiting for a processor
    // and the part the loop ran, so a stall of the loop's own shows apart from a busy machine (or
    // a busy disk: a write can be held back while the machine writes out others' data).
    int sched_fd = open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    int64_t last_ms = m_clock_mono_ms();
    SchedTimes last_times = sched_times(sched_fd);
    while (app_quit != 1) {
        lv_tick_inc(5); // the LVGL clock runs 5 ms per pass, not the 2.5 ms slept
        lv_timer_handler();
        usleep(2500);
        int64_t now_ms = m_clock_mono_ms();
        SchedTimes times = sched_times(sched_fd);
        long long gap_ms = now_ms - last_ms;
        if (gap_ms >= kLatePassMs)
            M_LOGI("main loop pass late: %lld ms, %lld ms of it waiting for a processor, %lld ms running", gap_ms,
                   (times.wait_ns - last_times.wait_ns) / 1000000, (times.run_ns - last_times.run_ns) / 1000000);
        last_ms = now_ms;
        last_times = times;
    }
    if (sched_fd >= 0)
        close(sched_fd);
    M_LOGI("quit requested");
}

int all_modules_stop_wrapper()
{
    if (const IrModule *m = selected_ir_module())
        m->stop();
    int ret = all_module_stop();
    app_stop_threads();
    return ret;
}

void app_stop_threads()
{
    // On the device the poweroff ends every thread; a process that returns from main must end
    // them itself, before the exit frees the channels, lists and settings they use.
    settings_init_stop();
    rtsp_onvif_stop();
    m_ui_vi_blend_uninit();
    usb_power_monitor_stop(); // it waits on state the exit destroys
    M_LOGI("%s: workers, servers, the blend stage and the USB power monitor stopped", __func__);
}

long delay_ms(int ms)
{
    // A clock that cannot be read ends the wait: never a spin on a garbage time.
    timeval start, now;
    if (gettimeofday(&start, nullptr) != 0)
        return 0;
    long elapsed = 0;
    do {
        if (gettimeofday(&now, nullptr) != 0)
            break;
        elapsed = (long)((now.tv_sec - start.tv_sec) * 1000 + (now.tv_usec - start.tv_usec) / 1000);
    } while (elapsed < ms);
    return elapsed;
}

// The update jobs' hand-over in this process: a worker held inside its copy (the shell step
// blocks until the test lets it go) outlasts its popup, which keeps the keys and waits for the
// result; the configuration's reload and exit run on the main thread; the update dialog's closes
// give back both of its groups, also for MENU held.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>

#include "display/lv_port.h"
#include "hal/evdev.h"
#include "lv_host_tree.h"
#include "lvgl.h"
#include "support/test_process.h"
#include "support/test_root.h"
#include "support/test_mkroot.h"
#include "ui/common.h"
#include "ui/f_msgbox_widget.h"
#include "ui/settings_list.h"
#include "ui/settings_list_parts.h"
#include "ui/update.h"
#include "ui_toolkit/toolkit_fixture.h"
#include "update/update_fixture.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::unique_ptr<test_display> g_disp;
std::unique_ptr<test_keypad> g_keys;
std::atomic<int> live_groups{0};

// A shell step that begins with the held text waits until the test lets it go.
std::mutex hold_lock;
std::condition_variable hold_cv;
std::string held;
bool holding = false;

void hold_commands(const std::string &prefix)
{
    std::lock_guard<std::mutex> g(hold_lock);
    held = prefix;
    holding = false;
}

bool command_held()
{
    std::lock_guard<std::mutex> g(hold_lock);
    return holding;
}

void release_commands()
{
    std::lock_guard<std::mutex> g(hold_lock);
    held.clear();
    hold_cv.notify_all();
}

std::thread::id main_thread;
std::atomic<int> exit_status{-1};
std::atomic<bool> exit_on_main{false};

void exit_hook(int status)
{
    exit_on_main = std::this_thread::get_id() == main_thread;
    exit_status = status;
}

} // namespace

extern "C" {
int __real__Z13run_shell_cmdPKc(const char *command);
lv_group_t *__real_lv_group_create();
void __real_lv_group_del(lv_group_t *group);

int __wrap__Z13run_shell_cmdPKc(const char *command)
{
    {
        std::unique_lock<std::mutex> g(hold_lock);
        if (!held.empty() && std::string(command).rfind(held, 0) == 0) {
            holding = true;
            hold_cv.wait(g, [] { return held.empty(); });
            holding = false;
        }
    }
    return __real__Z13run_shell_cmdPKc(command);
}

lv_group_t *__wrap_lv_group_create()
{
    live_groups++;
    return __real_lv_group_create();
}

void __wrap_lv_group_del(lv_group_t *group)
{
    if (group)
        live_groups--;
    __real_lv_group_del(group);
}
}

namespace {

std::string tree()
{
    std::string path = test_root() + "/sim/test-tree.txt";
    lv_host_dump_tree(path.c_str());
    return test_read_file(path);
}

bool has_text(const std::string &text)
{
    return tree().find("text=\"" + text + "\"") != std::string::npos;
}

bool pump_until(const std::function<bool()> &cond, std::chrono::milliseconds timeout = 30s)
{
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (cond())
            return true;
        run_ms(20);
        std::this_thread::sleep_for(2ms);
    }
    return cond();
}

std::string at(const std::string &device_path)
{
    return test_root() + device_path;
}

class jobs_environment : public ::testing::Environment {
public:
    void SetUp() override
    {
        main_thread = std::this_thread::get_id();
        ASSERT_EQ(test_mkroot(test_root()), 0);
        test_card_mounted(test_root());
        g_disp = std::make_unique<test_display>(1440, 1080);
        g_keys = std::make_unique<test_keypad>();
        indev_keypad = g_keys->indev;
        f_msgbox_set_return(indev_keypad, nullptr);
        loading_ini_res();
        loading_string_res();
        settings_res_load();
        ui_set_process_exit_hook(exit_hook);
    }
    void TearDown() override
    {
        ui_set_process_exit_hook(nullptr);
        settings_res_free();
        lv_anim_del_all();
        indev_keypad = nullptr;
        g_keys.reset();
        g_disp.reset();
        fs::remove_all(test_root());
    }
};
const auto *jobs_env = ::testing::AddGlobalTestEnvironment(new jobs_environment);

} // namespace

namespace {

} // namespace

TEST(UpdateJobs, AJobThatOutlastsItsPopupKeepsTheKeysAndShowsItsResultWhenItEnds)
{
    test_write_file(at("/mnt/ums/8723ds.ko"), kernel_module("NEW DRIVER"));
    test_write_file(at("/vendor/lib/modules/8723ds.ko"), kernel_module("OLD DRIVER"));
    hold_commands("cp /mnt/ums/8723ds.ko");
    ASSERT_EQ(update_wifi_ko(), 0);
    // The popup's time runs only while the test runs LVGL: it waits for the worker without it.
    ASSERT_TRUE(test_wait_for(command_held, 30s));
    ASSERT_TRUE(has_text("update:.ko-data"));
    // The popup's 2 s (x 1.8) are over long before the copy: the running text stays, the keys off.
    ASSERT_TRUE(pump_until([] { return !has_text("update:.ko-data"); }));
    EXPECT_TRUE(has_text("Updating, please wait"));
    run_ms(10000);
    EXPECT_FALSE(g_keys->enabled());
    EXPECT_TRUE(has_text("Updating, please wait"));
    EXPECT_FALSE(has_text("Update failed"));
    // A second start while it runs is refused.
    EXPECT_EQ(update_wifi_ko(), -1);

    release_commands();
    ASSERT_TRUE(pump_until([] { return !fs::exists(at("/mnt/ums/8723ds.ko")); }));
    EXPECT_EQ(test_read_file(at("/vendor/lib/modules/8723ds.ko")), kernel_module("NEW DRIVER"));
    EXPECT_FALSE(has_text("Updating, please wait"));
    EXPECT_FALSE(has_text("Update failed"));
    EXPECT_TRUE(g_keys->enabled());
    // Done once in this run.
    test_write_file(at("/mnt/ums/8723ds.ko"), "NEWER DRIVER");
    EXPECT_EQ(update_wifi_ko(), -1);
    fs::remove(at("/mnt/ums/8723ds.ko"));
}

TEST(UpdateJobs, TheConfigurationIsReloadedAndTheProgramEndsOnTheMainThread)
{
    // A backup of the user's configuration (every key the device stores) with one value changed.
    std::string text = test_read_file(at("/cfg/ini/config.ini"));
    size_t pos = text.find("ini_palette");
    ASSERT_NE(pos, std::string::npos);
    size_t eol = text.find('\n', pos);
    test_write_file(at("/mnt/ums/config.ini"), text.substr(0, pos) + "ini_palette = 4" + text.substr(eol));
    ASSERT_NE(ini_int[INI_PALETTE], 4);
    exit_status = -1;
    ASSERT_EQ(update_config(), 0);
    ASSERT_TRUE(pump_until([] { return exit_status.load() >= 0; }));
    EXPECT_EQ(exit_status.load(), 0);
    EXPECT_TRUE(exit_on_main.load());
    EXPECT_EQ(ini_int[INI_PALETTE], 4);
    EXPECT_FALSE(fs::exists(at("/mnt/ums/config.ini")));
    EXPECT_TRUE(std::regex_search(test_read_file(at("/cfg/ini/config.ini")), std::regex("ini_palette\\s*=\\s*4\\s*\n")));
    // The program would have ended here, keys off: the next test starts with them on.
    lv_indev_enable(indev_keypad, true);
}

// Every close of the update dialog deletes its button group and its own key group; MENU held
// ends there (the button group is already gone).
TEST(UpdateJobs, EveryDialogCloseDeletesBothGroups)
{
    test_write_file(at("/mnt/ums/vr_app.pak"), test_from_hex(kUpdateFixtureHex));
    info_event_Q();
    run_ms(50);
    const int before = live_groups.load();
    struct row {
        const char *what;
        std::vector<uint32_t> keys;
    };
    const row rows[] = {
        {"MENU held", {EVDEV_KEY_MENU_LONG}},
        {"cancel", {EVDEV_KEY_RIGHT, EVDEV_KEY_MENU}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_EQ(app_package_check(), 0);
        ASSERT_TRUE(pump_until([] { return has_text("vr_app_x_V1.2.3"); }));
        EXPECT_EQ(live_groups.load(), before + 2);
        for (uint32_t k : r.keys)
            ASSERT_TRUE(g_keys->tap(k));
        ASSERT_TRUE(pump_until([] { return !has_text("vr_app_x_V1.2.3"); }));
        EXPECT_EQ(live_groups.load(), before);
        EXPECT_FALSE(fs::exists(at("/oem/app.pak")));
        // The keys are the information screen's again: MENU held closes it.
        run_ms(200);
    }
    ASSERT_TRUE(g_keys->tap(EVDEV_KEY_MENU_LONG));
    EXPECT_TRUE(pump_until([] { return tree().find("text=\"Serial number:") == std::string::npos; }));
    fs::remove(at("/mnt/ums/vr_app.pak"));
}

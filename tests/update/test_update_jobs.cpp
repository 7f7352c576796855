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
#include <vector>

#include "display/lv_port.h"
#include "hal/evdev.h"
#include "lv_host_tree.h"
#include "lvgl.h"
#include "support/test_process.h"
#include "tool/m_io_poll.h"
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

// A driver refused says why below "Update failed": one built for another machine, or a file that
// is no whole module; the working driver and the card's file stay, and the job may run again.
TEST(UpdateJobs, ARefusedDriverSaysWhy)
{
    const std::string working = kernel_module("OLD DRIVER");
    const struct {
        const char *what;
        std::string card;
        const char *shown;
    } rows[] = {
        {"x86-64", test_kernel_module("x", {.elf_class = 2, .machine = 62}), "The driver is not for this device"},
        {"cut short", kernel_module("NEW DRIVER").substr(0, 128), "The file is damaged"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        test_write_file(at("/vendor/lib/modules/8723ds.ko"), working);
        test_write_file(at("/mnt/ums/8723ds.ko"), r.card);
        ASSERT_EQ(update_wifi_ko(), 0);
        const std::string shown = std::string("Update failed\\n") + r.shown;
        EXPECT_TRUE(pump_until([&] { return has_text(shown); })) << tree();
        EXPECT_EQ(test_read_file(at("/vendor/lib/modules/8723ds.ko")), working);
        EXPECT_EQ(test_read_file(at("/mnt/ums/8723ds.ko")), r.card);
        ASSERT_TRUE(pump_until([&] { return !has_text(shown); }));
    }
    fs::remove(at("/mnt/ums/8723ds.ko"));
}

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
        ASSERT_TRUE(pump_until([] { return has_text("OVIS_V1.2.3"); }));
        EXPECT_EQ(live_groups.load(), before + 2);
        for (uint32_t k : r.keys)
            ASSERT_TRUE(g_keys->tap(k));
        ASSERT_TRUE(pump_until([] { return !has_text("OVIS_V1.2.3"); }));
        EXPECT_EQ(live_groups.load(), before);
        EXPECT_FALSE(fs::exists(at("/oem/app.pak")));
        // The keys are the information screen's again: MENU held closes it.
        run_ms(200);
    }
    ASSERT_TRUE(g_keys->tap(EVDEV_KEY_MENU_LONG));
    EXPECT_TRUE(pump_until([] { return tree().find("text=\"Serial number:") == std::string::npos; }));
    fs::remove(at("/mnt/ums/vr_app.pak"));
}

// ---------------------------------------------------------------- package: model and version

// A package for another device is refused when it is checked, saying so: no dialog, nothing
// installed, and the entry goes on as after a bad package.
TEST(UpdateJobs, APackageForAnotherDeviceIsRefusedSayingSo)
{
    fs::remove(at("/oem/app.pak"));
    test_write_file(at("/mnt/ums/vr_app_other.pak"), update_package("OTHER\n", "1.0.1", "OTHERSIGHT"));
    info_event_Q();
    run_ms(50);
    ASSERT_EQ(app_package_check(), 0);
    EXPECT_TRUE(pump_until([] { return has_text("No valid update package\\nThe package is for another device"); }))
        << tree();
    EXPECT_FALSE(has_text("OTHERSIGHT_V1.0.1"));
    EXPECT_FALSE(fs::exists(at("/oem/app.pak")));
    EXPECT_TRUE(fs::exists(at("/mnt/ums/vr_app_other.pak")));
    ASSERT_TRUE(pump_until([] { return !has_text("No valid update package\\nThe package is for another device"); }));
    ASSERT_TRUE(g_keys->tap(EVDEV_KEY_MENU_LONG));
    run_ms(200);
    fs::remove(at("/mnt/ums/vr_app_other.pak"));
}

// A package of this device not newer than the program installed is asked again, with the version
// installed and the one offered; a newer one is not. Confirmed, it is installed and leaves the
// card whatever its name, so it is not offered again; cancelled, nothing changes.
TEST(UpdateJobs, APackageNotNewerIsAskedAgainAndAnInstalledOneLeavesTheCard)
{
    const struct {
        const char *version;
        bool asked_again;
        bool cancelled;
    } rows[] = {
        {"0.9.0", true, true}, {"0.9.0", true, false}, {"1.0.0", true, false}, {"1.0.1", false, false},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(std::string(r.version) + (r.cancelled ? ", cancelled" : ""));
        test_write_file(at("/oem/app.pak"), "INSTALLED");
        const std::string card = at("/mnt/ums/vr_app_") + r.version + ".bin";
        const std::string body = std::string("BODY ") + r.version + "\n";
        test_write_file(card, update_package(body, r.version, "OVIS"));
        info_event_Q();
        run_ms(50);
        ASSERT_EQ(app_package_check(), 0);
        const std::string offered = std::string("OVIS_V") + r.version;
        ASSERT_TRUE(pump_until([&] { return has_text(offered); })) << tree();
        exit_status = -1;
        // A confirmation that installs takes the keys away before the key's release is read.
        g_keys->tap(EVDEV_KEY_MENU);
        if (r.asked_again) {
            ASSERT_TRUE(pump_until([] { return has_text("Not newer than the installed one"); })) << tree();
            EXPECT_TRUE(has_text("Installed: V1.0.0"));
            EXPECT_TRUE(has_text(std::string("Offered: V") + r.version));
            EXPECT_TRUE(has_text("Install this software?"));
            EXPECT_EQ(test_read_file(at("/oem/app.pak")), "INSTALLED");
            if (r.cancelled) {
                ASSERT_TRUE(g_keys->tap(EVDEV_KEY_MENU_LONG));
                ASSERT_TRUE(pump_until([] { return !has_text("Not newer than the installed one"); }));
                run_ms(500);
                EXPECT_EQ(test_read_file(at("/oem/app.pak")), "INSTALLED");
                EXPECT_TRUE(fs::exists(card));
                ASSERT_TRUE(g_keys->tap(EVDEV_KEY_MENU_LONG));
                run_ms(200);
                fs::remove(card);
                continue;
            }
            g_keys->tap(EVDEV_KEY_MENU);
        }
        ASSERT_TRUE(pump_until([] { return exit_status.load() >= 0; })) << tree();
        EXPECT_FALSE(has_text("Not newer than the installed one"));
        EXPECT_EQ(exit_status.load(), 0);
        EXPECT_EQ(test_read_file(at("/oem/app.pak")), body);
        EXPECT_FALSE(fs::exists(card)) << "installed, it leaves the card";
        lv_indev_enable(indev_keypad, true);
        ASSERT_TRUE(g_keys->tap(EVDEV_KEY_MENU_LONG));
        run_ms(200);
    }
}

// ---------------------------------------------------------------- system image

// A computer that takes the card while the system image is copied stops the copy: nothing of it
// stays in "/userdata", the update engine is not run, and the failure says why.
TEST(UpdateJobs, ASystemImageCopyTheComputerTakesStopsAndLeavesNothing)
{
    const std::string gadget = "/sys/class/android_usb/android0/state";
    const std::string cable = "/sys/devices/platform/ff4c0000.usb2-phy/extcon/extcon0/cable.0/state";
    test_write_file(at(gadget), "DISCONNECTED\n");
    test_write_file(at(cable), "0\n");
    test_write_file(at("/mnt/ums/update.img"), std::string(3 << 20, 'i'));
    ASSERT_EQ(usb_power_monitor_start(), 0);
    ASSERT_TRUE(test_wait_for([] { return usb_get_link_state() == 0; }, 30s));
    test_clear_shell_log();
    hold_commands("rm /userdata/*");
    std::thread job([] { m_update_thread(nullptr); });
    ASSERT_TRUE(test_wait_for(command_held, 30s));
    test_write_file(at(gadget), "CONFIGURED\n");
    test_write_file(at(cable), "1\n");
    EXPECT_TRUE(test_wait_for([] { return usb_storage_held() == 1; }, 30s));
    release_commands();
    job.join();
    EXPECT_EQ(update_image_result.load(), 0);
    EXPECT_FALSE(fs::exists(at("/userdata/update.img")));
    EXPECT_FALSE(fs::exists(at("/userdata/update.img.new")));
    for (const auto &line : test_shell_log())
        EXPECT_EQ(line.find("updateEngine"), std::string::npos) << line;
    // The popup's end tells the user.
    lv_anim_t a;
    lv_anim_init(&a);
    a.user_data = lv_obj_create(lv_scr_act());
    updateEngine_anim_callback(&a);
    EXPECT_TRUE(pump_until([] { return has_text("Update failed\\nDisconnect USB first"); })) << tree();
    ASSERT_TRUE(pump_until([] { return !has_text("Update failed\\nDisconnect USB first"); }));
    usb_power_monitor_stop();
    test_write_file(at(gadget), "DISCONNECTED\n");
    test_write_file(at(cable), "0\n");
    fs::remove(at("/mnt/ums/update.img"));
}

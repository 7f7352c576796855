// The hidden settings pad's codes and the HID settings screen in this process, with a keypad the
// test drives: which typed texts run a code, what power and long MENU do on the pad, the HID
// switches saved at once and its confirm ending the program. Group creation is counted, so a
// screen that leaves an input group behind shows.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>

#include "display/lv_port.h"
#include "hal/evdev.h"
#include "lv_host_tree.h"
#include "lvgl.h"
#include "support/test_process.h"
#include "support/test_root.h"
#include "support/test_mkroot.h"
#include "tool/m_ini.h"
#include "ui/common.h"
#include "ui/settings_list.h"
#include "ui/settings_list_hid.h"
#include "ui_toolkit/toolkit_fixture.h"

namespace fs = std::filesystem;

std::atomic<int> live_groups{0};

extern "C" {
lv_group_t *__real_lv_group_create();
void __real_lv_group_del(lv_group_t *group);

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

int exit_status = -1;
void exit_hook(int status)
{
    exit_status = status;
}

std::string config_file()
{
    return test_read_file(test_root() + "/cfg/ini/config.ini");
}

bool config_has(const std::string &key, int value)
{
    return std::regex_search(config_file(), std::regex(key + "\\s*=\\s*" + std::to_string(value) + "\\s*\n"));
}

size_t shell_count(const std::string &line)
{
    size_t n = 0;
    for (const auto &l : test_shell_log())
        n += l == line;
    return n;
}

class HidEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_EQ(test_mkroot(test_root()), 0);
        loading_ini_res();
        loading_string_res();
    }
    void TearDown() override { fs::remove_all(test_root()); }
};
const auto *hid_env = ::testing::AddGlobalTestEnvironment(new HidEnvironment);

class Hid : public ToolkitTest {
protected:
    void SetUp() override
    {
        ToolkitTest::SetUp();
        settings_res_load();
        ui_set_process_exit_hook(exit_hook);
        exit_status = -1;
        // Where the keys come back to: an object that records them.
        back = lv_group_create();
        back_obj = rec.make(lv_scr_act(), 0);
        lv_group_add_obj(back, back_obj);
        groups_before = live_groups;
        test_clear_shell_log();
    }
    void TearDown() override
    {
        lv_group_del(back);
        lv_obj_del(back_obj);
        settings_res_free();
        ui_set_process_exit_hook(nullptr);
        ToolkitTest::TearDown();
    }
    void tap(uint32_t key)
    {
        ASSERT_TRUE(keys->tap(key));
    }
    void open_pad(const char *text)
    {
        hidSettings_set_return_group(back);
        lv_hidSettings_keyboard("", text);
        ASSERT_TRUE(hidSettings_keyboard_is_open());
    }
    // The selection starts on "1"; OK is the eighth key.
    void press_ok()
    {
        for (int i = 0; i < 7; i++)
            tap(LV_KEY_RIGHT);
        // A code's toast may hold the keys before the release is read.
        keys->tap(EVDEV_KEY_MENU);
    }
    key_recorder rec;
    lv_group_t *back = nullptr;
    lv_obj_t *back_obj = nullptr;
    int groups_before = 0;
};

} // namespace

TEST_F(Hid, PadRunsTheCodeOfTheWholeNumberAndNothingOutsideInt)
{
    const std::string copy = "cp -rf /oem/log /mnt/ums/";
    struct row {
        const char *text;
        size_t copies;
    };
    const row rows[] = {
        {"1387", 1},
        {"01387", 1},           // leading zeros are dropped
        {"13870", 0},           // the whole text decides
        {"", 0},                // empty: 0, no code
        {"4294968683", 0},      // 2^32 + 1387 would wrap onto 1387
        {"-4294965909", 0},     // -2^32 + 1387 alike
        {"99999999999999999999", 0},
    };
    // The log copy goes only to a mounted card.
    test_write_file(test_root() + "/proc/mounts", "rootfs / rootfs rw 0 0\nmedia /mnt/ums vfat rw 0 0\n");
    for (const row &r : rows) {
        SCOPED_TRACE(r.text);
        test_clear_shell_log();
        open_pad(r.text);
        press_ok();
        EXPECT_FALSE(hidSettings_keyboard_is_open());
        EXPECT_EQ(shell_count(copy), r.copies);
        // A code's toast holds the keys for its time.
        for (int t = 0; t < 100 && !keys->enabled(); t++)
            run_ms(100);
        EXPECT_EQ(live_groups, groups_before) << "the pad left a group behind";
    }
}

TEST_F(Hid, PadTypesWithTheArrowsAndMenuAndOnlyPowerLeavesWithoutTheCode)
{
    open_pad("");
    tap(EVDEV_KEY_MENU);   // 1
    tap(LV_KEY_RIGHT);
    tap(LV_KEY_RIGHT);
    tap(EVDEV_KEY_MENU);   // 3
    tap(LV_KEY_DOWN);
    tap(LV_KEY_DOWN);
    tap(LV_KEY_LEFT);
    tap(EVDEV_KEY_MENU);   // 8
    tap(LV_KEY_LEFT);
    tap(EVDEV_KEY_MENU);   // 7
    std::string tree_path = test_root() + "/sim/tree.txt";
    ASSERT_EQ(lv_host_dump_tree(tree_path.c_str()), 0);
    EXPECT_NE(test_read_file(tree_path).find("text=\"1387\""), std::string::npos) << test_read_file(tree_path);

    tap(EVDEV_KEY_MENU_LONG);
    tap(EVDEV_KEY_LEFT_LONG);
    EXPECT_TRUE(hidSettings_keyboard_is_open());
    tap(EVDEV_KEY_POWER);
    EXPECT_FALSE(hidSettings_keyboard_is_open());
    EXPECT_TRUE(test_shell_log().empty());
    EXPECT_EQ(live_groups, groups_before);
    // The keys are back where they came from.
    tap(LV_KEY_UP);
    ASSERT_EQ(rec.got.size(), 1u);
    EXPECT_EQ(rec.got[0].second, static_cast<uint32_t>(LV_KEY_UP));
}

TEST_F(Hid, SwitchesSaveAtOnceAndTheScopeBoxStoresNothing)
{
    ini_int[INI_IMU_MODE_SWITCH] = 1;
    ini_int[INI_DIV_MODE_SWITCH] = 0;
    ini_int[INI_SCOPE_MODE_SWITCH] = 0;
    hidSettings_set_return_group(back);
    hid_checkbox_show();
    std::string tree_path = test_root() + "/sim/tree.txt";
    ASSERT_EQ(lv_host_dump_tree(tree_path.c_str()), 0);
    std::string tree = test_read_file(tree_path);
    EXPECT_NE(tree.find("text=\"IMU\" checked"), std::string::npos) << tree;
    EXPECT_NE(tree.find("text=\"DIV_LINE\" unchecked"), std::string::npos) << tree;
    EXPECT_NE(tree.find("text=\"SCOPE_MODE\" unchecked"), std::string::npos) << tree;

    tap(EVDEV_KEY_MENU); // IMU off
    EXPECT_EQ(ini_int[INI_IMU_MODE_SWITCH], 0);
    EXPECT_TRUE(config_has("ini_imu_mode_switch", 0)) << config_file();
    tap(LV_KEY_DOWN);
    tap(EVDEV_KEY_MENU); // DIV_LINE on
    EXPECT_EQ(ini_int[INI_DIV_MODE_SWITCH], 1);
    EXPECT_TRUE(config_has("ini_div_mode_switch", 1)) << config_file();
    fs::remove(test_root() + "/cfg/ini/config.ini");
    tap(LV_KEY_DOWN);
    tap(EVDEV_KEY_MENU); // SCOPE_MODE: the box only, yet saved
    EXPECT_EQ(ini_int[INI_SCOPE_MODE_SWITCH], 0);
    EXPECT_TRUE(config_has("ini_scope_mode_switch", 0)) << config_file();
    ASSERT_EQ(lv_host_dump_tree(tree_path.c_str()), 0);
    EXPECT_NE(test_read_file(tree_path).find("text=\"SCOPE_MODE\" checked"), std::string::npos);

    // Cancel (after confirm) closes without an end.
    tap(LV_KEY_DOWN);
    tap(LV_KEY_DOWN);
    tap(EVDEV_KEY_MENU);
    EXPECT_EQ(exit_status, -1);
    EXPECT_EQ(live_groups, groups_before) << "the screen left a group behind";
    EXPECT_TRUE(config_has("ini_imu_mode_switch", 0)) << "the saved switches stay";
}

TEST_F(Hid, ConfirmStoresPreparesTheExitAndEndsWithZero)
{
    hidSettings_set_return_group(back);
    hid_checkbox_show();
    tap(LV_KEY_DOWN);
    tap(LV_KEY_DOWN);
    tap(LV_KEY_DOWN);
    tap(EVDEV_KEY_MENU);
    EXPECT_EQ(exit_status, 0);
    EXPECT_EQ(shell_count("/etc/init.d/S50usbdevice stop"), 1u);
    EXPECT_EQ(live_groups, groups_before);
}

TEST_F(Hid, LongMenuOrPowerClosesTheScreen)
{
    for (uint32_t key : {EVDEV_KEY_MENU_LONG, EVDEV_KEY_POWER}) {
        hidSettings_set_return_group(back);
        hid_checkbox_show();
        tap(key);
        EXPECT_EQ(live_groups, groups_before) << key;
        EXPECT_EQ(exit_status, -1);
        tap(LV_KEY_DOWN);
        ASSERT_FALSE(rec.got.empty()) << "the keys came back";
        EXPECT_EQ(rec.got.back().second, static_cast<uint32_t>(LV_KEY_DOWN));
    }
}

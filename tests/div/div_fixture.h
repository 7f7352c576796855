// A root with the two configuration files, a 1440 x 1080 display and the reticle record reset
// between cases; helpers to write and read ini text.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "div/ini_text.h"
#include "lvgl/lvgl_test_display.h"
#include "support/test_root.h"
#include "ui/common.h"
#include "ui/f_div_widget.h"

inline const char *const kDivConfig = "/cfg/ini/config.ini";
inline const char *const kDivFixed = "/oem/qox_res/ini/config_ranging_fixed.ini";
inline const char *const kDivFixedUser = "/cfg/ini/config_ranging_fixed.ini";

inline std::string root_file(const char *device_path)
{
    return test_root() + device_path;
}

class DivTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        std::filesystem::create_directories(test_root() + "/cfg/ini");
        std::filesystem::create_directories(test_root() + "/oem/qox_res/ini");
        disp = new test_display(1440, 1080);
    }
    static void TearDownTestSuite()
    {
        delete disp;
        disp = nullptr;
        std::filesystem::remove_all(test_root());
    }
    void SetUp() override
    {
        test_write_file(root_file(kDivConfig), "[setting]\nini_div_group_cfg_num = 65\n");
        test_write_file(root_file(kDivFixed), "[settings]\nini_bc_sw = 0\nini_bc_dis = 1\n");
        ASSERT_EQ(ini_file_load(kDivConfig), 0);
        ASSERT_EQ(ini_file_load_FIX(kDivFixed), 0);
        for (int &v : ini_int_div)
            v = 0;
        for (int &v : ini_int_div_group)
            v = 0;
        for (int &v : ini_fixed_int)
            v = 0;
        ini_fixed_int[INI_BC_DIS] = 1;
        ini_int[INI_DIV_GROUP_CFG_NUM] = 'A';
        ini_int[INI_DIV_MODE_SWITCH] = 1;
        ini_int[INI_ZOOM] = 1;
        ini_int[INI_LANG] = 0;
        div_screen = {};
        div_edit = {};
        div_edit.edit_zoom = 1;
        div_edit.menu_zoom = 1;
    }
    void TearDown() override { yes_no_dialog_close(); }

    // Loads the dictionary from this text.
    static void load_config(const std::string &text)
    {
        test_write_file(root_file(kDivConfig), text);
        ASSERT_EQ(ini_file_load(kDivConfig), 0);
    }
    static std::string saved_config()
    {
        EXPECT_EQ(ini_file_save(kDivConfig), 0);
        return test_read_file(root_file(kDivConfig));
    }

    static test_display *disp;
};
inline test_display *DivTest::disp = nullptr;

// Section text of configuration n of group A: every key, the value base + slot id, the type
// kept in 1..10 so that a load leaves it as stored.
inline std::string div_section_text(int n, int base, int keys = INI_DIV_NUM)
{
    std::string s = "[div_A" + std::to_string(n) + "]\n";
    for (int id = 0; id < keys; id++)
        s += std::string(ini_div_key[id]) + " = " + std::to_string(id == INI_DIV_TYPE ? n : base + id) + "\n";
    return s;
}

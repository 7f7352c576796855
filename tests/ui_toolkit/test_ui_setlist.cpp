// Settings-list ids: the setting and kind of every row, ids outside the table, and the row count
// with and without a laser range finder.
#include <filesystem>

#include "support/test_root.h"
#include "toolkit_fixture.h"
#include "toolkit_standins.h"
#include "ui/common.h"

namespace {

struct row_case {
    int list_id;
    int ini_id;
    int kind;
};

TEST(SettingsList, EveryListIdMapsToItsSettingAndKind)
{
    test_root();
    const row_case cases[] = {
        {0, INI_DIV_GROUP_CFG_NUM, 0}, {1, -1, 2},      {2, INI_SCENE_MODE, 0},
        {3, INI_BRIGHTNESS, 0},        {4, INI_IMAGE_BRIGHTNESS, 0},
        {5, INI_IMAGE_CONTRAST, 0},    {6, INI_SHUTTER, 0}, {7, -1, 2},
        {8, -1, 2},                    {9, -1, 2},      {10, INI_LANG, 2},
        {11, -1, 2},                   {12, -1, 2},     {13, -1, 2},
        {14, INI_HOSTPOT, 1},          {15, INI_PIP, 1}, {16, INI_PALETTE, 0},
        {17, -1, 1}, // analogue output: an on/off row without a stored setting
        {18, -1, 2},                   {19, INI_SMART_PATH_SWITCH, 2},
        {20, INI_LASER_RANGING, 0},    {21, INI_ZOOM, 0}, {22, INI_IMU, 1},
        {23, INI_IMAGE_DDE_VAL, 0},
        {24, -1, 0},                   {25, -1, 0},     {26, -1, 0}, // value rows storing nothing
        {27, -1, 2},                   {28, -1, 2},     {29, -1, 2},
        {100, -1, 2},                  {-1, -1, 2},     {-29, -1, 2}, {INT32_MIN, -1, 2},
    };
    for (const row_case &c : cases) {
        EXPECT_EQ(get_setlistId_to_iniId(c.list_id), c.ini_id) << "list id " << c.list_id;
        EXPECT_EQ(settings_row_kind(c.list_id), c.kind) << "list id " << c.list_id;
        EXPECT_EQ(get_setlistId_to_funcId(c.list_id), c.list_id);
    }
    // The numbers behind the names, as the configuration file stores them.
    EXPECT_EQ(get_setlistId_to_iniId(0), 12);
    EXPECT_EQ(get_setlistId_to_iniId(23), 16);
}

TEST(SettingsList, LaserRangeFinderAddsTheLaserRow)
{
    const std::string flag = test_root() + "/cfg/laser_is_flag";
    std::filesystem::remove(flag);
    standin_laser_module = 0;
    EXPECT_EQ(get_settings_list_max(), 20);
    standin_laser_module = 1;
    EXPECT_EQ(get_settings_list_max(), 21);
    standin_laser_module = 0;
    test_write_file(flag, "");
    EXPECT_EQ(get_settings_list_max(), 21);
    std::filesystem::remove(flag);
    EXPECT_EQ(get_settings_list_max(), 20);
}

} // namespace

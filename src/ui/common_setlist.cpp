// Settings-list ids: the rows of the settings menu, the setting each one stores and its kind.
#include <unistd.h>

#include "tool/m_log.h"
#include "tool/m_path.h"
#include "ui/common.h"
#include "ui/main_view.h"

namespace {

constexpr const char *kLaserFlagPath = "/cfg/laser_is_flag";
constexpr int kRowsWithoutLaser = 20;
constexpr int kRowsWithLaser = 21;

struct setlist_row {
    int ini_id; // -1: the row stores no setting
    int kind;
};

// By list id.
constexpr setlist_row kRows[] = {
    {INI_DIV_GROUP_CFG_NUM, SETTINGS_ROW_VALUE}, // 0
    {-1, SETTINGS_ROW_SCREEN},
    {INI_SCENE_MODE, SETTINGS_ROW_VALUE},
    {INI_BRIGHTNESS, SETTINGS_ROW_VALUE},
    {INI_IMAGE_BRIGHTNESS, SETTINGS_ROW_VALUE},
    {INI_IMAGE_CONTRAST, SETTINGS_ROW_VALUE}, // 5
    {INI_SHUTTER, SETTINGS_ROW_VALUE},
    {-1, SETTINGS_ROW_SCREEN},
    {-1, SETTINGS_ROW_SCREEN},
    {-1, SETTINGS_ROW_SCREEN},
    {INI_LANG, SETTINGS_ROW_SCREEN}, // 10
    {-1, SETTINGS_ROW_SCREEN},
    {-1, SETTINGS_ROW_SCREEN},
    {-1, SETTINGS_ROW_SCREEN},
    {INI_HOSTPOT, SETTINGS_ROW_SWITCH},
    {INI_PIP, SETTINGS_ROW_SWITCH}, // 15
    {INI_PALETTE, SETTINGS_ROW_VALUE},
    {-1, SETTINGS_ROW_SWITCH}, // analogue output: switched, stored nowhere
    {-1, SETTINGS_ROW_SCREEN},
    {INI_SMART_PATH_SWITCH, SETTINGS_ROW_SCREEN},
    {INI_LASER_RANGING, SETTINGS_ROW_VALUE}, // 20
    {INI_ZOOM, SETTINGS_ROW_VALUE},
    {INI_IMU, SETTINGS_ROW_SWITCH},
    {INI_IMAGE_DDE_VAL, SETTINGS_ROW_VALUE},
    {-1, SETTINGS_ROW_VALUE},
    {-1, SETTINGS_ROW_VALUE}, // 25
    {-1, SETTINGS_ROW_VALUE},
    {-1, SETTINGS_ROW_SCREEN},
    {-1, SETTINGS_ROW_SCREEN},
};
constexpr int kRowCount = sizeof(kRows) / sizeof(kRows[0]);
// Ids outside the table (negative ones too) store nothing and open a screen.
constexpr setlist_row kOutside = {-1, SETTINGS_ROW_SCREEN};

const setlist_row &row_of(int list_id)
{
    return list_id >= 0 && list_id < kRowCount ? kRows[list_id] : kOutside;
}

} // namespace

int get_setlistId_to_funcId(int list_id)
{
    return list_id;
}

int get_setlistId_to_iniId(int list_id)
{
    int id = row_of(list_id).ini_id;
    if (id >= 0)
        M_LOGI("ini_int[%d]: %d", id, ini_int[id]);
    else
        M_LOGI("ini_int[%d]: xx", id);
    return id;
}

int settings_row_kind(int list_id)
{
    return row_of(list_id).kind;
}

int get_settings_list_max()
{
    bool laser = get_is_laser_rang_module() != 0 || access(m_path(kLaserFlagPath).c_str(), F_OK) == 0;
    int n = laser ? kRowsWithLaser : kRowsWithoutLaser;
    M_LOGI("set_max_num %d", n);
    return n;
}

// Reticle configuration store: the current configuration and the group record in the main
// dictionary, and their application to the main screen and the video.
#include "ui/f_div_widget.h"

#include <cstring>

#include "sensor/jl_module.h"
#include "tool/m_log.h"
#include "ui/common.h"
#include "ui/f_div_ballistic.h"
#include "ui/main_view.h"

// Moves reticle configurations between the ini dictionary, the record in memory, and the screen
// and video. A group letter and a configuration number pick the stored section, and one slot index
// serves both this key table and ini_int_div. The group record says which number is current;
// update_div_data loads a configuration, passes its values to the setters and refits the drop
// curve. set_div_line_group_sw steps to another stored configuration, saves it, then applies it by
// the same path.
const char *const ini_div_key[INI_DIV_NUM] = {
    "INI_DIV_TYPE", "INI_DIV_COLOR", "INI_DISTANCE", "INI_WARHEAD_MASS", "INI_INIT_SPEED", "INI_PITCH_VAL",
    "INI_BC_Y_UNIT", "INI_DIV_X", "INI_DIV_Y", "INI_TRANSPARENCY", "INI_DIV_DYNAMIC_TYPE", "INI_DIV_DYNAMIC_COLOR",
    "INI_BC_Y1", "INI_BC_CM_Y1", "INI_BC_M_Y1", "INI_BC_YARD_Y1", "INI_BC_FT_Y1", "INI_BC_MRAD_Y1",
    "INI_BC_Y2", "INI_BC_CM_Y2", "INI_BC_M_Y2", "INI_BC_YARD_Y2", "INI_BC_FT_Y2", "INI_BC_MRAD_Y2",
    "INI_BC_Y3", "INI_BC_CM_Y3", "INI_BC_M_Y3", "INI_BC_YARD_Y3", "INI_BC_FT_Y3", "INI_BC_MRAD_Y3",
    "INI_BC_Y4", "INI_BC_CM_Y4", "INI_BC_M_Y4", "INI_BC_YARD_Y4", "INI_BC_FT_Y4", "INI_BC_MRAD_Y4",
    "INI_BC_Y5", "INI_BC_CM_Y5", "INI_BC_M_Y5", "INI_BC_YARD_Y5", "INI_BC_FT_Y5", "INI_BC_MRAD_Y5",
    "INI_BC_Y6", "INI_BC_CM_Y6", "INI_BC_M_Y6", "INI_BC_YARD_Y6", "INI_BC_FT_Y6", "INI_BC_MRAD_Y6",
    "INI_BC_Y7", "INI_BC_CM_Y7", "INI_BC_M_Y7", "INI_BC_YARD_Y7", "INI_BC_FT_Y7", "INI_BC_MRAD_Y7",
    "INI_BC_Y8", "INI_BC_CM_Y8", "INI_BC_M_Y8", "INI_BC_YARD_Y8", "INI_BC_FT_Y8", "INI_BC_MRAD_Y8",
    "INI_BC_Y9", "INI_BC_CM_Y9", "INI_BC_M_Y9", "INI_BC_YARD_Y9", "INI_BC_FT_Y9", "INI_BC_MRAD_Y9",
    "INI_BC_Y10", "INI_BC_CM_Y10", "INI_BC_M_Y10", "INI_BC_YARD_Y10", "INI_BC_FT_Y10", "INI_BC_MRAD_Y10",
    "INI_BC_Y11", "INI_BC_CM_Y11", "INI_BC_M_Y11", "INI_BC_YARD_Y11", "INI_BC_FT_Y11", "INI_BC_MRAD_Y11",
};

// Every slot holds its own id until the first load replaces it.
int ini_int_div[INI_DIV_NUM] = {
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
    20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39,
    40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59,
    60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 71, 72, 73, 74, 75, 76, 77,
};

int ini_int_div_group[INI_DIV_GROUP_NUM] = {};

namespace {

constexpr const char *kConfigPath = "/cfg/ini/config.ini";
constexpr const char *kCfgNumKey = "INI_DIV_CFG_NUM";

int low_byte(int letter)
{
    return letter & 0xff;
}

// Default written for a missing key.
int div_default(int id)
{
    switch (id) {
    case INI_DIV_TYPE:
    case INI_DIV_COLOR:
    case INI_DIV_DYNAMIC_TYPE:
    case INI_DIV_DYNAMIC_COLOR:
        return 1;
    default:
        return 0;
    }
}

void dynamic_type_rule()
{
    // Changes the record alone: a 0 in the dictionary stays there until write_ini_div.
    if (ini_int_div[INI_DIV_DYNAMIC_TYPE] == 0)
        ini_int_div[INI_DIV_DYNAMIC_TYPE] = 1;
}

// Reads slots first..INI_DIV_NUM-1; a missing key takes its default (or 0), written back.
void read_slots(int letter, int n, int first, bool defaults)
{
    M_LOGI("div_%c%d", letter, n);
    for (int id = first; id < INI_DIV_NUM; id++) {
        int v = ini_file_read_int_div(letter, n, ini_div_key[id]);
        if (v == INI_INT_MISSING) {
            v = defaults ? div_default(id) : 0;
            // Written back so that the key exists on the next read; read_ini_div_state rejects a
            // section that lacks even one.
            ini_file_write_int_div(letter, n, ini_div_key[id], v);
        }
        ini_int_div[id] = v;
        M_LOGD("data:%d %s=%d", id, ini_div_key[id], v);
    }
    dynamic_type_rule();
    M_LOGI("div_%c%d complete", letter, n);
}

int next_cfg(int id)
{
    // Cycles through 1..5, so 5 gives 1. A number outside the range also gives 1, and 0 is never
    // returned because it means no configuration.
    return id >= DIV_CFG_MAX || id < 1 ? 1 : id + 1;
}

} // namespace

void div_aim_spot_by_switch()
{
    if (ini_fixed_int[INI_BC_SW]) {
        set_div_line_placement_mode(1);
        set_aim_spot_hid_state(1);
        // Above zoom 1 the base row is 0, matching get_aim_spot_y, which leaves the reticle row
        // out there.
        set_aim_spot_y_temp(get_video_scale() <= 1 ? ini_int_div[INI_DIV_Y] : 0);
    } else {
        set_aim_spot_hid_state(0);
        set_div_line_placement_mode(0);
    }
}

int div_ini_get(int index)
{
    return index >= 0 && index < INI_DIV_NUM ? ini_int_div[index] : 0;
}

int div_ini_set(int index, int value)
{
    if (index >= 0 && index < INI_DIV_NUM)
        ini_int_div[index] = value;
    return value;
}

int read_ini_div_group(int letter)
{
    letter = low_byte(letter);
    int v = ini_file_read_int_div_group(letter, kCfgNumKey);
    M_LOGI("div_group_%c %d", letter, v);
    // On -1 the record keeps its former number; load_div_group and apply_div_group ignore the
    // result and go on with that number.
    if (v == INI_INT_MISSING)
        return -1;
    // A number no configuration can have would name a section that never existed.
    if (v < 0 || v > DIV_CFG_MAX) {
        M_LOGE("div_group_%c: %s %d out of range", letter, kCfgNumKey, v);
        return -1;
    }
    ini_int_div_group[INI_DIV_CFG_NUM] = v;
    return 0;
}

int write_ini_div_group(int letter)
{
    ini_file_write_int_div_group(low_byte(letter), kCfgNumKey, ini_int_div_group[INI_DIV_CFG_NUM]);
    return 0;
}

void load_div_group(int letter)
{
    read_ini_div_group(letter);
    read_ini_div(letter, ini_int_div_group[INI_DIV_CFG_NUM]);
}

int read_ini_div(int letter, int n)
{
    read_slots(low_byte(letter), n, 0, true);
    return 0;
}

int read_ini_div_bc(int letter, int n)
{
    // Starting at the mark slots leaves the twelve before them, the mark mask among them, as they
    // were.
    read_slots(low_byte(letter), n, INI_BC_MARK_FIRST, false);
    return 0;
}

int read_ini_div_state(int letter, int n)
{
    letter = low_byte(letter);
    // A candidate goes to a scratch record: a configuration stored only in part must not leave
    // a mix of two configurations behind, which the switch would then write back.
    int candidate[INI_DIV_NUM];
    for (int id = 0; id < INI_DIV_NUM; id++) {
        int v = ini_file_read_int_div(letter, n, ini_div_key[id]);
        // Unlike read_slots this fills in no default, which would make every probed configuration
        // exist.
        if (v == INI_INT_MISSING)
            return -1;
        candidate[id] = v;
    }
    memcpy(ini_int_div, candidate, sizeof(candidate));
    return 0;
}

int write_ini_div(int letter, int n)
{
    letter = low_byte(letter);
    for (int id = 0; id < INI_DIV_NUM; id++)
        ini_file_write_int_div(letter, n, ini_div_key[id], ini_int_div[id]);
    return 0;
}

int update_div_data(int letter, int n)
{
    letter = low_byte(letter);
    M_LOGI("update_div_data:group:%d,cfg_num%d", letter, n);
    // Configuration 0 means none: the reticle is hidden and its label emptied, yet the marks are
    // still read before ballistic_init, which fits whatever the slots hold.
    if (n == 0) {
        set_div_line_label_text("");
        set_div_hid_state(0);
        read_ini_div_bc(letter, 0);
        ballistic_init();
        if (ini_fixed_int[INI_BC_SW]) {
            set_div_line_placement_mode(1);
            set_aim_spot_hid_state(1);
            set_aim_spot_pos(0, 0);
            ini_int_div[INI_DIV_X] = 0;
            ini_int_div[INI_DIV_Y] = 0;
            ini_fixed_int[INI_BC_DROP] = 0;
            set_aim_spot_y_temp(0);
        } else {
            set_aim_spot_hid_state(0);
            set_div_line_placement_mode(0);
        }
        M_LOGI("=======");
        return 0;
    }

    set_div_hid_state(1);
    read_ini_div(letter, n);
    set_div_group_text();
    // At zoom 1 the loaded position becomes the base entry, and the adjustments for zoom 2, 4 and
    // 8 are dropped because they belonged to the former position. At another zoom the memory is
    // left alone.
    if (ini_int[INI_ZOOM] == 1) {
        memset(div_edit.mem_x, 0, sizeof(div_edit.mem_x));
        memset(div_edit.mem_y, 0, sizeof(div_edit.mem_y));
        div_edit.mem_x[0] = ini_int_div[INI_DIV_X];
        div_edit.mem_y[0] = ini_int_div[INI_DIV_Y];
    }
    set_img_alpha_level(ini_int_div[INI_TRANSPARENCY]);
    set_aim_spot_image_obj_type(ini_int_div[INI_DIV_DYNAMIC_TYPE]);
    set_div_line_type(ini_int_div[INI_DIV_TYPE]);
    // The setters return the clamped position, which goes back into the record so that the aiming
    // spot and the picture-in-picture point agree with the reticle shown.
    ini_int_div[INI_DIV_X] = set_div_pos_x(ini_int_div[INI_DIV_X]);
    ini_int_div[INI_DIV_Y] = set_div_pos_y(ini_int_div[INI_DIV_Y]);
    set_div_color(ini_int_div[INI_DIV_COLOR]);
    set_div_dynamic_color(ini_int_div[INI_DIV_DYNAMIC_COLOR]);
    set_type_label(ini_int_div[INI_DIV_TYPE]);
    set_transparency_label(ini_int_div[INI_TRANSPARENCY]);
    set_dynamic_type_label(ini_int_div[INI_DIV_DYNAMIC_TYPE]);
    set_distance_field(ini_int_div[INI_DISTANCE]);
    bc_show_value();
    bc_load_y_now();
    set_mass_field(ini_int_div[INI_WARHEAD_MASS]);

    set_div_group_text();
    set_div_line_zoom_label(ini_int[INI_ZOOM]);
    // Needs the marks and the mask loaded by read_ini_div above. The drop is reset afterwards
    // because an offset stored for the former curve no longer applies.
    ballistic_init();
    ini_fixed_int[INI_BC_DROP] = 0;
    write_ini_res_int_FIX(INI_BC_DROP);
    div_aim_spot_by_switch();
    // The branch for configuration 0 leaves the scale alone; apply_group_view sets it for both
    // cases.
    return setVideoscale(ini_int[INI_ZOOM]);
}

namespace {

// Picture-in-picture and zoom after a group was applied.
void apply_group_view()
{
    // Without a configuration the X and Y slots can still hold the previous position, since
    // update_div_data zeroes them only with INI_BC_SW on.
    if (ini_int_div_group[INI_DIV_CFG_NUM])
        set_pip_point(ini_int_div[INI_DIV_X], ini_int_div[INI_DIV_Y]);
    else
        set_pip_point(0, 0);
    if (ini_int[INI_ZOOM] <= 3) {
        set_pip_sw(ini_int[INI_PIP]);
        set_image_pip_icon(ini_int[INI_PIP]);
    }
    setVideoscale(ini_int[INI_ZOOM]);
}

} // namespace

int apply_div_group(int letter)
{
    read_ini_div_group(letter);
    update_div_data(letter, ini_int_div_group[INI_DIV_CFG_NUM]);
    apply_group_view();
    return 0;
}

int set_div_line_group_sw(unsigned group)
{
    const int letter = low_byte(static_cast<int>(group));
    // These are references into the record, so read_ini_div_group below also changes cfg: with 2
    // in memory and 4 stored for the group, the search starts at 5.
    int &cfg = ini_int_div_group[INI_DIV_CFG_NUM];
    int &cur_group = ini_int_div_group[INI_DIV_CUR_GROUP];
    int &cur_id = ini_int_div_group[INI_DIV_CUR_GROUP_ID];
    M_LOGI("group %c INI_DIV_CFG_NUM %d", letter, cfg);
    // With the mode switch off the letter is returned and nothing changes, so a nonzero result
    // does not prove that a step was made.
    if (ini_int[INI_DIV_MODE_SWITCH] == 0)
        return letter;
    if (cfg == 0) {
        M_LOGI("ini_int_div_group[INI_DIV_CFG_NUM] == 0");
        return 0;
    }
    if (read_ini_div_group(letter) < 0) {
        M_LOGE("read_ini_div_group(group) <0");
        return 0;
    }
    cur_group = letter;
    cur_id = next_cfg(cfg);
    M_LOGI("g_div_cur_group %d g_div_cur_group_id %d\n", cur_group, cur_id);
    // From 4 the candidates are 5, 1, 2 and 3. If all four are incomplete, cur_id has come round
    // to 4 again and ini_int_div is untouched, as a failed read copies nothing.
    for (int tries = 0; tries < 4; tries++) {
        if (read_ini_div_state(cur_group, cur_id) == 0)
            break;
        M_LOGI("read_ini_div_state <0");
        cur_id = next_cfg(cur_id);
    }
    M_LOGI("g_div_cur_group %d g_div_cur_group_id %d\n", cur_group, cur_id);
    cfg = cur_id;
    const int group_letter = low_byte(ini_int[INI_DIV_GROUP_CFG_NUM]);
    // Number and record both go to the dictionary first, so one save covers them. update_div_data
    // follows, so the position clamping done there changes memory alone.
    write_ini_div_group(group_letter);
    write_ini_div(group_letter, cfg);
    ini_file_save(kConfigPath);
    update_div_data(cur_group, cur_id);
    apply_group_view();
    set_div_group_text();
    return letter;
}

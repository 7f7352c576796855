// Reticle configuration store and drawing control.
#pragma once

// Slots of the reticle configuration ini_int_div (78 values, one per key of ini_div_key).
enum ini_div_id {
    INI_DIV_TYPE,
    INI_DIV_COLOR,
    INI_DISTANCE,
    INI_WARHEAD_MASS,
    INI_INIT_SPEED,
    INI_PITCH_VAL,
    INI_BC_Y_UNIT,
    INI_DIV_X,
    INI_DIV_Y,
    INI_TRANSPARENCY,
    INI_DIV_DYNAMIC_TYPE,
    INI_DIV_DYNAMIC_COLOR,
    // Then six values for each of the eleven ballistic marks: position, drop in cm, metre, yard
    // and foot values, and the drop in milliradians (all x 1000).
    INI_BC_MARK_FIRST,
    INI_DIV_NUM = INI_BC_MARK_FIRST + 6 * 11
};
constexpr int INI_BC_MARK_VALUES = 6;
constexpr int INI_BC_MARKS = 11;

// The group record: the current configuration of the group (0: none; the only stored value),
// the letter of the group loaded and the configuration the group switch is trying.
enum ini_div_group_id { INI_DIV_CFG_NUM, INI_DIV_CUR_GROUP, INI_DIV_CUR_GROUP_ID, INI_DIV_GROUP_NUM };

extern int ini_int_div[INI_DIV_NUM];
extern int ini_int_div_group[INI_DIV_GROUP_NUM];
// Ini key of each slot of ini_int_div.
extern const char *const ini_div_key[INI_DIV_NUM];

// Loads the group record and the current configuration of reticle group `letter` ('A' = 65).
void load_div_group(int letter);
// One value of the current reticle configuration (0 for an index outside the record).
int div_ini_get(int index);
// Steps the reticle to the next stored configuration of the group; the letter, or 0.
int set_div_line_group_sw(unsigned group);
// Rebuilds the calibration marks in use and refits the drop curve.
void ballistic_init();

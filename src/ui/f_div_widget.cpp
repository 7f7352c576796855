// Reticle configuration store: the current configuration and the group record.
#include "ui/f_div_widget.h"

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

int div_ini_get(int index)
{
    return index >= 0 && index < INI_DIV_NUM ? ini_int_div[index] : 0;
}

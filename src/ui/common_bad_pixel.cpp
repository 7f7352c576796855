// The bad-pixel list of the small infrared module, "/cfg/ini/bad_save.ini": a count in section
// "bad_num" and one section "bad_<i>" per pixel (its number, column and row). Loading hands
// every stored pixel to the module's defective-pixel correction.
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "krm256/TinySensor.h"
#include "tool/m_ini.h"
#include "tool/m_log.h"
#include "tool/m_path.h"
#include "tool/m_system.h"
#include "ui/common.h"

namespace {

constexpr const char *kBadFile = "/cfg/ini/bad_save.ini";
constexpr const char *kTotalKey = "INI_BAD_TOTAL_NUM";
enum { BAD_NUM, BAD_X, BAD_Y, BAD_KEYS };
constexpr const char *kEntryKeys[BAD_KEYS] = {"INI_BAD_NUM", "INI_BAD_X", "INI_BAD_Y"};

// The list as loaded; main thread only.
int bad_count = 0;
int ini_bad_int[BAD_KEYS] = {};

} // namespace

int get_ini_bad_num()
{
    int n = ini_file_read_int_bad_num(kTotalKey);
    if (n == INI_INT_MISSING) {
        M_LOGE("bad_num data == -9999!!!!");
        ini_file_write_int_bad_num(kTotalKey, 0);
        n = 0;
    }
    bad_count = n;
    M_LOGI("ini_int_bad_num[INI_BAD_TOTAL_NUM] %d", bad_count);
    return 0;
}

int get_ini_bad_info(int n)
{
    bool complete = true;
    for (int k = 0; k < BAD_KEYS; k++) {
        int v = ini_file_read_int_bad(n, kEntryKeys[k]);
        if (v == INI_INT_MISSING) {
            M_LOGE("bad_%d   data == -9999!!!!", n);
            complete = false;
            v = 0;
        }
        ini_bad_int[k] = v;
    }
    // The module saves every pixel it is given: an entry without its place would mark pixel
    // (0, 0) for good.
    if (!complete) {
        M_LOGE("bad_%d incomplete: skipped", n);
        return 0;
    }
    ir256_set_dpc_bad_point(ini_bad_int[BAD_X], ini_bad_int[BAD_Y]);
    return 0;
}

int loading_bad_data_res()
{
    if (access(m_path(kBadFile).c_str(), F_OK) != 0) {
        char cmd[64];
        snprintf(cmd, sizeof(cmd), "touch %s", kBadFile);
        run_shell_cmd(cmd);
        usleep(100000);
    }
    int ret = ini_bad_file_load(kBadFile);
    if (ret == -2) {
        M_LOGE("ini_bad_file_load ret = -2");
        ret = ini_bad_file_load(kBadFile);
    }
    if (ret < 0) {
        M_LOGE("ini_bad_file_load ret < 0 ");
        return -1;
    }
    get_ini_bad_num();
    // Every pixel has a section of its own beside "bad_num": a damaged count (negative, or
    // millions) must not hold the start-up in a loop over entries that are not there.
    int stored = std::max(ini_bad_section_count() - 1, 0);
    int usable = std::clamp(bad_count, 0, stored);
    if (usable != bad_count) {
        M_LOGE("bad_num %d does not match the %d stored entries: %d used", bad_count, stored, usable);
        bad_count = usable;
    }
    for (int i = 0; i < bad_count; i++)
        get_ini_bad_info(i);
    return 0;
}

int set_ini_bad_info(int x, int y)
{
    int n = bad_count;
    ini_bad_int[BAD_NUM] = n;
    ini_bad_int[BAD_X] = x;
    ini_bad_int[BAD_Y] = y;
    for (int k = 0; k < BAD_KEYS; k++)
        ini_file_write_int_bad(n, kEntryKeys[k], ini_bad_int[k]);
    bad_count = n + 1;
    ini_file_write_int_bad_num(kTotalKey, bad_count);
    ini_bad_file_save(kBadFile);
    return 0;
}

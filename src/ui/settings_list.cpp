// The settings dispatch: one list id, one state code and a value in, the new value applied to
// the device and stored. The main screen's keys step the zoom, the display brightness, the
// palette and picture-in-picture through it.
#include "ui/settings_list.h"

#include "sensor/ir_mode_api.h"
#include "sensor/jl_module.h"
#include "tool/m_log.h"
#include "tool/m_seeya_brightness.h"
#include "ui/common.h"
#include "ui/main_view.h"

// The palette popup and the palette name of the main screen (built with its actions).
void palette_display(unsigned palette);
void set_label_palette_name(unsigned palette);

namespace {

enum dispatch_state { STATE_REAPPLY = 0, STATE_DOWN = 1, STATE_UP = 2, STATE_SET = 3, STATE_REMOTE = 4 };

int wrap(int v, int lo, int hi)
{
    return v > hi ? lo : v < lo ? hi : v;
}

int apply_brightness(int, int candidate)
{
    candidate = wrap(candidate, 1, 10);
    set_display_brightness(candidate);
    set_label_brightness_val(candidate);
    return candidate;
}

int apply_pip(int old, int candidate)
{
    (void)candidate;
    int on = old == 0 ? 1 : 0;
    // The window only fits the picture at the two smaller zooms.
    if (ini_int[INI_ZOOM] <= 3) {
        set_pip_sw(on);
        set_image_pip_icon(on);
    }
    return on;
}

int apply_palette(int, int candidate)
{
    candidate = wrap(candidate, 1, 7);
    ir_set_palette(candidate);
    set_label_palette_val(candidate);
    palette_display(static_cast<unsigned>(candidate));
    set_label_palette_name(static_cast<unsigned>(candidate));
    return candidate;
}

struct dispatch_row {
    int func_id;
    int (*apply)(int old, int candidate);
};

constexpr dispatch_row kRows[] = {
    {3, apply_brightness},
    {15, apply_pip},
    {16, apply_palette},
};

// Zoom factors 1, 2, 4, 8: the steps halve and double.
int zoom_candidate(int old, int state, int value)
{
    switch (state) {
    case STATE_DOWN: return old / 2;
    case STATE_UP: return old * 2;
    case STATE_SET:
    case STATE_REMOTE: return value;
    default: return old;
    }
}

} // namespace

int set_ir_function(int list_id, int state, int value)
{
    int ini_id = get_setlistId_to_iniId(list_id);
    int func_id = get_setlistId_to_funcId(list_id);
    int old = ini_id >= 0 ? ini_int[ini_id] : 0;
    int candidate = state == STATE_DOWN ? old - 1
                  : state == STATE_UP   ? old + 1
                  : state == STATE_SET || state == STATE_REMOTE ? value
                                        : old;
    if (func_id == 21) {
        if (get_videoscale_busy()) {
            M_LOGI("zoom change still running: %d kept", old);
            return old;
        }
        candidate = zoom_candidate(old, state, value);
        candidate = candidate > 8 ? 1 : candidate < 1 ? 8 : candidate;
        setVideoscale(candidate);
        set_div_line_zoom_label(candidate);
    } else {
        const dispatch_row *row = nullptr;
        for (const auto &r : kRows)
            if (r.func_id == func_id)
                row = &r;
        if (!row) {
            M_LOGD("list id %d: not available yet", list_id);
            return old;
        }
        candidate = row->apply(old, candidate);
    }
    if (ini_id >= 0) {
        ini_int[ini_id] = candidate;
        write_ini_res_int(ini_id);
    }
    return candidate;
}

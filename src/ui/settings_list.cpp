// The settings dispatch: one list id, one state code and a value in; the new value applied to the
// core, the display or the pipeline, shown, and stored. The menu's sub box, the main screen's
// keys, the start-up sequence and the phone application's mailbox all change settings here.
#include "ui/settings_list.h"

#include <unistd.h>

#include <chrono>
#include <thread>

#include "sensor/ir_mode_api.h"
#include "sensor/jl_module.h"
#include "sensor/jl_uart.h"
#include "sensor/m_cvbs.h"
#include "tool/m_io_poll.h"
#include "tool/m_ini.h"
#include "tool/m_log.h"
#include "tool/m_seeya_brightness.h"
#include "tool/m_thread.h"
#include "ui/common.h"
#include "ui/f_div_widget.h"
#include "ui/main_view.h"
#include "ui/main_view_sensors.h"
#include "ui/settings_list_parts.h"

namespace {

constexpr const char *kConfigPath = "/cfg/ini/config.ini";
constexpr std::chrono::milliseconds kCvbsEnableSettle{1000}; // the output's enable line before its chain starts
constexpr useconds_t kCustomSceneGapUs = 50000;      // the core takes one image command at a time
constexpr int kLetterFirst = 'A';
constexpr int kLetterLast = 'F';
constexpr int kCvbsSpinnerUnits = 2;

// Jumps to the opposite end instead of counting on: in 1 to 10, 11 gives 1, 0 gives 10 and 57 also
// gives 1.
int wrap(int v, int lo, int hi)
{
    return v > hi ? lo : v < lo ? hi : v;
}

// A switch entry: toggled for every state but re-apply, where the candidate is the stored value.
int toggled(int state, int old, int candidate)
{
    // The caller's value counts only for SET_REAPPLY. Even SET_VALUE and SET_REMOTE toggle, and
    // any old value other than 0 becomes 0.
    return state == SET_REAPPLY ? candidate : (old == 0 ? 1 : 0);
}

bool russian()
{
    return ini_int[INI_LANG] == 3;
}

// ---- the LVGL steps of the dispatch: the start-up worker also calls it, so its label updates go
// to the main thread from there.

void label_image_brightness_on_main(void *v)
{
    set_label_image_brightness_val(static_cast<int>(reinterpret_cast<intptr_t>(v)));
}

void label_image_contrast_on_main(void *v)
{
    set_label_image_contrast_val(static_cast<int>(reinterpret_cast<intptr_t>(v)));
}

void on_ui_thread(void (*fn)(void *), int value)
{
    // The number itself travels as the pointer, so nothing has to be kept alive or freed until the
    // call runs.
    void *arg = reinterpret_cast<void *>(static_cast<intptr_t>(value));
    // On the main thread the label changes at once; from the start-up worker the call is queued
    // and runs later in LVGL's own loop.
    if (settings_on_ui_thread())
        fn(arg);
    else
        lv_async_call(fn, arg);
}

// ---- value names beside the sub box

struct value_name {
    int value;
    int string_id; // -1: the built-in text
    const char *text;
    const char *text_ru;
};

// Palettes without a row, 7 among them, are shown as "Infrared" by settings_value_name_show. Row 3
// carries a built-in English text because its string, kPaletteRedHotRu, is used for Russian only.
constexpr value_name kPaletteNames[] = {
    {1, 98, nullptr, nullptr},  {2, 99, nullptr, nullptr},  {3, -1, "Red hot", nullptr},
    {4, 101, nullptr, nullptr}, {5, 102, nullptr, nullptr}, {6, 103, nullptr, nullptr},
};
constexpr int kPaletteRedHotRu = 100;
// Rows with two values leave both texts null, so their string id must not be -1.
constexpr value_name kSceneNames[] = {{1, 122}, {2, 123}, {3, 124}, {4, 125}};
constexpr value_name kShutterNames[] = {{0, 126}, {1, 127}, {2, 128}, {3, 129}};
constexpr value_name kLaserNames[] = {{0, 183}, {1, 183}, {2, 184}};

// The table's size is deduced from the argument. A value without a row gives null, and the caller
// decides what to show then.
template <size_t N>
const value_name *find_name(const value_name (&names)[N], int value)
{
    for (const auto &n : names)
        if (n.value == value)
            return &n;
    return nullptr;
}

void name_label_set(const char *text)
{
    if (settings_win.sub_sub_label && settings_win.setting_sub_obj)
        lv_label_set_text(settings_win.sub_sub_label, text);
}

// ---- one row per function id with an action

int apply_div_group_entry(int, int, int candidate)
{
    // With the reticle switched off the letter is still kept within its range: a step up from 'F'
    // gives 'G', which wraps to 'A' and is stored by set_ir_function.
    if (ini_int[INI_DIV_MODE_SWITCH] == 0) {
        // Not applied, but the store of the reticle groups only knows 'A' to 'F'.
        return wrap(candidate & 0xFF, kLetterFirst, kLetterLast);
    }
    return set_div_line_group_Fun(static_cast<uint8_t>(candidate & 0xFF));
}

// Like the other functions of the table, it brings the candidate into range first and returns what
// was really applied, since set_ir_function shows and stores the returned value. The state matters
// only for the log.
int apply_scene(int state, int, int candidate)
{
    candidate = wrap(candidate, 1, 4);
    ir_set_scene_mode(candidate);
    settings_value_name_show(SETLIST_SCENE, candidate);
    set_image_scene_icon(candidate);
    M_LOGI("scene mode %d%s", candidate, state == SET_REMOTE ? " (phone app)" : "");
    setlist_scene_mode_image(candidate);
    return candidate;
}

int apply_brightness(int, int, int candidate)
{
    candidate = wrap(candidate, 1, 10);
    set_display_brightness(candidate);
    set_label_brightness_val(candidate);
    return candidate;
}

// The label goes through on_ui_thread because this entry is also applied from the start-up worker;
// the command to the core is sent directly on the calling thread.
int apply_image_brightness(int, int, int candidate)
{
    candidate = wrap(candidate, 1, 10);
    ir_set_brightness(candidate);
    on_ui_thread(label_image_brightness_on_main, candidate);
    return candidate;
}

int apply_image_contrast(int, int, int candidate)
{
    candidate = wrap(candidate, 1, 10);
    ir_set_contrast(candidate);
    on_ui_thread(label_image_contrast_on_main, candidate);
    return candidate;
}

int apply_shutter(int, int, int candidate)
{
    // The range starts at 1, so a step down from 1 gives 0 and lands on 3; the name for 0 in
    // kShutterNames is not reached from here.
    candidate = wrap(candidate, 1, 3);
    if (get_settings_init_state())
        shutter_spinne_delay();
    ir_set_shutter(1, candidate);
    settings_value_name_show(SETLIST_SHUTTER, candidate);
    set_image_shutter_text_icon(candidate);
    return candidate;
}

// Passes state, old value and the unwrapped candidate on; whatever set_hotspot_state returns is
// shown and stored.
int apply_hotspot(int state, int old, int candidate)
{
    return set_hotspot_state(state, old, candidate);
}

int apply_pip(int state, int old, int candidate)
{
    candidate = toggled(state, old, candidate);
    // The window only fits the picture at the two smaller zooms; the setting is kept anyway.
    if (ini_int[INI_ZOOM] <= 3) {
        // Of the zooms 1, 2, 4 and 8 this holds for 1 and 2. At 4 or 8 neither window nor icon
        // changes, yet the returned setting is still stored.
        set_pip_sw(candidate);
        set_image_pip_icon(candidate);
    }
    return candidate;
}

int apply_palette(int, int, int candidate)
{
    // The menu steps through seven palettes. The phone app can store up to 9, and a step up from
    // there gives 10, which lands on 1.
    candidate = wrap(candidate, 1, 7);
    ir_set_palette(candidate);
    set_label_palette_val(candidate);
    palette_display(static_cast<unsigned>(candidate));
    settings_value_name_show(SETLIST_PALETTE, candidate);
    return candidate;
}

// Ignores all its arguments: the new state comes from the output's present state, so any call
// toggles it, whatever value was asked for.
int apply_cvbs(int, int, int)
{
    int on = get_cvbs_out_state();
    if (get_battery_voltage_now(1) > 0 || charger_get_state() != 0) {
        on = !on;
        set_cvbs_out_state(on);
        cvbs_engpio_ctl(1);
        // Blocks the calling thread for the whole second; the switching itself then runs in a
        // worker.
        std::this_thread::sleep_for(kCvbsEnableSettle);
        // The state is passed by value inside the pointer, so the worker does not depend on this
        // function's variables.
        createThreadSimple(1, 1, 0, m_cvbs_sw_thread, reinterpret_cast<void *>(static_cast<intptr_t>(on)));
        set_label_usb_cvbs_view(on);
        m_load_spinner(0, kCvbsSpinnerUnits);
        return on;
    }
    // A low battery without a charger: the output goes off instead of toggling.
    if (on) {
        // A null argument reads as 0, the off state, in the encoding used above.
        createThreadSimple(1, 1, 0, m_cvbs_sw_thread, nullptr);
        set_label_usb_cvbs_view(0);
    }
    set_cvbs_out_state(0);
    return 0;
}

int apply_laser_mode(int, int, int candidate)
{
    candidate = wrap(candidate, 1, 2);
    settings_value_name_show(SETLIST_LASER, candidate);
    set_label_laser_rang_mode(candidate);
    return candidate;
}

int apply_zoom(int state, int old, int candidate)
{
    // Returning the old value makes the dispatch show and store what is already there, so the
    // request is dropped without side effects on the setting.
    if (get_videoscale_busy()) {
        M_LOGI("zoom change still running: %d kept", old);
        return old;
    }
    switch (state) {
    // Replaces the candidate of old - 1 or old + 1 that set_ir_function prepared, since zoom moves
    // by factors of two.
    case SET_DOWN: candidate = old / 2; break;
    case SET_UP: candidate = old * 2; break;
    case SET_VALUE:
    case SET_REMOTE: break;
    default: candidate = old; break;
    }
    // A step up from 8 gives 16 and returns to 1; a step down from 1 gives 0 by integer division
    // and goes to 8.
    candidate = candidate > 8 ? 1 : candidate < 1 ? 8 : candidate;
    setVideoscale(candidate);
    set_div_line_zoom_label(candidate);
    return candidate;
}

int apply_imu(int state, int old, int candidate)
{
    if (ini_int[INI_IMU_MODE_SWITCH] == 0)
        return old; // the menu does not offer the entry then: nothing changes
    candidate = toggled(state, old, candidate);
    set_IMU_state(candidate);
    return candidate;
}

int apply_dde_val(int, int, int candidate)
{
    candidate = wrap(candidate, 0, 3);
    jl_set_imageDDE(candidate);
    set_label_value_7(candidate);
    return candidate;
}

// Serves three ids and only updates the label; nothing is sent to the core.
int apply_value_8(int, int, int candidate)
{
    candidate = wrap(candidate, 0, 3);
    set_label_value_8(candidate);
    return candidate;
}

// The apply function receives the state code, the stored value and the candidate, and returns the
// value to show and store. It has to do its own range check, because the candidate arrives
// unwrapped.
struct dispatch_row {
    int func_id;
    int (*apply)(int state, int old, int candidate);
};

constexpr dispatch_row kRows[] = {
    {SETLIST_DIV_GROUP, apply_div_group_entry},
    {SETLIST_SCENE, apply_scene},
    {SETLIST_BRIGHTNESS, apply_brightness},
    {SETLIST_IMAGE_BRIGHTNESS, apply_image_brightness},
    {SETLIST_IMAGE_CONTRAST, apply_image_contrast},
    {SETLIST_SHUTTER, apply_shutter},
    {SETLIST_HOTSPOT, apply_hotspot},
    {SETLIST_PIP, apply_pip},
    {SETLIST_PALETTE, apply_palette},
    {SETLIST_CVBS, apply_cvbs},
    {SETLIST_LASER, apply_laser_mode},
    {SETLIST_ZOOM, apply_zoom},
    {SETLIST_IMU, apply_imu},
    {SETLIST_DDE_VAL, apply_dde_val},
    {24, apply_value_8},
    {25, apply_value_8},
    {26, apply_value_8},
};

// Null means that the id has no action: set_ir_function then keeps the plain candidate, without
// any wrapping.
const dispatch_row *row_of(int func_id)
{
    for (const auto &r : kRows)
        if (r.func_id == func_id)
            return &r;
    return nullptr;
}

// The open sub box shows the new value: a number, a letter for the reticle group, or the pair.
void sub_box_show(int list_id, int value)
{
    // Nothing is drawn while the settings window is not up, as during start-up.
    if (!get_settings_init_state())
        return;
    int kind = settings_row_kind(list_id);
    if (kind == SETTINGS_ROW_VALUE && settings_win.setting_sub_obj && settings_win.sub_value_label) {
        // The reticle group is stored as a character code, so 65 has to appear as "A" and not as a
        // number.
        if (list_id == SETLIST_DIV_GROUP)
            lv_label_set_text_fmt(settings_win.sub_value_label, "%c", value);
        else
            lv_label_set_text_fmt(settings_win.sub_value_label, "%d", value);
    } else if (kind == SETTINGS_ROW_SWITCH && settings_win.sub_switch_obj) {
        settings_switch_draw(settings_win.sub_switch_obj, value);
    }
}

// The number in the sub box of a remote setter's entry, when that sub box is open.
void remote_sub_value_show(int list_id, int value)
{
    // A remote change may arrive while another entry is open, whose number must not be
    // overwritten.
    if (get_settings_sub_id_state() != list_id)
        return;
    settings_value_name_show(list_id, value);
    if (get_settings_init_state() && settings_win.setting_sub_obj && settings_win.sub_value_label)
        lv_label_set_text_fmt(settings_win.sub_value_label, "%d", value);
}

// Saves the configuration file as well, which set_ir_function does not do itself.
void store_and_save(int ini_id, int value)
{
    ini_int[ini_id] = value;
    write_ini_res_int(ini_id);
    ini_file_save(kConfigPath);
}

// Remote values outside the range are refused and logged, where the menu's steps would wrap to the
// other end.
bool in_range(const char *what, int value, int lo, int hi)
{
    if (value >= lo && value <= hi)
        return true;
    M_LOGE("%s %d refused: outside %d..%d", what, value, lo, hi);
    return false;
}

} // namespace

void settings_value_name_show(int list_id, int value)
{
    // Called for every change, also with no sub box open; the name is then simply not shown.
    if (!settings_win.sub_sub_label || !settings_win.setting_sub_obj)
        return;
    const value_name *n = nullptr;
    switch (list_id) {
    case SETLIST_PALETTE:
        n = find_name(kPaletteNames, value);
        // Covers the menu's palette 7 and the phone app's 8 and 9.
        if (!n)
            name_label_set(russian() ? "Инфракрасный" : "Infrared");
        else if (n->string_id < 0)
            name_label_set(russian() ? string_res[kPaletteRedHotRu] : n->text);
        else
            name_label_set(string_res[n->string_id]);
        return;
    case SETLIST_SCENE: n = find_name(kSceneNames, value); break;
    case SETLIST_SHUTTER: n = find_name(kShutterNames, value); break;
    case SETLIST_LASER: n = find_name(kLaserNames, value); break;
    default: return;
    }
    // A value without a name leaves the previous text in place.
    if (n)
        name_label_set(string_res[n->string_id]);
}

// The list id is translated twice: to the function id that picks the action and to the ini id that
// holds the value. The candidate is computed from the stored value, passed through the row's
// function, and the result is shown, stored and returned. Callers should use the return value, as
// it may differ from what they asked for.
int set_ir_function(int list_id, int state, int value)
{
    int ini_id = get_setlistId_to_iniId(list_id);
    int func_id = get_setlistId_to_funcId(list_id);
    // An entry without an ini id counts from 0 and is not stored below.
    int old = ini_id >= 0 ? ini_int[ini_id] : 0;
    // Steps are not limited here: from 10, SET_UP gives 11 and the row's function wraps it.
    // SET_REAPPLY keeps the old value, which sends the stored setting again.
    int candidate = state == SET_DOWN                       ? old - 1
                    : state == SET_UP                       ? old + 1
                    : state == SET_VALUE || state == SET_REMOTE ? value
                                                            : old;
    if (const dispatch_row *row = row_of(func_id))
        candidate = row->apply(state, old, candidate);
    // The sub box belongs to the main thread; the start-up worker never has it open.
    if (settings_on_ui_thread())
        sub_box_show(list_id, candidate);
    // The ids from SETLIST_DDE_VAL to SETLIST_VALUE_26, both included, are applied and shown but
    // not stored by this function.
    bool stored = func_id < SETLIST_DDE_VAL || func_id > SETLIST_VALUE_26;
    if (stored && ini_id >= 0) {
        ini_int[ini_id] = candidate;
        write_ini_res_int(ini_id);
    }
    return candidate;
}

// With the reticle switched off the letter comes back unchanged and nothing is set. Otherwise it
// is wrapped, so 'G' becomes 'A', and the result returned is the letter in use.
uint8_t set_div_line_group_Fun(uint8_t letter)
{
    if (ini_int[INI_DIV_MODE_SWITCH] == 0)
        return letter;
    letter = static_cast<uint8_t>(wrap(letter, kLetterFirst, kLetterLast));
    // Only the value in memory is set; the entry in the menu is written out by set_ir_function
    // after the return.
    ini_int[INI_DIV_GROUP_CFG_NUM] = letter;
    apply_div_group(letter);
    M_LOGI("reticle group %c", letter);
    return letter;
}

int wifi_set_Zoom(int zoom)
{
    // The phone app names the zoom itself, so a value such as 3 is refused with -1 before anything
    // has changed, not moved to a neighbour.
    if (zoom != 1 && zoom != 2 && zoom != 4 && zoom != 8) {
        M_LOGE("zoom %d refused: not 1, 2, 4 or 8", zoom);
        return -1;
    }
    setVideoscale(zoom);
    set_div_line_zoom_label(zoom);
    if (get_settings_sub_id_state() == SETLIST_ZOOM && get_settings_init_state() && settings_win.setting_sub_obj &&
        settings_win.sub_value_label)
        lv_label_set_text_fmt(settings_win.sub_value_label, "%d", zoom);
    store_and_save(INI_ZOOM, zoom);
    return 1;
}

int wifi_set_palette(int palette)
{
    // The phone app sends palettes 1 to 9; the ones beyond the menu's seven are named "Infrared".
    if (!in_range("palette", palette, ini_setting_range(INI_PALETTE).min, ini_setting_range(INI_PALETTE).max))
        return -1;
    // Goes to the core directly and not through apply_palette, whose wrap at 7 would turn 8 and 9
    // into 1.
    ir_set_palette(palette);
    set_label_palette_val(palette);
    remote_sub_value_show(SETLIST_PALETTE, palette);
    store_and_save(INI_PALETTE, palette);
    return 1;
}

// Also the last step of wifi_set_custom_scene, so its refusal or success becomes the result there.
int wifi_set_scene_mode(int scene)
{
    if (!in_range("scene", scene, ini_setting_range(INI_SCENE_MODE).min, ini_setting_range(INI_SCENE_MODE).max))
        return -1;
    ir_set_scene_mode(scene);
    remote_sub_value_show(SETLIST_SCENE, scene);
    set_image_scene_icon(scene);
    setlist_scene_mode_image(scene);
    store_and_save(INI_SCENE_MODE, scene);
    return 1;
}

int custom_scene_dde_level(int level)
{
    // The levels 0, 1, 2 and 3 become 1, 3, 6 and 10 for the core: 0 is raised to 1, and the top
    // level gets 10 instead of 9.
    return level == 0 ? 1 : level == 3 ? 10 : level * 3;
}

int custom_scene_denoise_level(int denoise)
{
    // Level 0 becomes 1, 1 becomes 3 and 2 becomes 6. Unlike the function above there is no
    // special top value, so 3 would give 9.
    return denoise == 0 ? 1 : denoise * 3;
}

int wifi_set_custom_scene(int mode, int level, int denoise)
{
    // All three values are checked before the first command, so a refused request leaves both the
    // core and the stored settings unchanged.
    if (!wifi_custom_scene_valid(mode, level, denoise)) {
        M_LOGE("custom scene %d,%d,%d refused: out of range", mode, level, denoise);
        return -1;
    }
    jl_set_imageDDE_mode(mode);
    usleep(kCustomSceneGapUs);
    jl_set_imageDDE(custom_scene_dde_level(level));
    usleep(kCustomSceneGapUs);
    jl_set_imageDenoise(custom_scene_denoise_level(denoise));
    // The pause is needed after the last of the three as well, because wifi_set_scene_mode sends
    // another image command.
    usleep(kCustomSceneGapUs);
    // The app's own levels are stored, not the converted ones; whoever applies them again has to
    // convert them with the two functions above.
    ini_int[INI_IMAGE_DDE_MODE] = mode;
    ini_int[INI_IMAGE_DDE_VAL] = level;
    ini_int[INI_IMAGE_DENOISING] = denoise;
    write_ini_res_int(INI_IMAGE_DDE_MODE);
    write_ini_res_int(INI_IMAGE_DDE_VAL);
    write_ini_res_int(INI_IMAGE_DENOISING);
    // Selects scene 4 and, through store_and_save, also saves the file after the three values
    // written above; without this call they would not be saved here.
    return wifi_set_scene_mode(4);
}

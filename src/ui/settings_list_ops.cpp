// Small operations the settings menu offers its screens: the instructions opener, the close that
// ends the program, the sub box that follows the focus, the freeze timer, the smart-path switch,
// the option-dependent entry map, the seven-icon strip, the open/close selector and the bad-line
// marker. Main thread only.
#include "sensor/jl_module.h"
#include "tool/m_log.h"
#include "ui/common.h"
#include "ui/f_div_widget.h"
#include "ui/main_view.h"
#include "ui/main_view_sensors.h"
#include "ui/settings_list.h"
#include "ui/ui_builder.h"

namespace {

// An odd number, so there is a middle slot: 7 / 2 = 3 icons on either side of the current one.
constexpr int kStripIcons = 7;

// The open/close selector: three rows in a cyan frame.
constexpr lv_coord_t kSelectorW = 136;
// Three rows of 68; a fourth text would need a taller box.
constexpr lv_coord_t kSelectorH = 204;
constexpr lv_coord_t kSelectorBorder = 4;
constexpr lv_coord_t kSelectorRowH = 68;
constexpr uint32_t kSelectorBorderColor = 0x00E3E3;
constexpr uint32_t kSelectorRowColor = 0x020D10;
constexpr uint32_t kSelectorLastRowColor = 0x0000FF;
constexpr const char *kSelectorRows[] = {"LONG OPEN", "OPEN", "CLOSE"};

// Offsets from the centre of the image's parent, so 0, 0 is the middle. They are kept even while
// no image is set.
struct bad_line_marker {
    lv_obj_t *img = nullptr;
    int x = 0;
    int y = 0;
};
bad_line_marker bad_line;

// Applies the stored offset to the marker. With no image, or one already deleted, it does nothing
// and the offset waits for the next image.
void bad_line_place()
{
    if (bad_line.img && lv_obj_is_valid(bad_line.img))
        lv_obj_align(bad_line.img, LV_ALIGN_CENTER, static_cast<lv_coord_t>(bad_line.x),
                     static_cast<lv_coord_t>(bad_line.y));
}

} // namespace

void settings_instructions_open()
{
    media_lib_preview(4);
}

// Does not return to the menu: an object passed in is deleted, the keypad enabled and
// prepare_app_exit() run before the process ends with code 0.
void settings_close_and_exit(lv_obj_t *obj)
{
    if (obj)
        lv_obj_del(obj);
    ui_keypad_enable(true);
    prepare_app_exit();
    ui_process_exit(0);
}

// Opens the box for the button index in the event data. The keypad stays where it was, so the
// focus can move on and take the box with it.
void settings_sub_focus_event_handler(lv_event_t *e)
{
    lv_event_code_t code = lv_event_get_code(e);
    if (code == LV_EVENT_FOCUSED)
        setting_sub_start(lv_event_get_target(e),
                          static_cast<int>(reinterpret_cast<intptr_t>(lv_event_get_user_data(e))));
    else if (code == LV_EVENT_DEFOCUSED)
        settings_sub_stop();
}

void settings_freeze_end_timer_cb(lv_timer_t *timer)
{
    set_p_freeze_state(0);
    // Deleting the timer in its own callback makes it fire once, however it was set up.
    lv_timer_del(timer);
}

// With toggle set, value is ignored and old is flipped: 0 gives 1, and any other number gives 0.
// Without it, value is taken as it stands. The change is made in memory; writing the configuration
// file is left to others.
int set_smart_path_switch(int toggle, int old, int value)
{
    int on = toggle ? (old == 0 ? 1 : 0) : value;
    ini_int[INI_SMART_PATH_SWITCH] = on;
    set_aim_spot_hid_state(on);
    set_div_group_text();
    return on;
}

void settings_laser_rang_mode(int mode)
{
    set_label_laser_rang_mode(mode);
}

int settings_index_to_list_id(int index)
{
    int id = index;
    bool imu = ini_int[INI_IMU_MODE_SWITCH] != 0;
    bool div = ini_int[INI_DIV_MODE_SWITCH] != 0;
    // Indexes below 22 map to themselves. With the IMU option off, 24 becomes 25, or 26 if the
    // reticle option is off too. With just the reticle option off, 22 stays and 23 becomes 24.
    if (index >= 22 && index <= 26) {
        if (!imu)
            id += 1 + (div ? 0 : 1);
        else if (index >= 23 && !div)
            id += 1;
    } else if (index > 26 && ini_int[INI_SCOPE_MODE_SWITCH] == 0) {
        id += 1;
    }
    return id;
}

void settings_icon_strip_fill(lv_obj_t *const imgs[], int current)
{
    int rows = get_settings_list_max();
    // Also catches an empty list, where the remainder below would divide by zero.
    if (current < 0 || current >= rows) {
        M_LOGE("settings icon strip: index %d outside 0..%d", current, rows - 1);
        return;
    }
    for (int k = 0; k < kStripIcons; k++) {
        // Wraps at both ends, and adding rows mends a negative remainder. With 20 rows and current
        // 1, the first slot gives -2 and so 18.
        int i = ((current - kStripIcons / 2 + k) % rows + rows) % rows;
        const lv_img_dsc_t *icon = settings_list_icon(i);
        // An empty slot is skipped, and a row without an icon leaves the slot's former picture.
        if (imgs[k] && icon)
            lv_img_set_src(imgs[k], icon);
    }
}

void settings_list_sub_type(lv_obj_t *box)
{
    if (!box)
        return;
    lv_obj_set_size(box, kSelectorW, kSelectorH);
    lv_obj_set_style_border_width(box, kSelectorBorder, 0);
    lv_obj_set_style_border_color(box, lv_color_hex(kSelectorBorderColor), 0);
    lv_obj_set_style_border_opa(box, LV_OPA_COVER, 0);
    lv_obj_set_style_pad_all(box, 0, 0);
    // The rows fill the whole 136 by 204 while the border takes 4 from each side, so the content
    // exceeds the inner area and the box could otherwise scroll.
    lv_obj_clear_flag(box, LV_OBJ_FLAG_SCROLLABLE);
    int n = static_cast<int>(sizeof(kSelectorRows) / sizeof(kSelectorRows[0]));
    for (int r = 0; r < n; r++) {
        uint32_t color = r == n - 1 ? kSelectorLastRowColor : kSelectorRowColor;
        lv_obj_t *row = ui_obj_create(box, kSelectorW, kSelectorRowH, color, LV_OPA_COVER, 0, 0, LV_ALIGN_TOP_LEFT,
                                      0, static_cast<lv_coord_t>(r * kSelectorRowH));
        lv_obj_t *label = ui_label_create(row, ui_font_get(24), UI_COLOR_WHITE, LV_TEXT_ALIGN_CENTER, LV_OPA_COVER,
                                          LV_ALIGN_CENTER, 0, 0);
        lv_label_set_text(label, kSelectorRows[r]);
    }
}

int settings_sensor_mode_stub(int mode)
{
    // Hands the mode back unchanged and touches no state.
    return mode;
}

void settings_bad_line_marker_set(lv_obj_t *img)
{
    // The image is borrowed, not owned, and moves at once to the stored offset. Null detaches the
    // marker.
    bad_line.img = img;
    bad_line_place();
}

void set_bad_line_x(int x)
{
    bad_line.x = x;
    bad_line_place();
}

void set_bad_line_y(int y)
{
    bad_line.y = y;
    bad_line_place();
}

// Stores both values before placing, so the marker moves once. Unlike the single-axis setters it
// also passes the point to set_vo_center_point().
void set_bad_line_xy(int x, int y)
{
    bad_line.x = x;
    bad_line.y = y;
    bad_line_place();
    set_vo_center_point(x, y);
}

void set_bad_line_center()
{
    // Resets the marker alone; set_vo_center_point() is not called.
    bad_line.x = 0;
    bad_line.y = 0;
    bad_line_place();
}

int get_bad_line_x()
{
    // The stored offset, valid with or without a marker image.
    return bad_line.x;
}

int get_bad_line_y()
{
    return bad_line.y;
}

// The media library: photos and videos of the removable storage and the instruction pictures,
// newest first. Photos and videos show a window of ten names in ten item slots that the cursor
// scrolls; instruction pictures are listed whole. LEFT on a photo or video asks to delete it,
// MENU opens it in the player.
#include "ui/media_lib.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "hal/evdev.h"
#include "sensor/jl_module.h"
#include "sensor/m_cvbs.h"
#include "sensor/m_rtsp.h"
#include "tool/m_log.h"
#include "tool/m_read_dir_fileName.h"
#include "tool/m_system.h"
#include "tool/m_system_quote.h"
#include "tool/m_thread.h"
#include "ui/common.h"
#include "ui/main_view.h"
#include "ui/player.h"
#include "ui/settings_list.h"
#include "ui/ui_builder.h"

namespace {

constexpr int kSlots = 10;         // items shown at a time
// Equal to kSlots, so the first batch fills the slots exactly; scrolling then changes names and
// adds no items.
constexpr int kBatchStep = 10;
// A card name is at most 255 characters (765 bytes of UTF-8); quoted, a quote takes four.
constexpr int kPathMax = 1024;
// Room for a path in which every byte grows to four, plus the enclosing quotes and the terminator:
// 4 * 1024 + 3 = 4099.
constexpr int kWordMax = 4 * kPathMax + 3;
constexpr int kCommandMax = kWordMax + 8;
constexpr int kTitleFontPx = 32;

constexpr uint32_t kBarColor = 0x47647A;
constexpr lv_coord_t kBarH = 100;
constexpr uint32_t kItemColor = 0x23242B;
constexpr uint32_t kItemFocusColor = 0xC6CE4E;
constexpr uint32_t kItemBorderColor = 0xD4DBE1;
constexpr lv_coord_t kItemH = 64;
constexpr lv_coord_t kItemBorderW = 2;
// The focused item keeps its dark face, on which its white name reads, and shows the highlight
// as a frame around it; the names keep a margin from the screen's edge.
constexpr lv_coord_t kItemFocusBorderW = 6;
constexpr lv_coord_t kItemPadX = 24;

constexpr lv_opa_t kDialogDim = 76;
constexpr uint32_t kDialogPanelColor = 0x020D10;
constexpr lv_opa_t kDialogPanelOpa = LV_OPA_COVER; // the dialog hides the list under it
constexpr lv_coord_t kDialogBtnW = 254, kDialogBtnH = 91, kDialogBtnBorder = 8;
constexpr lv_coord_t kDialogTitleY = 20, kDialogNameY = 100;
constexpr lv_coord_t kDialogBtnX = 16, kDialogBtnY = -20;

constexpr int kStrConfirm = 50, kStrCancel = 51, kStrDeletePhoto = 52, kStrDeleteVideo = 53;
constexpr int kStrVideoRefused = 174;
constexpr int kStrFailed = 133;
constexpr uint32_t kRefusedToastMs = 2000;

// What differs between the lists. A null dir means the folder depends on the language; it also
// makes delete_file refuse, so nothing of that list can be removed.
struct mode_row {
    int mode;
    const char *dir;
    int title; // string row
    lv_event_cb_t handler;
};

// Title code also reads rows by position (0 photo, 1 video, 2 instructions), so the order must
// stay, although mode_of searches by number.
constexpr mode_row kModes[] = {
    {MEDIA_LIB_PHOTO, "/mnt/ums/Photo", 14, photo_player_event_handler},
    {MEDIA_LIB_VIDEO, "/mnt/ums/Video", 15, video_player_event_handler},
    {MEDIA_LIB_INSTRUCTIONS, nullptr, 19, instructions_player_event_handler},
};

// The language setting picks the folder; any other value reads Simplified Chinese.
constexpr const char *kInstructionsDirs[] = {
    "/oem/qox_res/instructions/zh_cn",
    "/oem/qox_res/instructions/zh_tw",
    "/oem/qox_res/instructions/en_us",
};

// A non-null root means the dialog is open. The keypad feeds key_group, which holds the root; the
// two answers sit in btn_group, where focus moves between them.
struct delete_dialog {
    lv_obj_t *root = nullptr;
    lv_group_t *btn_group = nullptr;
    lv_group_t *key_group = nullptr;
    int mode = 0;
    int index = 0;
};

// Everything the library's opening makes; its teardown deletes all of it.
struct media_library {
    lv_obj_t *title_bar = nullptr;
    lv_obj_t *title_label = nullptr;
    lv_obj_t *background = nullptr;
    lv_obj_t *list = nullptr;
    // Holds the items and so carries the focus; the keypad is never attached to it directly.
    lv_group_t *btn_group = nullptr;
    // Holds just the title bar, which therefore gets the keys and passes them on to btn_group.
    lv_group_t *key_group = nullptr;
    // The first ten photo or video items, owned by the list. An entry is null where there are
    // fewer files, or for instruction pictures.
    lv_obj_t *slots[kSlots] = {};
    // Owned here and freed in media_lib_preview_stop; null when the listing gave nothing. Names
    // handed out by file_name point into it.
    dir_name_list *files = nullptr;
    // Index into the whole file list, while slot is the focused item's place on screen. For photos
    // and videos slot follows min(cursor, 9): cursor 12 has slot 9.
    int cursor = 0;
    int slot = 0;
    int mode = 0;
    int init = 0;
    int first_loaded = 0;
    int end_loaded = 0;
    char dir[128] = {};
    delete_dialog del;
};

media_library lib;

// The mode numbers have a gap (0, 1, 4), so the row is searched for; an unknown mode gives null.
const mode_row *mode_of(int mode)
{
    for (const mode_row &r : kModes)
        if (r.mode == mode)
            return &r;
    return nullptr;
}

int file_count()
{
    return lib.files ? lib.files->count : 0;
}

// Gives "" and not null for a missing list, an index out of range or an empty entry, so the result
// can go straight into a label. It is valid only until the list is freed.
const char *file_name(int index)
{
    return lib.files && index >= 0 && index < lib.files->count && lib.files->name[index] ? lib.files->name[index] : "";
}

// pos counts from 1, so callers pass the cursor plus one: cursor 2 of 25 files shows as (3/25).
void title_counted(int title, int pos, int count)
{
    if (lib.title_label)
        lv_label_set_text_fmt(lib.title_label, "%s (%d/%d)", string_res[title], pos, count);
}

// The number list_item or dialog_button stored in the callback's user data. For photo and video
// items it is the slot, which stops matching the file index once the names scroll.
int event_index(lv_event_t *e)
{
    return static_cast<int>(reinterpret_cast<intptr_t>(lv_event_get_user_data(e)));
}

bool has_control_chars(const char *text)
{
    // Read as unsigned: with a signed char the bytes of UTF-8 names from 0x80 up would be
    // negative, fall below 0x20 and be refused.
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; p++)
        if (*p < 0x20 || *p == 0x7F)
            return true;
    return false;
}

// Deletes a file of the list; false (logged) when it was not deleted: a name the line could not
// carry, or a command that failed (a read-only or removed card).
bool delete_file(const char *dir, const char *name)
{
    // A slash would lead out of the folder, and an empty name would leave only the folder itself
    // as the path.
    if (!dir || !name || !*name || has_control_chars(name) || strchr(name, '/')) {
        M_LOGE("media_list_del: name refused: %s", name ? name : "(none)");
        return false;
    }
    char path[kPathMax];
    char word[kWordMax];
    char cmd[kCommandMax];
    int n = snprintf(path, sizeof(path), "%s/%s", dir, name);
    // Each step is checked for truncation, because a shortened path could name another file;
    // nothing runs unless the whole command fits.
    if (n < 0 || static_cast<size_t>(n) >= sizeof(path) || shell_word(path, word, sizeof(word)) < 0 ||
        snprintf(cmd, sizeof(cmd), "rm %s", word) >= static_cast<int>(sizeof(cmd))) {
        M_LOGE("media_list_del: command does not fit, not run: %s/%s", dir, name);
        return false;
    }
    M_LOGI("%s", cmd);
    int status = run_shell_cmd(cmd);
    if (status != 0) {
        M_LOGE("media_list_del: %s/%s not deleted: status %d", dir, name, status);
        return false;
    }
    return true;
}

// The user is told what was not deleted.
void delete_failed(const char *name)
{
    // snprintf cuts a long name to this size; only the message is shortened.
    char text[512];
    snprintf(text, sizeof(text), "%s\n%s", string_res[kStrFailed], name ? name : "");
    temp_text_display(text, kRefusedToastMs, nullptr);
}

// Sets the plain look first, then overrides border side, width and colour for the focused state,
// so LVGL swaps the frame itself as focus moves: 2 pixels at the bottom, 6 all round when focused.
void item_style(lv_obj_t *item)
{
    // The height has to be fixed: with a height that follows its content, the label would wrap a
    // long name onto more lines and never reach the dots.
    lv_obj_set_height(item, kItemH);
    // A name wider than its row ends with dots instead of running out of it.
    lv_label_set_long_mode(item, LV_LABEL_LONG_DOT);
    lv_obj_set_style_text_color(item, lv_color_hex(UI_COLOR_WHITE), 0);
    lv_obj_set_style_text_font(item, ui_font_get(kTitleFontPx), 0);
    lv_obj_set_style_bg_color(item, lv_color_hex(kItemColor), 0);
    lv_obj_set_style_bg_opa(item, LV_OPA_COVER, 0);
    lv_obj_set_style_border_side(item, LV_BORDER_SIDE_BOTTOM, 0);
    lv_obj_set_style_border_width(item, kItemBorderW, 0);
    lv_obj_set_style_border_color(item, lv_color_hex(kItemBorderColor), 0);
    lv_obj_set_style_border_opa(item, LV_OPA_COVER, 0);
    lv_obj_set_style_border_side(item, LV_BORDER_SIDE_FULL, LV_STATE_FOCUSED);
    lv_obj_set_style_border_width(item, kItemFocusBorderW, LV_STATE_FOCUSED);
    lv_obj_set_style_border_color(item, lv_color_hex(kItemFocusColor), LV_STATE_FOCUSED);
    lv_obj_set_style_pad_left(item, kItemPadX, 0);
    lv_obj_set_style_pad_right(item, kItemPadX, 0);
}

// lv_list_add_text makes a plain label, which is why Q01_mededia_add_but can later rename the item
// with lv_label_set_text. Null when LVGL gives no object.
lv_obj_t *list_item(const char *name, lv_event_cb_t handler, int index)
{
    lv_obj_t *item = lv_list_add_text(lib.list, name);
    if (!item)
        return nullptr;
    item_style(item);
    ui_obj_add_key_focus_cb(item, handler, reinterpret_cast<void *>(static_cast<intptr_t>(index)));
    // Comes after the handler is attached: LVGL focuses the first object put in a group at once,
    // and that event sets the slot and the title. The order of adding is also the order of focus.
    lv_group_add_obj(lib.btn_group, item);
    return item;
}

// Does nothing when no dialog is open, so the teardown can call it unconditionally. It hands the
// keypad back to the library's group.
void dialog_close()
{
    delete_dialog &d = lib.del;
    if (!d.root)
        return;
    lv_obj_del(d.root);
    d.root = nullptr;
    ui_group_del(&d.btn_group);
    ui_group_del(&d.key_group);
    ui_keypad_to(lib.key_group);
}

lv_obj_t *dialog_label(lv_obj_t *parent, const char *text, lv_coord_t y)
{
    lv_obj_t *label = ui_label_create(parent, ui_font_get(kTitleFontPx), UI_COLOR_WHITE, LV_TEXT_ALIGN_CENTER,
                                      LV_OPA_COVER, LV_ALIGN_TOP_MID, 0, y);
    if (label)
        lv_label_set_text(label, text);
    return label;
}

// The answers as in the update dialog: only the focused one is framed.
lv_obj_t *dialog_button(lv_obj_t *parent, lv_align_t align, lv_coord_t x, int text, uint32_t text_color,
                        lv_event_cb_t handler, int index)
{
    // The answer joins lib.del.btn_group, so that group must exist before the first button is
    // made.
    return ui_answer_create(parent, kDialogBtnW, kDialogBtnH, UI_COLOR_WHITE, kDialogBtnBorder, kItemFocusColor, align,
                            x, kDialogBtnY, ui_font_get(kTitleFontPx), string_res[text], text_color, handler,
                            reinterpret_cast<void *>(static_cast<intptr_t>(index)), lib.del.btn_group);
}

void instructions_list_build()
{
    // Every picture once, in the order listed; the slot table holds photo and video items only.
    for (int i = 0; i < file_count(); i++)
        list_item(file_name(i), instructions_player_event_handler, i);
    lib.first_loaded = 0;
    lib.end_loaded = file_count();
}

} // namespace

// A setting of 2 gives the en_us folder; 3 or -1 falls back to the first entry.
const char *media_instructions_dir(int lang)
{
    if (lang >= 0 && lang < static_cast<int>(sizeof(kInstructionsDirs) / sizeof(kInstructionsDirs[0])))
        return kInstructionsDirs[lang];
    return kInstructionsDirs[0];
}

lv_group_t *media_lib_key_group()
{
    return lib.init ? lib.key_group : nullptr;
}

int media_lib_is_init()
{
    return lib.init;
}

// The list is a child of the background and the title label of the bar, so these two objects cover
// everything the library shows.
void media_lib_show(int show)
{
    obj_show(lib.title_bar, show);
    obj_show(lib.background, show);
}

void set_media_list_pos(int index)
{
    M_LOGI("set_media_list_pos %d", index);
}

// -1 has two meanings. For an unknown mode, or when a library is already open, nothing is built;
// for an empty folder the library does open and must still be closed. media_lib_is_init alone does
// not tell the already-open case apart.
int media_lib_preview(int mode)
{
    const mode_row *row = mode_of(mode);
    if (!row) {
        M_LOGE("media_lib_preview: no library of mode %d", mode);
        return -1;
    }
    if (lib.init) {
        M_LOGE("media_lib_preview: already open");
        return -1;
    }
    // Each opening starts at the top, also the one that follows a deletion.
    lib.cursor = 0;
    lib.slot = 0;
    lib.mode = mode;
    snprintf(lib.dir, sizeof(lib.dir), "%s", row->dir ? row->dir : media_instructions_dir(ini_get_lang()));
    lib.btn_group = lv_group_create();
    lib.key_group = lv_group_create();
    ui_keypad_to(lib.key_group);
    // The carousel lies on the top layer: it steps aside while the library covers the screen.
    settings_menu_panels_show(0);

    lv_disp_t *disp = lv_disp_get_default();
    lv_coord_t w = lv_disp_get_hor_res(disp), h = lv_disp_get_ver_res(disp);
    lib.title_bar = ui_obj_create(lv_scr_act(), w, kBarH, kBarColor, LV_OPA_COVER, 0, 0, LV_ALIGN_TOP_LEFT, 0, 0);
    lv_obj_add_event_cb(lib.title_bar, media_preview_event_handler, LV_EVENT_KEY, nullptr);
    lv_group_add_obj(lib.key_group, lib.title_bar);
    lib.background =
        ui_obj_create(lv_scr_act(), w, h - kBarH, kBarColor, LV_OPA_COVER, 0, 0, LV_ALIGN_TOP_LEFT, 0, kBarH);
    lib.title_label = ui_label_create(lib.title_bar, ui_font_get(kTitleFontPx), UI_COLOR_WHITE, LV_TEXT_ALIGN_CENTER,
                                      LV_OPA_COVER, LV_ALIGN_CENTER, 0, 0);
    lib.list = list_create_styled(0, lib.background, kBarColor, UI_COLOR_WHITE, w, h - kBarH, LV_ALIGN_CENTER, 0, 0);
    lv_obj_set_style_pad_all(lib.list, 0, 0);
    lv_obj_set_style_pad_row(lib.list, 0, 0);

    // Read after the title label exists and before any item does, since the items' first focus
    // event writes the title with the file count.
    lib.files = read_dir_r(lib.dir, mode);
    int ret = 0;
    if (!lib.files) {
        if (mode == MEDIA_LIB_INSTRUCTIONS)
            lv_label_set_text(lib.title_label, string_res[row->title]);
        else
            lv_label_set_text_fmt(lib.title_label, "%s (0)", string_res[row->title]);
        ret = -1;
    } else if (mode == MEDIA_LIB_INSTRUCTIONS) {
        lv_label_set_text_fmt(lib.title_label, "%s (%d)", string_res[row->title], file_count());
        instructions_list_build();
    } else {
        lv_label_set_text_fmt(lib.title_label, "%s (%d)", string_res[row->title], file_count());
        lib.first_loaded = 0;
        // The smaller of the count and ten: 4 files load [0, 4), 25 load [0, 10).
        lib.end_loaded = file_count() < kBatchStep ? file_count() : kBatchStep;
        media_add_list_btn(lib.first_loaded, lib.end_loaded, row->handler);
    }
    // Set for an empty list too; otherwise media_lib_preview_stop would refuse to take down the
    // objects just built.
    lib.init = 1;
    M_LOGI("media_lib_preview mode %d: %d files in %s", mode, file_count(), lib.dir);
    // A key still held from the menu must not act here; then held arrows repeat.
    createThreadSimple(1, 1, 0, m_set_dis_continua_key_thread, nullptr);
    return ret;
}

// The order counts: objects go first, then the keypad moves to another group, then the library's
// own groups and the file list are released.
int media_lib_preview_stop()
{
    dialog_close();
    if (!lib.init) {
        M_LOGE("media_lib not init ");
        return -1;
    }
    // Deleting the focused item lets LVGL focus the next one, whose handler writes the title and
    // reads the files; so the title bar and lib.files are still there at this point.
    ui_obj_del_safe(&lib.background);
    lib.list = nullptr;
    for (lv_obj_t *&s : lib.slots)
        s = nullptr;
    ui_obj_del_safe(&lib.title_bar);
    lib.title_label = nullptr;
    lv_group_t *back = settings_carousel_group();
    // The keypad leaves key_group before that group is deleted, so it does not keep pointing at a
    // freed one. Without a carousel group the main view takes the keys.
    ui_keypad_to(back ? back : main_view_group);
    ui_group_del(&lib.btn_group);
    ui_group_del(&lib.key_group);
    read_dir_free(lib.files);
    lib.files = nullptr;
    set_key_mode(0);
    settings_menu_panels_show(1);
    lib.init = 0;
    return 0;
}

// The sub box is closed only if a library was really open; otherwise the -1 is passed on and the
// box is left alone.
int media_lib_close()
{
    int ret = media_lib_preview_stop();
    if (ret < 0)
        return ret;
    return set_sub_boxbg_close();
}

void media_add_list_btn(int start, int end, lv_event_cb_t handler)
{
    if (start >= end) {
        M_LOGI("All loaded start:%d=====end:%d", start, end);
        return;
    }
    // end may exceed the list, as the loop also stops at the file count. Each item carries its own
    // index i, which for the first ten is also its slot.
    for (int i = start; i < end && i < file_count(); i++) {
        lv_obj_t *item = list_item(file_name(i), handler, i);
        if (i < kSlots)
            lib.slots[i] = item;
    }
}

// Call it after moving the cursor and before moving the focus; it refreshes the title and, when
// needed, the names, but leaves focus and slot alone.
void Q01_mededia_add_but()
{
    int count = file_count();
    title_counted(lib.mode == MEDIA_LIB_PHOTO ? kModes[0].title : kModes[1].title, lib.cursor + 1, count);
    // Keeps the cursor's file in the last slot once it is past the tenth: cursor 12 of 25 gives
    // start 3, so the slots show files 3 to 12.
    int start = count <= kSlots || lib.cursor < kSlots ? 0 : lib.cursor - (kSlots - 1);
    // Cursor 9 is included although its start is 0: coming up from 10, the names must return to 0
    // to 9. Below that the window already stands there, so no rewrite is needed.
    if (lib.cursor >= kSlots - 1) {
        for (int s = 0; s < kSlots; s++)
            if (lib.slots[s])
                lv_label_set_text(lib.slots[s], file_name(start + s));
    }
    M_LOGI("%s g_media_list_curNum %d load_startNum:%d", "Q01_mededia_add_but", lib.cursor, start);
}

// Every key of the open library arrives here through the title bar. It closes the library, or
// moves the cursor and then decides whether the focus has to move as well.
void media_preview_event_handler(lv_event_t *e)
{
    if (lv_event_get_code(e) != LV_EVENT_KEY)
        return;
    uint32_t key = lv_event_get_key(e);
    M_LOGI("key %u", key);
    if (m_close_key(key)) {
        M_LOGI("Clicked");
        open_VI_VO_Chn();
        media_lib_close();
        return; // the library's groups are gone
    }
    // Instruction pictures have one item per file, so their arrow keys skip the cursor steps and
    // just move the focus.
    bool scrolls = lib.mode != MEDIA_LIB_INSTRUCTIONS;
    if (scrolls && key == LV_KEY_UP) {
        // The list does not wrap: UP on the first file is ignored, as DOWN is on the last.
        if (lib.cursor <= 0 || lib.slot <= 0)
            return;
        lib.cursor--;
        Q01_mededia_add_but();
        // From cursor 12 to 11 the names shift and the focus stays in slot 9. From 9 to 8 nothing
        // scrolls, so the key goes on and moves the focus to slot 8.
        if (lib.cursor >= kSlots - 1)
            return; // the names scrolled under the focus
    } else if (scrolls && key == LV_KEY_DOWN) {
        if (lib.cursor >= file_count() - 1)
            return;
        lib.cursor++;
        Q01_mededia_add_but();
        // slot still has its value from before the step: going from cursor 8 to 9 it is 8, so the
        // focus moves on; from 9 to 10 it is 9 and only the names scroll.
        if (lib.slot == kSlots - 1)
            return;
    }
    // Gets the keys not consumed above, among them LEFT and MENU, which the focused item's handler
    // acts on.
    m_key_to_focus(e, lib.btn_group, 0);
}

namespace {

// What photo and video items share: the cursor goes to the list, the slot is tracked, the
// title follows, LEFT asks to delete.
bool media_item_event(lv_event_t *e, const char *func)
{
    // The list is handed to player_start as a whole, and user[0] carries the cursor along with it.
    if (lib.files)
        lib.files->user[0] = lib.cursor;
    lv_event_code_t code = lv_event_get_code(e);
    if (code == LV_EVENT_FOCUSED) {
        lib.slot = event_index(e);
        M_LOGI("%s: g_media_list_group_pos: %d", func, lib.slot);
    }
    // mode_of cannot return null here, as media_lib_preview refuses unknown modes before it stores
    // one.
    title_counted(mode_of(lib.mode)->title, lib.cursor + 1, file_count());
    if (code != LV_EVENT_KEY)
        return false;
    if (lv_event_get_key(e) == LV_KEY_LEFT) {
        // Passes the cursor and not the event's index, because that is only a slot number. False
        // is returned so the caller does not start the player.
        media_list_del_event(lib.cursor, lib.mode);
        return false;
    }
    return lv_event_get_key(e) == EVDEV_KEY_MENU;
}

} // namespace

// Focus events pass through here too; they update the slot and the title and end at the false
// result, so only MENU reaches the player.
void photo_player_event_handler(lv_event_t *e)
{
    if (!media_item_event(e, __func__))
        return;
    M_LOGI("photo index %d", lib.cursor);
    player_start(lib.dir, lib.files, MEDIA_LIB_PHOTO);
}

void video_player_event_handler(lv_event_t *e)
{
    if (!media_item_event(e, __func__))
        return;
    // Both states are asked at the moment MENU is pressed, and either one can refuse with the same
    // message while the list stays open.
    if (get_cvbs_media_state()) {
        M_LOGE(":get_cvbs_media_state() %d!!!", get_cvbs_media_state());
        temp_text_display(string_res[kStrVideoRefused], kRefusedToastMs, nullptr);
        return;
    }
    if (get_rtsp_stop_state() != 1) {
        M_LOGE(":get_rtsp_stop_state() %d!!!", get_rtsp_stop_state());
        temp_text_display(string_res[kStrVideoRefused], kRefusedToastMs, nullptr);
        return;
    }
    player_start(lib.dir, lib.files, MEDIA_LIB_VIDEO);
}

void instructions_player_event_handler(lv_event_t *e)
{
    int index = event_index(e);
    // With one item per file the event's index is the file index, so the cursor simply follows the
    // focus. LEFT opens no delete dialog in this list.
    lib.cursor = index;
    if (lib.files)
        lib.files->user[0] = index;
    title_counted(kModes[2].title, index + 1, file_count());
    if (lv_event_get_code(e) != LV_EVENT_KEY || lv_event_get_key(e) != EVDEV_KEY_MENU)
        return;
    M_LOGI("read_dir_r:%s", lib.dir);
    player_start(lib.dir, lib.files, MEDIA_LIB_INSTRUCTIONS);
}

void media_list_del_event(int index, int mode)
{
    delete_dialog &d = lib.del;
    // Only one dialog at a time, and only over an open library; a repeated LEFT must not overwrite
    // the root and groups of the dialog already shown.
    if (d.root || !lib.init)
        return;
    d.mode = mode;
    d.index = index;
    d.btn_group = lv_group_create();
    d.key_group = lv_group_create();

    lv_disp_t *disp = lv_disp_get_default();
    lv_coord_t w = lv_disp_get_hor_res(disp), h = lv_disp_get_ver_res(disp);
    d.root = ui_obj_create(lv_scr_act(), w, h, 0x000000, kDialogDim, 0, 0, LV_ALIGN_CENTER, 0, 0);
    lv_obj_add_event_cb(d.root, media_list_del_main_event_handler, LV_EVENT_KEY, nullptr);
    lv_group_add_obj(d.key_group, d.root);
    // From here the list gets no keys until dialog_close gives the keypad back to the library's
    // group.
    ui_keypad_to(d.key_group);
    // Sized from the display: on 1000 by 600 the panel would be 580 by 220.
    lv_obj_t *panel = ui_obj_create(d.root, w / 2 + 80, h / 2 - 80, kDialogPanelColor, kDialogPanelOpa, 0, 0,
                                    LV_ALIGN_CENTER, 0, 0);
    dialog_label(panel, string_res[mode == MEDIA_LIB_PHOTO ? kStrDeletePhoto : kStrDeleteVideo], kDialogTitleY);
    dialog_label(panel, file_name(index), kDialogNameY);
    dialog_button(panel, LV_ALIGN_BOTTOM_LEFT, kDialogBtnX, kStrConfirm, kItemFocusColor,
                  media_list_del_yes_event_handler, index);
    dialog_button(panel, LV_ALIGN_BOTTOM_RIGHT, -kDialogBtnX, kStrCancel, UI_COLOR_DARK_TEXT,
                  media_list_del_close_event_handler, index);
}

// The dialog's root gets the keys, as the title bar does for the list: the close key runs
// dialog_close, other keys go to the answers' group.
void media_list_del_main_event_handler(lv_event_t *e)
{
    if (lv_event_get_code(e) != LV_EVENT_KEY)
        return;
    M_LOGI("key %u", lv_event_get_key(e));
    m_key_close_or_focus(e, dialog_close, lib.del.btn_group, 1);
}

void media_list_del_yes_event_handler(lv_event_t *e)
{
    m_set_obj_state_border_text(e);
    if (lv_event_get_code(e) != LV_EVENT_KEY || lv_event_get_key(e) != EVDEV_KEY_MENU)
        return;
    int mode = lib.del.mode;
    const mode_row *row = mode_of(mode);
    const char *name = file_name(event_index(e));
    // Copied because name points into lib.files, which the teardown below frees, while the failure
    // message still needs it afterwards.
    std::string kept = name ? name : "";
    bool deleted = delete_file(row ? row->dir : nullptr, name);
    dialog_close();
    // media_lib_preview refuses while a library is open, so the old one goes first. The folder is
    // read again whether or not the deletion worked, and the cursor returns to the first file.
    media_lib_preview_stop();
    media_lib_preview(mode);
    if (!deleted)
        delete_failed(kept.c_str());
}

// Each event updates the button's look, but only MENU answers; the file and the list stay as they
// were, cursor included.
void media_list_del_close_event_handler(lv_event_t *e)
{
    m_set_obj_state_border_text(e);
    if (lv_event_get_code(e) != LV_EVENT_KEY || lv_event_get_key(e) != EVDEV_KEY_MENU)
        return;
    dialog_close();
}

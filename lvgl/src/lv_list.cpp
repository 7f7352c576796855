// List: a scrolling column of buttons (an icon and a text) and text rows.
#include "lv_internal.h"

// Builds list rows out of ordinary objects: the list is a flex column, a text row is a label of
// its own class, and a button row is a flex row with an optional image and label. No data is kept
// about the rows, so a button's text is looked up among its children.
const lv_obj_class_t lv_list_class = {
    "list", &lv_obj_class, (LV_DPI_DEF * 3) / 2, LV_DPI_DEF * 2, false, true, nullptr, nullptr, nullptr, nullptr,
    nullptr,
};
const lv_obj_class_t lv_list_btn_class = {
    "list_btn", &lv_btn_class, LV_PCT(100), LV_SIZE_CONTENT, true, true, nullptr, nullptr, nullptr, nullptr, nullptr,
};

lv_obj_t *lv_list_create(lv_obj_t *parent)
{
    lv_obj_t *o = lvi::obj_create(&lv_list_class, parent);
    lv_obj_set_flex_flow(o, LV_FLEX_FLOW_COLUMN);
    lvi::obj_created(o);
    return o;
}

lv_obj_t *lv_list_add_text(lv_obj_t *list, const char *txt)
{
    if (!list)
        return nullptr;
    lv_obj_t *t = lvi::label_create(&lv_list_text_class, list);
    lv_label_set_text(t, txt);
    lv_label_set_long_mode(t, LV_LABEL_LONG_SCROLL_CIRCULAR);
    return t;
}

lv_obj_t *lv_list_add_btn(lv_obj_t *list, const void *icon, const char *txt)
{
    if (!list)
        return nullptr;
    lv_obj_t *btn = lvi::obj_create(&lv_list_btn_class, list);
    lv_obj_clear_flag(btn, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_add_flag(btn, LV_OBJ_FLAG_SCROLL_ON_FOCUS);
    lv_obj_set_flex_flow(btn, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(btn, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    // Unlike the list, the button class sets group_def, so the row joins the default group when
    // there is one.
    lvi::obj_created(btn);
    if (icon) {
        lv_obj_t *img = lv_img_create(btn);
        lv_img_set_src(img, icon);
    }
    if (txt) {
        lv_obj_t *label = lv_label_create(btn);
        lv_label_set_text(label, txt);
        lv_label_set_long_mode(label, LV_LABEL_LONG_SCROLL_CIRCULAR);
        // Grow adds the width left beside the icon to the label, and nothing when the row is
        // already full.
        lv_obj_set_flex_grow(label, 1);
    }
    return btn;
}

const char *lv_list_get_btn_text(lv_obj_t *list, lv_obj_t *btn)
{
    if (!btn)
        return "";
    // The exact class match passes over the icon.
    for (lv_obj_t *c : btn->children)
        if (lv_obj_check_type(c, &lv_label_class))
            return lv_label_get_text(c);
    return "";
}

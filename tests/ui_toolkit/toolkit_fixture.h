// What the toolkit tests share: a display in memory, a keypad the test drives, the LVGL clock
// stepped by the test, pictures made on the spot and objects that record the keys they get.
#pragma once

#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "display/lv_port.h"
#include "lv_host_tree.h"
#include "lvgl.h"
#include "lvgl/lvgl_test_display.h"
#include "lvgl/lvgl_test_keypad.h"

// Advances the LVGL clock in 5 ms passes, as the main loop does.
inline void run_ms(uint32_t ms)
{
    lvgl_run_ms(ms);
}

// A keypad input device: keys queued by the test are pressed and released in turn. It counts
// its reads, which stop while LVGL has the device disabled.
struct test_keypad {
    std::deque<uint32_t> queue;
    uint32_t key = 0;
    bool pressed = false;
    unsigned reads = 0;
    lv_indev_drv_t drv;
    lv_indev_t *indev = nullptr;

    test_keypad()
    {
        lv_indev_drv_init(&drv);
        drv.type = LV_INDEV_TYPE_KEYPAD;
        drv.read_cb = read;
        drv.user_data = this;
        indev = lv_indev_drv_register(&drv);
    }
    ~test_keypad() { lv_indev_delete(indev); }

    static void read(lv_indev_drv_t *d, lv_indev_data_t *data)
    {
        auto *k = static_cast<test_keypad *>(d->user_data);
        k->reads++;
        if (!k->pressed && !k->queue.empty()) {
            k->key = k->queue.front();
            k->queue.pop_front();
            k->pressed = true;
        } else {
            k->pressed = false;
        }
        data->key = k->key;
        data->state = k->pressed ? LV_INDEV_STATE_PRESSED : LV_INDEV_STATE_RELEASED;
    }

    // Presses and releases the key; true when the device took it within the time.
    bool tap(uint32_t k, uint32_t within_ms = 400)
    {
        queue.push_back(k);
        for (uint32_t t = 0; t < within_ms && (!queue.empty() || pressed); t += 5)
            run_ms(5);
        return queue.empty() && !pressed;
    }

    // Whether LVGL reads the device during the next few read periods.
    bool enabled()
    {
        unsigned before = reads;
        run_ms(4 * LV_INDEV_DEF_READ_PERIOD);
        return reads != before;
    }
};

// The display, the keypad as indev_keypad, and a clean slate after each test.
class ToolkitTest : public ::testing::Test {
protected:
    static constexpr int kW = 640;
    static constexpr int kH = 480;
    std::unique_ptr<test_display> disp;
    std::unique_ptr<test_keypad> keys;

    void SetUp() override
    {
        disp = std::make_unique<test_display>(kW, kH);
        keys = std::make_unique<test_keypad>();
        indev_keypad = keys->indev;
    }
    void TearDown() override
    {
        lv_anim_del_all();
        indev_keypad = nullptr;
        keys.reset();
        disp.reset();
    }
};

// A true-colour picture with alpha (bytes B, G, R, A), owned by the test.
struct test_picture {
    lv_img_dsc_t dsc{};
    std::vector<uint8_t> px;

    test_picture(int w, int h, uint32_t argb = 0)
        : px((size_t)w * h * 4)
    {
        dsc.header.cf = LV_IMG_CF_TRUE_COLOR_ALPHA;
        dsc.header.w = (uint32_t)w;
        dsc.header.h = (uint32_t)h;
        dsc.data_size = (uint32_t)px.size();
        dsc.data = px.data();
        for (int i = 0; i < w * h; i++)
            set(i % w, i / w, argb);
    }
    void set(int x, int y, uint32_t argb)
    {
        uint8_t *p = &px[((size_t)y * dsc.header.w + x) * 4];
        p[0] = argb & 0xff;
        p[1] = (argb >> 8) & 0xff;
        p[2] = (argb >> 16) & 0xff;
        p[3] = argb >> 24;
    }
    uint32_t get(int x, int y) const
    {
        const uint8_t *p = &px[((size_t)y * dsc.header.w + x) * 4];
        return (uint32_t)p[3] << 24 | (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0];
    }
};

// Objects that write down the keys they receive, by their index.
struct key_recorder {
    std::vector<std::pair<int, uint32_t>> got;
    static void cb(lv_event_t *e)
    {
        auto *r = static_cast<key_recorder *>(lv_obj_get_user_data(lv_event_get_target(e)));
        r->got.emplace_back((int)(intptr_t)lv_event_get_user_data(e), lv_event_get_key(e));
    }
    lv_obj_t *make(lv_obj_t *parent, int index)
    {
        lv_obj_t *o = lv_obj_create(parent);
        lv_obj_set_user_data(o, this);
        lv_obj_add_event_cb(o, cb, LV_EVENT_KEY, (void *)(intptr_t)index);
        return o;
    }
};

// Whether the object, or one below it, is still in the tree.
inline bool in_tree(const lv_obj_t *obj)
{
    return obj && lv_obj_is_valid(obj);
}

// Whether the object and every object above it are shown.
inline bool shown(lv_obj_t *o)
{
    for (; o; o = lv_obj_get_parent(o))
        if (lv_obj_has_flag(o, LV_OBJ_FLAG_HIDDEN))
            return false;
    return true;
}

// Objects in the active screen's tree, the screen left out.
inline int tree_size(const lv_obj_t *root = nullptr)
{
    if (!root)
        root = lv_scr_act();
    int n = 0;
    for (uint32_t i = 0; i < lv_obj_get_child_cnt(root); i++)
        n += 1 + tree_size(lv_obj_get_child(root, (int32_t)i));
    return n;
}

// Three key recorders in a group, focus on the middle one, and a source object whose KEY events
// run the navigation handler under test.
struct focus_rig {
    key_recorder rec;
    lv_group_t *group;
    lv_obj_t *obj[3];
    lv_obj_t *source;

    focus_rig()
    {
        group = lv_group_create();
        for (int i = 0; i < 3; i++) {
            obj[i] = rec.make(lv_scr_act(), i);
            lv_group_add_obj(group, obj[i]);
        }
        lv_group_focus_obj(obj[1]);
        source = lv_obj_create(lv_scr_act());
    }
    ~focus_rig() { lv_group_del(group); }
    int focused() const
    {
        for (int i = 0; i < 3; i++)
            if (lv_group_get_focused(group) == obj[i])
                return i;
        return -1;
    }
    void key(uint32_t k) { lv_event_send(source, LV_EVENT_KEY, &k); }
};

// The first object of the class at or below obj.
inline lv_obj_t *find_class(lv_obj_t *obj, const lv_obj_class_t *cls)
{
    if (lv_obj_check_type(obj, cls))
        return obj;
    for (uint32_t i = 0; i < lv_obj_get_child_cnt(obj); i++)
        if (lv_obj_t *o = find_class(lv_obj_get_child(obj, (int32_t)i), cls))
            return o;
    return nullptr;
}

// The image object under root showing the file (by its loaded name), or null.
inline lv_obj_t *find_img(lv_obj_t *root, const std::string &file)
{
    for (uint32_t i = 0; i < lv_obj_get_child_cnt(root); i++) {
        lv_obj_t *c = lv_obj_get_child(root, static_cast<int32_t>(i));
        if (lv_obj_check_type(c, &lv_img_class)) {
            const void *src = lv_img_get_src(c);
            if (src && lv_img_src_get_type(src) == LV_IMG_SRC_VARIABLE &&
                lv_host_tree_src_name(src).find(file) != std::string::npos)
                return c;
        }
        if (lv_obj_t *f = find_img(c, file))
            return f;
    }
    return nullptr;
}

// The label under root with exactly that text, or null.
inline lv_obj_t *find_label(lv_obj_t *root, const std::string &text)
{
    for (uint32_t i = 0; i < lv_obj_get_child_cnt(root); i++) {
        lv_obj_t *c = lv_obj_get_child(root, static_cast<int32_t>(i));
        if (lv_obj_check_type(c, &lv_label_class) && text == lv_label_get_text(c))
            return c;
        if (lv_obj_t *f = find_label(c, text))
            return f;
    }
    return nullptr;
}

// A progress callback as the screens write them: it records the values, and at 100 enables
// progress_indev and deletes the bar's parent.
inline std::vector<int32_t> progress_values;
inline lv_indev_t *progress_indev = nullptr;
inline void closing_progress_cb(void *bar, int32_t v)
{
    progress_values.push_back(v);
    lv_bar_set_value(static_cast<lv_obj_t *>(bar), v, LV_ANIM_OFF);
    if (v >= 100) {
        lv_indev_enable(progress_indev, true);
        lv_obj_del(lv_obj_get_parent(static_cast<lv_obj_t *>(bar)));
    }
}

// Writes the frame as a PNG into $VR_SHOT_DIR, for a person to look at.
inline void save_shot(const test_display &d, const char *name)
{
    const char *dir = getenv("VR_SHOT_DIR");
    if (!dir)
        return;
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    img.width = (png_uint_32)d.w;
    img.height = (png_uint_32)d.h;
    img.format = PNG_FORMAT_BGRA;
    std::string path = std::string(dir) + "/" + name + ".png";
    png_image_write_to_file(&img, path.c_str(), 0, d.frame.data(), 0, nullptr);
}

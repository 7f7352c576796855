// A keypad input device bound to a group, as the device's port makes it, and the tick that drives LVGL.
#pragma once

#include "lvgl.h"

#include <cstdint>

// Runs LVGL's timers for ms of its own time, in the main loop's 5 ms steps.
inline void lvgl_run_ms(uint32_t ms)
{
    for (uint32_t t = 0; t < ms; t += 5) {
        lv_tick_inc(5);
        lv_timer_handler();
    }
}

// An event callback that deletes the object it came to.
inline void del_target(lv_event_t *e)
{
    lv_obj_del(lv_event_get_target(e));
}

struct keypad {
    uint32_t key = 0;
    bool pressed = false;
    lv_indev_drv_t drv;
    lv_indev_t *indev;
    lv_group_t *group;
    keypad()
    {
        lv_indev_drv_init(&drv);
        drv.type = LV_INDEV_TYPE_KEYPAD;
        drv.read_cb = read;
        drv.user_data = this;
        indev = lv_indev_drv_register(&drv);
        group = lv_group_create();
        lv_indev_set_group(indev, group);
    }
    ~keypad()
    {
        lv_group_del(group);
        lv_indev_delete(indev);
    }
    static void read(lv_indev_drv_t *d, lv_indev_data_t *data)
    {
        auto *k = static_cast<keypad *>(d->user_data);
        data->key = k->key;
        data->state = k->pressed ? LV_INDEV_STATE_PRESSED : LV_INDEV_STATE_RELEASED;
    }
    // One press and release, each seen by the device's reads.
    void tap(uint32_t k)
    {
        key = k;
        pressed = true;
        lvgl_run_ms(40);
        pressed = false;
        lvgl_run_ms(40);
    }
};

// A display whose flush copies into a frame in memory, for the LVGL tests.
#pragma once

#include "lvgl.h"

#include <cstring>
#include <vector>

struct test_display {
    int w;
    int h;
    std::vector<uint32_t> frame; // A R G B in one word, as the bytes B G R A read
    std::vector<uint32_t> buf1;
    std::vector<lv_area_t> flushed;
    lv_disp_draw_buf_t draw_buf;
    lv_disp_drv_t drv;
    lv_disp_t *disp = nullptr;

    // As the device's port: a transparent screen over the video, unless screen_transp is 0.
    test_display(int width, int height, uint32_t buf_px = 0, bool screen_transp = true)
        : w(width), h(height), frame((size_t)width * height, 0)
    {
        lv_init();
        buf1.resize(buf_px ? buf_px : (size_t)width * height);
        lv_disp_draw_buf_init(&draw_buf, buf1.data(), nullptr, (uint32_t)buf1.size());
        lv_disp_drv_init(&drv);
        drv.hor_res = (lv_coord_t)width;
        drv.ver_res = (lv_coord_t)height;
        drv.draw_buf = &draw_buf;
        drv.screen_transp = screen_transp ? 1 : 0;
        drv.flush_cb = flush;
        drv.user_data = this;
        disp = lv_disp_drv_register(&drv);
        lv_disp_set_default(disp);
    }

    ~test_display()
    {
        lv_anim_del_all();
        lv_disp_remove(disp);
    }

    static void flush(lv_disp_drv_t *d, const lv_area_t *a, lv_color_t *px)
    {
        auto *self = static_cast<test_display *>(d->user_data);
        self->flushed.push_back(*a);
        int aw = a->x2 - a->x1 + 1;
        for (int y = a->y1; y <= a->y2; y++) {
            std::memcpy(&self->frame[(size_t)y * self->w + a->x1], px, (size_t)aw * 4);
            px += aw;
        }
        lv_disp_flush_ready(d);
    }

    void render()
    {
        flushed.clear();
        lv_refr_now(disp);
    }

    uint32_t at(int x, int y) const { return frame[(size_t)y * w + x]; }
};

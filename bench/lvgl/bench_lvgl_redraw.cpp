// Full-screen redraw of a busy interface: 40 labels, 30 images and 10 styled boxes at 1440x1080.
#include "lvgl.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

constexpr int kW = 1440;
constexpr int kH = 1080;

std::vector<uint32_t> g_frame((size_t)kW * kH);

void flush(lv_disp_drv_t *d, const lv_area_t *a, lv_color_t *px)
{
    int aw = a->x2 - a->x1 + 1;
    for (int y = a->y1; y <= a->y2; y++) {
        std::memcpy(&g_frame[(size_t)y * kW + a->x1], px, (size_t)aw * 4);
        px += aw;
    }
    lv_disp_flush_ready(d);
}

void BM_FullScreenRedraw(benchmark::State &state)
{
    lv_init();
    static std::vector<uint32_t> buf1((size_t)kW * kH), buf2((size_t)kW * kH);
    static lv_disp_draw_buf_t draw_buf;
    static lv_disp_drv_t drv;
    lv_disp_draw_buf_init(&draw_buf, buf1.data(), buf2.data(), kW * kH);
    lv_disp_drv_init(&drv);
    drv.hor_res = kW;
    drv.ver_res = kH;
    drv.draw_buf = &draw_buf;
    drv.flush_cb = flush;
    lv_disp_t *disp = lv_disp_drv_register(&drv);

    static std::vector<uint8_t> px(64 * 64 * 4);
    for (size_t i = 0; i < px.size(); i += 4) {
        px[i] = (uint8_t)i;
        px[i + 1] = 0x80;
        px[i + 2] = 0xC0;
        px[i + 3] = (uint8_t)(i % 255);
    }
    static lv_img_dsc_t dsc{};
    dsc.header.cf = LV_IMG_CF_TRUE_COLOR_ALPHA;
    dsc.header.w = 64;
    dsc.header.h = 64;
    dsc.data_size = (uint32_t)px.size();
    dsc.data = px.data();

    lv_ft_info_t info{};
    info.name = "/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Regular.ttf";
    info.weight = 28;
    lv_ft_font_init(&info);

    lv_obj_t *scr = lv_scr_act();
    for (int i = 0; i < 10; i++) {
        lv_obj_t *b = lv_obj_create(scr);
        lv_obj_set_size(b, 300, 160);
        lv_obj_set_pos(b, (lv_coord_t)(20 + (i % 4) * 350), (lv_coord_t)(20 + (i / 4) * 350));
        lv_obj_set_style_bg_color(b, lv_color_hex(0x203040), 0);
        lv_obj_set_style_bg_opa(b, LV_OPA_70, 0);
        lv_obj_set_style_radius(b, 12, 0);
        lv_obj_set_style_border_width(b, 3, 0);
        lv_obj_set_style_border_color(b, lv_color_hex(0xC6CE4E), 0);
    }
    for (int i = 0; i < 30; i++) {
        lv_obj_t *img = lv_img_create(scr);
        lv_img_set_src(img, &dsc);
        lv_obj_set_pos(img, (lv_coord_t)(40 + (i % 10) * 136), (lv_coord_t)(600 + (i / 10) * 90));
        if (i % 5 == 0)
            lv_obj_set_style_img_opa(img, LV_OPA_50, 0);
    }
    for (int i = 0; i < 40; i++) {
        lv_obj_t *l = lv_label_create(scr);
        lv_obj_set_style_text_font(l, info.font, 0);
        lv_obj_set_style_text_color(l, lv_color_white(), 0);
        lv_label_set_text_fmt(l, "Label %d: 25.4\xC2\xB0 \xD0\x94\xD0\xB0\xD0\xBB\xD1\x8C", i);
        lv_obj_set_pos(l, (lv_coord_t)(30 + (i % 4) * 350), (lv_coord_t)(200 + (i / 4) * 38));
    }
    lv_refr_now(disp);

    for (auto _ : state) {
        lv_obj_invalidate(scr);
        lv_refr_now(disp);
        benchmark::DoNotOptimize(g_frame.data());
    }
    state.SetItemsProcessed(state.iterations());
    lv_disp_remove(disp);
    lv_ft_font_destroy(info.font);
}
BENCHMARK(BM_FullScreenRedraw)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

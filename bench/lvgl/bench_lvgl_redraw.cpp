// Redraw of a busy interface at 1440x1080: 40 labels, 30 images and 10 styled boxes. The
// transparent screen is the device's case (the interface plane over the video); the opaque one
// has a black screen background; the partial redraw changes one label.
#include "lvgl.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

constexpr int kW = 1440;
constexpr int kH = 1080;

// Stands in for the screen: one 32-bit word per pixel, rows kW words apart. All scenes share it,
// and nothing clears it between benchmarks.
std::vector<uint32_t> g_frame((size_t)kW * kH);

// LVGL calls this with a rendered area whose x2 and y2 are inclusive, hence the + 1. The pixels in
// px are packed at the area's own width: for x1 = 30 and x2 = 129, aw is 100, so each row copies
// 400 bytes to word y * 1440 + 30 and px moves on 100 pixels.
void flush(lv_disp_drv_t *d, const lv_area_t *a, lv_color_t *px)
{
    int aw = a->x2 - a->x1 + 1;
    for (int y = a->y1; y <= a->y2; y++) {
        std::memcpy(&g_frame[(size_t)y * kW + a->x1], px, (size_t)aw * 4);
        px += aw;
    }
    // Tells LVGL the draw buffer is free again; without it a later refresh would wait for this
    // flush forever.
    lv_disp_flush_ready(d);
}

// The scene on its own display; removed with the display when the benchmark ends.
struct scene {
    // LVGL keeps pointers to these buffers, the driver and the image descriptor, so a scene must
    // stay at one address while its display exists.
    std::vector<uint32_t> buf1 = std::vector<uint32_t>((size_t)kW * kH);
    std::vector<uint32_t> buf2 = std::vector<uint32_t>((size_t)kW * kH);
    std::vector<uint8_t> px = std::vector<uint8_t>(64 * 64 * 4);
    lv_disp_draw_buf_t draw_buf{};
    lv_disp_drv_t drv{};
    lv_img_dsc_t dsc{};
    lv_ft_info_t info{};
    lv_disp_t *disp = nullptr;
    lv_obj_t *last_label = nullptr;

    explicit scene(bool opaque_screen)
    {
        lv_init();
        // The size is in pixels, not bytes; each buffer holds a whole frame.
        lv_disp_draw_buf_init(&draw_buf, buf1.data(), buf2.data(), kW * kH);
        lv_disp_drv_init(&drv);
        drv.hor_res = kW;
        drv.ver_res = kH;
        drv.draw_buf = &draw_buf;
        drv.flush_cb = flush;
        drv.screen_transp = 1;
        disp = lv_disp_drv_register(&drv);
        // lv_scr_act() returns the default display's screen, so this must precede building the
        // widgets.
        lv_disp_set_default(disp);

        for (size_t i = 0; i < px.size(); i += 4) {
            px[i] = (uint8_t)i;
            px[i + 1] = 0x80;
            px[i + 2] = 0xC0;
            // Alpha takes values from 0 to 254 and never 255, so no image pixel is fully opaque.
            px[i + 3] = (uint8_t)(i % 255);
        }
        dsc.header.cf = LV_IMG_CF_TRUE_COLOR_ALPHA;
        dsc.header.w = 64;
        dsc.header.h = 64;
        dsc.data_size = (uint32_t)px.size();
        dsc.data = px.data();

        info.name = "/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Regular.ttf";
        info.weight = 28;
        lv_ft_font_init(&info);

        lv_obj_t *scr = lv_scr_act();
        if (opaque_screen) {
            lv_obj_set_style_bg_color(scr, lv_color_black(), 0);
            lv_obj_set_style_bg_opa(scr, LV_OPA_COVER, 0);
        }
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
            // Four columns by ten rows: label 39 lands in column 3, row 9, at x = 1080, y = 542,
            // and stays in last_label for the partial redraw.
            lv_obj_set_pos(l, (lv_coord_t)(30 + (i % 4) * 350), (lv_coord_t)(200 + (i / 4) * 38));
            last_label = l;
        }
        // Draws everything once here, keeping the first layout and drawing out of the timed loop.
        lv_refr_now(disp);
    }

    ~scene()
    {
        // The display goes before the font its labels use; the buffers are freed only after this
        // body.
        lv_disp_remove(disp);
        lv_ft_font_destroy(info.font);
    }
};

void full_redraw(benchmark::State &state, bool opaque_screen)
{
    scene s(opaque_screen);
    for (auto _ : state) {
        // Marks the whole screen dirty; otherwise lv_refr_now would find nothing to draw.
        lv_obj_invalidate(lv_scr_act());
        lv_refr_now(s.disp);
        benchmark::DoNotOptimize(g_frame.data());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_FullRedrawTransparentScreen(benchmark::State &state)
{
    full_redraw(state, false);
}
BENCHMARK(BM_FullRedrawTransparentScreen)->Unit(benchmark::kMillisecond);

void BM_FullRedrawOpaqueScreen(benchmark::State &state)
{
    full_redraw(state, true);
}
BENCHMARK(BM_FullRedrawOpaqueScreen)->Unit(benchmark::kMillisecond);

// One label's text changes, as a reading updates on the device.
void BM_PartialRedrawOneLabel(benchmark::State &state)
{
    scene s(false);
    int n = 0;
    for (auto _ : state) {
        // Setting the text invalidates the label, so the refresh redraws just that region. The
        // number cycles through 0 to 99, so the label's width changes between one and two digits.
        lv_label_set_text_fmt(s.last_label, "Label 39: %d.4\xC2\xB0", n++ % 100);
        lv_refr_now(s.disp);
        benchmark::DoNotOptimize(g_frame.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PartialRedrawOneLabel)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();

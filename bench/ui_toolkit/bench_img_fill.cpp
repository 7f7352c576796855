// Recolouring a 512 x 512 reticle picture with 5% marked pixels (img_fill_px_alpha), beside a
// plain loop that writes every pixel of the same picture once.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "lvgl.h"
#include "ui/common.h"

namespace {

constexpr int kSide = 512;
constexpr double kMarked = 0.05;

struct picture {
    std::vector<uint8_t> px = std::vector<uint8_t>((size_t)kSide * kSide * 4, 0);
    lv_img_dsc_t dsc{};
    picture()
    {
        dsc.header.cf = LV_IMG_CF_TRUE_COLOR_ALPHA;
        dsc.header.w = kSide;
        dsc.header.h = kSide;
        dsc.data_size = (uint32_t)px.size();
        dsc.data = px.data();
        std::mt19937 rng(7);
        std::bernoulli_distribution marked(kMarked);
        for (size_t i = 0; i < px.size(); i += 4)
            if (marked(rng))
                px[i + 3] = 255;
    }
};

void BM_ImgFillPxAlpha(benchmark::State &state)
{
    picture p;
    set_img_alpha_level((int)state.range(0));
    uint32_t color = 0;
    for (auto _ : state) {
        img_fill_px_alpha(nullptr, &p.dsc, color++ & 0xFFFFFF);
        benchmark::DoNotOptimize(p.px.data());
    }
    set_img_alpha_level(0);
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
// Level 0: the mark is visible; level 10: it is faded out and its kept positions are used.
BENCHMARK(BM_ImgFillPxAlpha)->Arg(0)->Arg(10);

void BM_PlainLoopOverAllPixels(benchmark::State &state)
{
    picture p;
    uint32_t color = 0;
    for (auto _ : state) {
        uint8_t *q = p.px.data();
        const uint8_t b = color & 0xff, g = (color >> 8) & 0xff, r = (color >> 16) & 0xff;
        for (size_t i = 0; i < p.px.size(); i += 4) {
            q[i] = b;
            q[i + 1] = g;
            q[i + 2] = r;
        }
        color++;
        benchmark::DoNotOptimize(p.px.data());
    }
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_PlainLoopOverAllPixels);

} // namespace

BENCHMARK_MAIN();

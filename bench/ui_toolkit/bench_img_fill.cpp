// Recolouring a 512 x 512 reticle picture with 5% marked pixels (img_fill_px_alpha), beside the
// same work in plain C: every pixel read as a 32-bit word and, when marked (alpha above 16),
// given the colour and the alpha. Its picture must be ours byte for byte.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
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

// The picture img_fill_px_alpha makes at level 0 with the given colour.
std::vector<uint8_t> filled_by_library(uint32_t color)
{
    picture p;
    set_img_alpha_level(0);
    img_fill_px_alpha(nullptr, &p.dsc, color);
    return p.px;
}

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

// Plain C: a marked pixel (alpha above 16) takes the colour and alpha 255, the rest stay.
void plain_fill(std::vector<uint8_t> &px, uint32_t color)
{
    const uint32_t filled = 0xFF000000u | color;
    for (size_t i = 0; i < px.size(); i += 4) {
        uint32_t v;
        memcpy(&v, &px[i], 4);
        if ((v >> 24) > 16)
            v = filled;
        memcpy(&px[i], &v, 4);
    }
}

void BM_PlainFillMarkedPixels(benchmark::State &state)
{
    picture p;
    uint32_t color = 0;
    for (auto _ : state) {
        plain_fill(p.px, color++ & 0xFFFFFF);
        benchmark::DoNotOptimize(p.px.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
    // The last colour's picture against the library's.
    if (p.px != filled_by_library((color - 1) & 0xFFFFFF))
        state.SkipWithError("the picture differs from the library's");
}
BENCHMARK(BM_PlainFillMarkedPixels);

} // namespace

BENCHMARK_MAIN();

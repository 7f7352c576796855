// Pseudo-colour palettes: five fixed tables of 256 entries, built at compile time from the
// points each palette passes through, straight segments between them.
#include "sensor/m_palette.h"

#include <array>
#include <atomic>

#include "tool/m_log.h"

namespace {

struct Anchor {
    int at;
    uint8_t c[3];
};

using Table = std::array<std::array<uint8_t, 3>, 256>;

template <size_t N>
constexpr Table segments(const Anchor (&a)[N])
{
    Table t{};
    for (size_t i = 1; i < N; i++) {
        const int span = a[i].at - a[i - 1].at;
        for (int g = a[i - 1].at; g <= a[i].at; g++) {
            for (int k = 0; k < 3; k++) {
                const int from = a[i - 1].c[k], to = a[i].c[k];
                const int num = (to - from) * (g - a[i - 1].at);
                // Round half away from zero so that rising and falling segments mirror each other.
                const int step = span == 0 ? 0 : (num >= 0 ? (num + span / 2) / span : -((-num + span / 2) / span));
                t[static_cast<size_t>(g)][static_cast<size_t>(k)] = static_cast<uint8_t>(from + step);
            }
        }
    }
    return t;
}

constexpr Anchor kPal0[] = {{0, {0, 0, 0}},       {51, {255, 0, 0}},    {102, {0, 128, 0}},
                            {153, {0, 255, 255}}, {204, {0, 0, 255}},   {255, {255, 255, 255}}};
constexpr Anchor kPal1[] = {
    {0, {0, 0, 0}}, {63, {255, 0, 0}}, {127, {0, 0, 255}}, {191, {0, 255, 255}}, {255, {255, 255, 255}}};
// Entry 1 repeats entry 0 and entry 255 repeats entry 254.
constexpr Anchor kPal2[] = {{0, {2, 3, 1}},       {1, {2, 3, 1}},       {64, {127, 128, 1}},
                            {96, {191, 64, 64}},  {128, {254, 1, 127}}, {160, {127, 64, 191}},
                            {192, {1, 127, 254}}, {224, {127, 191, 254}}, {254, {246, 250, 254}},
                            {255, {246, 250, 254}}};
constexpr Anchor kPal3[] = {{0, {0, 0, 0}}, {255, {255, 255, 255}}};
constexpr Anchor kPal4[] = {{0, {255, 255, 255}}, {255, {0, 0, 0}}};

constexpr Table kPalettes[PALETTE_NUM] = {segments(kPal0), segments(kPal1), segments(kPal2), segments(kPal3),
                                          segments(kPal4)};

std::atomic<int> pallet_index{-1};

} // namespace

int setPallet(int index)
{
    if (index < 0 || index >= PALETTE_NUM) {
        M_LOGE("pallet param is error [%d]", index);
        return -1;
    }
    pallet_index = index;
    M_LOGI("setPallet:%d", index);
    return 0;
}

void palette_get_colors(const unsigned char *src, int count, unsigned char *dst)
{
    const int index = pallet_index;
    // Before any selection the grey level is passed through (white hot).
    const Table &t = kPalettes[index < 0 ? 3 : index];
    for (int i = 0; i < count; i++) {
        const auto &e = t[src[i * 2]];
        dst[i * 3] = e[0];
        dst[i * 3 + 1] = e[1];
        dst[i * 3 + 2] = e[2];
    }
}

const uint8_t *palette_entry(int index, int grey)
{
    if (index < 0 || index >= PALETTE_NUM || grey < 0 || grey > 255)
        return nullptr;
    return kPalettes[index][static_cast<size_t>(grey)].data();
}

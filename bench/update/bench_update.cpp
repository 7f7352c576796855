// The reader's in-memory work on a 64 MiB package: the CRC-16/XMODEM check and the unscramble in
// place (pak_verify), beside the same checksum in its plainest form, one byte per step through one
// table, as the reference; each checksum is checked against the other's.
// Compare in one run: --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "../bench_ratio.h"
#include "tool/CDevUpdate.h"
#include "tool/m_app_pack.h"

namespace {

constexpr size_t kPackageBytes = 64u << 20;

// A package of random body bytes with its CRC, as stored.
std::vector<uint8_t> make_package()
{
    std::vector<uint8_t> p(kPackageBytes);
    std::mt19937 rng(7);
    for (auto &b : p)
        b = static_cast<uint8_t>(rng());
    const size_t n = p.size() - APP_PACK_CRC_LEN;
    pak_scramble(p.data(), n);
    uint16_t crc = crc16_xmodem(p.data(), n);
    p[n] = static_cast<uint8_t>(crc >> 8);
    p[n + 1] = static_cast<uint8_t>(crc);
    return p;
}

// CRC-16/XMODEM (polynomial 0x1021, initial 0) the classic way: one byte per step through one
// 256-entry table.
uint16_t plain_crc16_xmodem(const uint8_t *p, size_t n)
{
    static const auto table = [] {
        std::array<uint16_t, 256> t{};
        for (int i = 0; i < 256; i++) {
            uint16_t c = static_cast<uint16_t>(i << 8);
            for (int k = 0; k < 8; k++)
                c = static_cast<uint16_t>(c & 0x8000 ? (c << 1) ^ 0x1021 : c << 1);
            t[i] = c;
        }
        return t;
    }();
    uint16_t crc = 0;
    for (size_t i = 0; i < n; i++)
        crc = static_cast<uint16_t>((crc << 8) ^ table[(crc >> 8) ^ p[i]]);
    return crc;
}

void BM_PakVerify(benchmark::State &state)
{
    std::vector<uint8_t> p = make_package();
    const size_t n = p.size() - APP_PACK_CRC_LEN;
    for (auto _ : state) {
        int r = pak_verify(p.data(), p.size());
        benchmark::DoNotOptimize(r);
        if (r != 0)
            state.SkipWithError("verify failed");
        state.PauseTiming();
        pak_scramble(p.data(), n); // back to the stored bytes for the next round
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(p.size()));
}
BENCHMARK(BM_PakVerify)->Unit(benchmark::kMillisecond);

void BM_Crc16Xmodem(benchmark::State &state)
{
    std::vector<uint8_t> p = make_package();
    uint16_t crc = 0;
    for (auto _ : state) {
        crc = crc16_xmodem(p.data(), p.size());
        benchmark::DoNotOptimize(crc);
    }
    if (crc != plain_crc16_xmodem(p.data(), p.size()))
        state.SkipWithError("the CRC differs from the plain loop's");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(p.size()));
}
BENCHMARK(BM_Crc16Xmodem)->Name("crc/ours/64MiB")->Unit(benchmark::kMillisecond);

void BM_Unscramble(benchmark::State &state)
{
    std::vector<uint8_t> p = make_package();
    for (auto _ : state) {
        pak_unscramble(p.data(), p.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(p.size()));
}
BENCHMARK(BM_Unscramble)->Unit(benchmark::kMillisecond);

void BM_PlainCrc16Xmodem(benchmark::State &state)
{
    std::vector<uint8_t> p = make_package();
    uint16_t crc = 0;
    for (auto _ : state) {
        crc = plain_crc16_xmodem(p.data(), p.size());
        benchmark::DoNotOptimize(crc);
    }
    if (crc != crc16_xmodem(p.data(), p.size()))
        state.SkipWithError("the CRC differs from ours");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(p.size()));
}
BENCHMARK(BM_PlainCrc16Xmodem)->Name("crc/plain/64MiB")->Unit(benchmark::kMillisecond);

} // namespace

// After the usual lines, our CRC-16 against the plain loop's and their ratio.
int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    ratio_reporter report("ours", "plain");
    benchmark::RunSpecifiedBenchmarks(&report);
    benchmark::Shutdown();
    return 0;
}

// The reader's in-memory work on a 64 MiB package: the CRC-16/XMODEM check and the unscramble in
// place (pak_verify), beside zlib's crc32 of the same bytes as the reference of a checksum pass.
// Compare in one run: --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>
#include <zlib.h>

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
    for (auto _ : state)
        benchmark::DoNotOptimize(crc16_xmodem(p.data(), p.size()));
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

void BM_ZlibCrc32(benchmark::State &state)
{
    std::vector<uint8_t> p = make_package();
    for (auto _ : state)
        benchmark::DoNotOptimize(crc32(0L, p.data(), static_cast<uInt>(p.size())));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(p.size()));
}
BENCHMARK(BM_ZlibCrc32)->Name("crc/zlib/64MiB")->Unit(benchmark::kMillisecond);

} // namespace

// After the usual lines, the CRC-16 against zlib's crc32 of the same bytes and their ratio.
int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    ratio_reporter report("ours", "zlib");
    benchmark::RunSpecifiedBenchmarks(&report);
    benchmark::Shutdown();
    return 0;
}

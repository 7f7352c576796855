// Vector paths of the SDK's pixel loops. A loop body is written once, as a function the compiler
// inlines, and built twice: plainly (what the device's ARM processor and any x86 without AVX2
// run, vectorised only as far as the build's flags allow) and for AVX2, picked at run time. Both
// give the same bits: the bodies use integer arithmetic, or float and double operations in the
// same order, which vector lanes round exactly as scalar ones do.
#pragma once

#include <cstdint>
#include <cstdlib>

#define SDK_INLINE inline __attribute__((always_inline))

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>

#define SDK_X86_SIMD 1
#define SDK_AVX2 __attribute__((target("avx2")))

// VR_SDK_NO_SIMD=1 keeps to the plain loops, so the tests can cover them on this host.
inline bool sdk_simd_avx2()
{
    static const bool yes = __builtin_cpu_supports("avx2") && !std::getenv("VR_SDK_NO_SIMD");
    return yes;
}

// name(params): calls body(args) built for AVX2 where the processor has it, plainly otherwise.
#define SDK_DISPATCH(name, params, args, body)             \
    static void name##_plain params { body args; }         \
    SDK_AVX2 static void name##_avx2 params { body args; } \
    static void name params                                \
    {                                                      \
        if (sdk_simd_avx2())                               \
            name##_avx2 args;                              \
        else                                               \
            name##_plain args;                             \
    }
// name##_avx2(...) where the processor has AVX2, name##_body(...) otherwise.
#define SDK_CHOOSE(name, ...) (sdk_simd_avx2() ? name##_avx2(__VA_ARGS__) : name##_body(__VA_ARGS__))

// Byte shuffles of 16-pixel blocks: output register o, byte p comes from byte src(o, p) of the
// block's input registers (-1: zero).
template <int Outputs, int Inputs>
struct shuffle_plan {
    int8_t mask[Outputs][Inputs][16];
    bool used[Outputs][Inputs]; // false: the mask picks nothing from that input
};

template <int Outputs, int Inputs, typename Source>
constexpr shuffle_plan<Outputs, Inputs> plan_of(Source src)
{
    shuffle_plan<Outputs, Inputs> plan{};
    for (int o = 0; o < Outputs; o++)
        for (int i = 0; i < Inputs; i++)
            for (int p = 0; p < 16; p++) {
                int from = src(o, p);
                bool here = from >= 16 * i && from < 16 * (i + 1);
                plan.mask[o][i][p] = static_cast<int8_t>(here ? from - 16 * i : -128);
                plan.used[o][i] = plan.used[o][i] || here;
            }
    return plan;
}

template <int Outputs, int Inputs>
SDK_AVX2 SDK_INLINE void shuffle_apply(const shuffle_plan<Outputs, Inputs> &plan, const __m128i (&in)[Inputs],
                                       __m128i (&out)[Outputs])
{
#pragma GCC unroll 3
    for (int o = 0; o < Outputs; o++) {
        __m128i r = _mm_setzero_si128();
#pragma GCC unroll 3
        for (int i = 0; i < Inputs; i++)
            if (plan.used[o][i])
                r = _mm_or_si128(r, _mm_shuffle_epi8(in[i], _mm_loadu_si128(reinterpret_cast<const __m128i *>(
                                                            plan.mask[o][i]))));
        out[o] = r;
    }
}
#else
#define SDK_DISPATCH(name, params, args, body) \
    static void name params { body args; }
#define SDK_CHOOSE(name, ...) name##_body(__VA_ARGS__)
#endif

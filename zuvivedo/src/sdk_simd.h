// Vector paths of the SDK's pixel loops. A loop body is written once, as a function the compiler
// inlines, and built twice: plainly (what the device's ARM processor and any x86 without AVX2
// run, vectorised only as far as the build's flags allow) and for AVX2, picked at run time. Both
// give the same bits: the bodies use integer arithmetic, or float and double operations in the
// same order, which vector lanes round exactly as scalar ones do.
#pragma once

#include <cstdlib>

#define SDK_INLINE inline __attribute__((always_inline))

#if defined(__x86_64__) && defined(__GNUC__)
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
#else
#define SDK_DISPATCH(name, params, args, body) \
    static void name params { body args; }
#endif

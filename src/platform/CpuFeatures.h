#pragma once

#include <atomic>

/** What the processor offers beyond the x86-64 baseline the code is built for.

    The build targets plain x86-64 (SSE2) so that it runs everywhere and so
    that no multiply-add is fused behind the recursive filters' backs. A few
    loops that are pure sums of products (no feedback) also have a copy built
    for AVX, which does the same multiplies and adds in the same order on
    eight lanes instead of four: they give bit for bit the same results, only
    sooner. No fused multiply-add is enabled in those copies either. */
namespace kt07::cpu
{

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
    #define KT07_HAVE_AVX_PATHS 1
    #define KT07_TARGET_AVX __attribute__ ((target ("avx")))
    #define KT07_ALWAYS_INLINE inline __attribute__ ((always_inline))
#else
    #define KT07_HAVE_AVX_PATHS 0
    #define KT07_TARGET_AVX
    #define KT07_ALWAYS_INLINE inline
#endif

/** True when both the processor and the system (which must save the wide
    registers) support AVX. */
inline bool avxAvailable() noexcept
{
#if KT07_HAVE_AVX_PATHS
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx") != 0;
#else
    return false;
#endif
}

namespace detail
{
    inline std::atomic<bool> useAvx { avxAvailable() };
} // namespace detail

/** Whether the AVX copies run: on wherever they can, decided once when the
    library loads. Read on the audio thread: a relaxed load, no lock. */
inline bool wide() noexcept
{
    return detail::useAvx.load (std::memory_order_relaxed);
}

/** Switches the AVX copies off, or back on where the machine has AVX (tests
    compare the two copies this way). */
inline void setWide (bool on) noexcept
{
    detail::useAvx.store (on && avxAvailable(), std::memory_order_relaxed);
}

} // namespace kt07::cpu

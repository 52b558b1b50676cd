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

/* Sixteen-lane copies of a few sums of products sit next to their AVX copies.
   Like those, they do the same multiplies and adds in the same order per lane
   as the plain loops, only on wider registers, and give bit for bit the same
   results. AVX-512 brings its own fused multiply-add instructions, which the
   compiler would otherwise contract a multiply and the add that follows into:
   the copies are built with contraction off. */

#if KT07_HAVE_AVX_PATHS
    #define KT07_HAVE_AVX512_PATHS 1
    #if defined(__clang__)
        // clang contracts only within one expression, never across the intrinsics' calls
        #define KT07_TARGET_AVX512 __attribute__ ((target ("avx512f")))
    #else
        #define KT07_TARGET_AVX512 __attribute__ ((target ("avx512f"), optimize ("fp-contract=off")))
    #endif
#else
    #define KT07_HAVE_AVX512_PATHS 0
    #define KT07_TARGET_AVX512
#endif

// GCC's AVX-512 intrinsics leave the lanes an instruction does not define to a
// variable initialised from itself, which -Wuninitialized reports once they are
// inlined: the sixteen-lane copies go between these two.
#if defined(__GNUC__) && ! defined(__clang__)
    #define KT07_AVX512_BEGIN _Pragma ("GCC diagnostic push") _Pragma ("GCC diagnostic ignored \"-Wuninitialized\"") _Pragma ("GCC diagnostic ignored \"-Wmaybe-uninitialized\"")
    #define KT07_AVX512_END _Pragma ("GCC diagnostic pop")
#else
    #define KT07_AVX512_BEGIN
    #define KT07_AVX512_END
#endif

/** Hands v on as it is, from a register: a value loaded once for several uses
    stays loaded once, where the compiler would otherwise fold the load into
    every instruction that uses it (which costs a load each, and two where it
    straddles two cache lines). */
#if KT07_HAVE_AVX512_PATHS && (defined(__GNUC__) || defined(__clang__))
    #define KT07_IN_REGISTER(v) __asm__("" \
                                        : "+v"(v))
#else
    #define KT07_IN_REGISTER(v)
#endif

/** The mask of the first n of sixteen lanes (all of them for 16 or more, none
    for 0 or less): the sixteen-lane copies load and store the end of a run
    through it. */
constexpr unsigned short firstLanes (int n) noexcept
{
    return static_cast<unsigned short> (n >= 16 ? 0xffffu : n <= 0 ? 0u
                                                                   : (1u << n) - 1u);
}

/** True when both the processor and the system (which must save the 512-bit
    registers) support AVX-512F. */
inline bool avx512Available() noexcept
{
#if KT07_HAVE_AVX512_PATHS
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx512f") != 0;
#else
    return false;
#endif
}

namespace detail
{
    inline std::atomic<bool> useAvx512 { avx512Available() };
} // namespace detail

/** Whether the sixteen-lane copies run: where the AVX copies run and the machine
    has AVX-512F. A relaxed load, no lock. */
inline bool widest() noexcept
{
    return wide() && detail::useAvx512.load (std::memory_order_relaxed);
}

/** Switches the sixteen-lane copies off (the AVX copies then run where wide()
    says so), or back on where the machine has AVX-512F. Tests compare the
    copies this way. */
inline void setWidest (bool on) noexcept
{
    detail::useAvx512.store (on && avx512Available(), std::memory_order_relaxed);
}

} // namespace kt07::cpu

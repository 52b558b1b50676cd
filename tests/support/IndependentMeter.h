#pragma once

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace kalvo::test
{

/** The true peak of a stereo signal by libebur128 (4× up to 96 kHz, 2× below
    192 kHz), in dBTP: the independent meter our own figures are held to. */
inline double independentTruePeakDb (const float* left, const float* right, size_t numSamples, double sampleRate)
{
    std::vector<float> interleaved (2 * numSamples);
    for (size_t i = 0; i < numSamples; ++i)
    {
        interleaved[2 * i] = left[i];
        interleaved[2 * i + 1] = right[i];
    }
    ebur128_state* st = ebur128_init (2, static_cast<unsigned long> (sampleRate), EBUR128_MODE_TRUE_PEAK);
    ebur128_add_frames_float (st, interleaved.data(), numSamples);
    double l = 0.0, r = 0.0;
    ebur128_true_peak (st, 0, &l);
    ebur128_true_peak (st, 1, &r);
    ebur128_destroy (&st);
    const double p = std::max (l, r);
    return p > 1.0e-6 ? 20.0 * std::log10 (p) : -120.0;
}

inline double independentTruePeakDb (const std::vector<float>& left, const std::vector<float>& right, double sampleRate)
{
    return independentTruePeakDb (left.data(), right.data(), std::min (left.size(), right.size()), sampleRate);
}

} // namespace kalvo::test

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

/** The true peak of a stereo signal by the reference meter of ITU-R BS.1770
    Annex 2: 4× up-sampling through the 48-coefficient filter of its table, at
    any rate, in double precision, in dBTP. Its pass band reaches nearer the
    Nyquist frequency than libebur128's filter, so it reads clipped, bright
    material higher: the ceiling has to hold by both. */
inline double referenceTruePeakDb (const float* left, const float* right, size_t numSamples)
{
    static const double phase0[12] = { 0.0017089843750, 0.0109863281250, -0.0196533203125, 0.0332031250000, -0.0594482421875, 0.1373291015625, 0.9721679687500, -0.1022949218750, 0.0476074218750, -0.0266113281250, 0.0148925781250, -0.0083007812500 };
    static const double phase1[12] = { -0.0291748046875, 0.0292968750000, -0.0517578125000, 0.0891113281250, -0.1665039062500, 0.4650878906250, 0.7797851562500, -0.2003173828125, 0.1015625000000, -0.0582275390625, 0.0330810546875, -0.0189208984375 };
    double h[4][12];
    for (int k = 0; k < 12; ++k)
    {
        h[0][k] = phase0[k];
        h[1][k] = phase1[k];
        h[2][k] = phase1[11 - k];
        h[3][k] = phase0[11 - k];
    }
    double peak = 0.0;
    for (const float* x : { left, right })
        for (size_t n = 0; n < numSamples; ++n) // silence before the signal; as in libebur128, none after it
            for (const auto& phase : h)
            {
                double y = 0.0;
                for (size_t k = 0; k < 12; ++k)
                    if (n >= k && n - k < numSamples)
                        y += phase[k] * x[n - k];
                peak = std::max (peak, std::abs (y));
            }
    return peak > 1.0e-6 ? 20.0 * std::log10 (peak) : -120.0;
}

inline double referenceTruePeakDb (const std::vector<float>& left, const std::vector<float>& right)
{
    return referenceTruePeakDb (left.data(), right.data(), std::min (left.size(), right.size()));
}

} // namespace kalvo::test

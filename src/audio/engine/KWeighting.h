#pragma once

#include "../dsp/Biquad.h"
#include "../dsp/Cookbook.h"

#include <cmath>

namespace kt07
{

/** The loudness weighting of one channel: a high shelf of about +4 dB above
    2 kHz, then a high-pass at about 38 Hz, two float sections in series.

    Two designs fill it:
     - standard(): the K-weighting of ITU-R BS.1770 at any rate.
     - cookbook(): the approximation LoudnessMeter's figures are read with,
       a +4 dB high shelf at 1681 Hz (S = 1) and a 38 Hz high-pass (Q = 0.5).
       Its shelf rises later than the standard's: against it, it reads
       0.06 dB low at 500 Hz, 0.26 dB at 1 kHz, 0.49 dB at 1.6 kHz (the
       worst), 0.17 dB at 3 kHz, and 0.04 dB low from 7 kHz up and 0.02 to
       0.04 dB low from 38 to 200 Hz (it lacks the standard high-pass's
       +0.043 dB pass-band gain), at 44.1, 48 and 96 kHz alike. A 1 kHz tone
       reads 0.26 LU low, pink noise about 0.12 LU, music 0.05 to 0.1 LU. */
struct KWeighting
{
    struct Design
    {
        dsp::BiquadCoeffs<float> shelf, highPass;
    };

    dsp::BiquadF shelf, highPass;

    void setDesign (const Design& d) noexcept
    {
        shelf.c = d.shelf;
        highPass.c = d.highPass;
    }

    void reset() noexcept
    {
        shelf.reset();
        highPass.reset();
    }

    float processSample (float x) noexcept { return highPass.processSample (shelf.processSample (x)); }

    static Design cookbook (double sampleRate)
    {
        return { dsp::CookbookF::highShelf (sampleRate, 1681.0, 1.0, 4.0), dsp::CookbookF::highPass (sampleRate, 38.0, 0.5) };
    }

    /** The standard gives both sections as coefficients at 48 kHz only. Each is
        the bilinear transform, prewarped at its own corner f0, of an analog
        section in p = s / (2π·f0):

            H(p) = (n2·p² + n1·p + n0) / (p² + p/Q + 1)

        so the design recovers K = tan(π·f0 / 48000), Q and the numerator from
        the published coefficients and transforms the same section at the
        wanted rate. At 48 kHz it gives back the published coefficients; from
        44.1 to 192 kHz the gain at 1 kHz stays within 0.006 dB of theirs, and
        the high-pass keeps its +0.043 dB pass-band gain. */
    static Design standard (double sampleRate)
    {
        // The pre-filter (the shelf) and the RLB high-pass at 48 kHz: b0, b1, b2, a1, a2.
        static constexpr double shelf48[5] = { 1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241, 0.73248077421585 };
        static constexpr double highPass48[5] = { 1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621 };
        return { resample (shelf48, sampleRate), resample (highPass48, sampleRate) };
    }

private:
    static dsp::BiquadCoeffs<float> resample (const double (&c)[5], double sampleRate)
    {
        const double b0 = c[0], b1 = c[1], b2 = c[2], a1 = c[3], a2 = c[4];

        // With a0' = 1 + K/Q + K², the transform gives
        //   a0'·(b0, b1, b2) = (n2 + n1·K + n0·K², 2·(n0·K² − n2), n2 − n1·K + n0·K²)
        //   a0'·(1, a1, a2)  = (1 + K/Q + K²,       2·(K² − 1),       1 − K/Q + K²)
        // and 1 − a1 + a2 = 4 / a0', which undoes it.
        const double d = 1.0 - a1 + a2;
        const double k48 = std::sqrt ((1.0 + a1 + a2) / d);
        const double q = k48 * d / (2.0 * (1.0 - a2));
        const double n2 = (b0 - b1 + b2) / d;
        const double n1 = 2.0 * (b0 - b2) / (d * k48);
        const double n0 = (b0 + b1 + b2) / (d * k48 * k48);

        const double k = std::tan (std::atan (k48) * 48000.0 / sampleRate);
        const double kk = k * k;
        const double a0 = 1.0 + k / q + kk;

        dsp::BiquadCoeffs<float> out;
        out.b0 = static_cast<float> ((n2 + n1 * k + n0 * kk) / a0);
        out.b1 = static_cast<float> (2.0 * (n0 * kk - n2) / a0);
        out.b2 = static_cast<float> ((n2 - n1 * k + n0 * kk) / a0);
        out.a1 = static_cast<float> (2.0 * (kk - 1.0) / a0);
        out.a2 = static_cast<float> ((1.0 - k / q + kk) / a0);
        return out;
    }
};

} // namespace kt07

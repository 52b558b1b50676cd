#include "audio/dsp/Biquad.h"
#include "audio/dsp/Cookbook.h"
#include "audio/dsp/LinearRamp.h"
#include "audio/dsp/OnePole.h"
#include "audio/dsp/StereoBiquad.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

using namespace kt07::dsp;

namespace
{
constexpr double pi = 3.14159265358979323846;

/** Magnitude response in dB of a section at frequency f. */
template <typename T>
double responseDb (const BiquadCoeffs<T>& c, double f, double fs)
{
    const auto z = std::polar (1.0, -2.0 * pi * f / fs);
    const auto num = double (c.b0) + double (c.b1) * z + double (c.b2) * z * z;
    const auto den = 1.0 + double (c.a1) * z + double (c.a2) * z * z;
    return 20.0 * std::log10 (std::abs (num / den));
}

/** Steady-state gain in dB of a sine through the section, measured on its output. */
double measuredGainDb (Biquad<float> b, double f, double fs)
{
    const int n = static_cast<int> (fs); // one second
    double inPower = 0.0, outPower = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const float x = static_cast<float> (std::sin (2.0 * pi * f * i / fs));
        const float y = b.processSample (x);
        if (i >= n / 2)
        {
            inPower += double (x) * x;
            outPower += double (y) * y;
        }
    }
    return 10.0 * std::log10 (outPower / inPower);
}
} // namespace

TEST (Cookbook, DesignedResponses)
{
    struct Case
    {
        const char* what;
        BiquadCoeffs<float> c;
        double f, expectedDb, tolerance;
    };

    for (double fs : { 44100.0, 48000.0, 96000.0 })
    {
        const Case cases[] = {
            { "low-pass at its corner (Q 0.707)", CookbookF::lowPass (fs, 1000.0, 0.70710678), 1000.0, -3.0103, 0.01 },
            { "low-pass passband", CookbookF::lowPass (fs, 1000.0, 0.70710678), 20.0, 0.0, 0.01 },
            { "high-pass at its corner", CookbookF::highPass (fs, 130.0, 0.70710678), 130.0, -3.0103, 0.01 },
            { "high-pass stopband, 12 dB/oct", CookbookF::highPass (fs, 1000.0, 0.70710678), 100.0, -40.0, 0.1 },
            { "band-pass peak is 0 dB", CookbookF::bandPass (fs, 3400.0, 2.0), 3400.0, 0.0, 0.01 },
            { "peaking at its centre", CookbookF::peaking (fs, 100.0, 0.8, 6.0), 100.0, 6.0, 0.01 },
            { "peaking far away", CookbookF::peaking (fs, 100.0, 0.8, 6.0), 10000.0, 0.0, 0.01 },
            { "low shelf below its corner", CookbookF::lowShelf (fs, 140.0, 1.0, -4.0), 10.0, -4.0, 0.05 },
            { "low shelf at its corner is half", CookbookF::lowShelf (fs, 140.0, 1.0, -4.0), 140.0, -2.0, 0.01 },
            { "high shelf near Nyquist", CookbookF::highShelf (fs, 7000.0, 0.6, 6.0), 0.45 * fs, 6.0, 0.3 },
            { "high shelf at its corner is half", CookbookF::highShelf (fs, 7000.0, 0.6, 6.0), 7000.0, 3.0, 0.01 },
        };
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (c.what) + " at " + std::to_string (fs));
            EXPECT_NEAR (responseDb (c.c, c.f, fs), c.expectedDb, c.tolerance);
        }
    }
}

TEST (Cookbook, ZeroDecibelSectionsPassExactly)
{
    const BiquadCoeffs<float> flat[] = {
        CookbookF::peaking (48000.0, 320.0, 0.7, 0.0),
        CookbookF::lowShelf (48000.0, 140.0, 1.0, 0.0),
        CookbookF::highShelf (48000.0, 7000.0, 0.6, 0.0),
    };
    for (const auto& c : flat)
    {
        Biquad<float> b;
        b.c = c;
        uint32_t seed = 1;
        for (int i = 0; i < 4096; ++i)
        {
            seed = seed * 1664525u + 1013904223u;
            const float x = static_cast<float> (seed >> 8) / 16777216.0f - 0.5f;
            ASSERT_EQ (b.processSample (x), x);
        }
    }
}

TEST (Biquad, SineGainMatchesDesignAndBufferPathMatchesSamplePath)
{
    const double fs = 48000.0;
    Biquad<float> b;
    b.c = CookbookF::peaking (fs, 1000.0, 1.2, -4.0);
    EXPECT_NEAR (measuredGainDb (b, 1000.0, fs), -4.0, 0.02);

    Biquad<float> one = b, many = b;
    std::vector<float> block (1000), single (1000);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = single[i] = static_cast<float> (std::sin (0.01 * double (i)) + 0.3 * std::sin (0.37 * double (i)));
    one.process (block.data(), static_cast<int> (block.size()));
    for (auto& x : single)
        x = many.processSample (x);
    EXPECT_EQ (block, single);
}

/** A chain of up to four different sections per channel against the same sections run
    one sample at a time: bit for bit, in place and not, across runs of any length. */
template <int N>
void checkStereoChain()
{
    const double fs = 48000.0;
    const BiquadCoeffs<float> designs[] = { CookbookF::highPass (fs, 40.0, 0.7071),
                                            CookbookF::lowShelf (fs, 80.0, 1.0, -6.0),
                                            CookbookF::peaking (fs, 3400.0, 1.2, -3.5),
                                            CookbookF::lowPass (fs, 190.0, 1.3066),
                                            CookbookF::highShelf (fs, 7000.0, 0.6, 4.0) };
    Biquad<float> left[N], right[N], refL[N], refR[N];
    for (int k = 0; k < N; ++k)
    {
        left[k].c = refL[k].c = designs[k];
        right[k].c = refR[k].c = designs[k + 1]; // each channel its own sections
    }

    uint32_t seed = 99u;
    const auto next = [&seed]
    {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float> (seed >> 8) / 8388608.0f - 1.0f;
    };

    std::vector<float> inL (4000), inR (4000);
    for (size_t i = 0; i < inL.size(); ++i)
    {
        inL[i] = i % 997 == 0 ? 8.0f : next();
        inR[i] = i > 3000 ? 0.0f : 0.25f * next();
    }

    std::vector<float> outL (inL.size()), outR (inR.size());
    auto inPlaceL = inL, inPlaceR = inR;
    Biquad<float> placeL[N], placeR[N];
    std::copy (left, left + N, placeL);
    std::copy (right, right + N, placeR);

    const int runs[] = { 1, 2, 31, 32, 33, 1000, 7 };
    const int size = static_cast<int> (inL.size());
    for (int start = 0, k = 0, n = 0; start < size; start += n, ++k)
    {
        n = std::min (runs[k % 7], size - start);
        processStereoChain<N> (left, right, inL.data() + start, inR.data() + start, outL.data() + start, outR.data() + start, n);
        processStereoChain<N> (placeL, placeR, inPlaceL.data() + start, inPlaceR.data() + start, inPlaceL.data() + start, inPlaceR.data() + start, n);
    }

    for (size_t i = 0; i < inL.size(); ++i)
    {
        float l = inL[i], r = inR[i];
        for (int k = 0; k < N; ++k)
        {
            l = refL[k].processSample (l);
            r = refR[k].processSample (r);
        }
        ASSERT_EQ (outL[i], l) << N << " at " << i;
        ASSERT_EQ (outR[i], r) << N << " at " << i;
        ASSERT_EQ (inPlaceL[i], l) << N << " at " << i;
        ASSERT_EQ (inPlaceR[i], r) << N << " at " << i;
    }
    for (int k = 0; k < N; ++k)
    {
        EXPECT_EQ (left[k].z1, refL[k].z1);
        EXPECT_EQ (left[k].z2, refL[k].z2);
        EXPECT_EQ (right[k].z1, refR[k].z1);
        EXPECT_EQ (right[k].z2, refR[k].z2);
    }
}

TEST (StereoBiquad, ChainMatchesEachChannelsSections)
{
    checkStereoChain<1>();
    checkStereoChain<2>();
    checkStereoChain<4>();
}

/** Four lanes of N sections each (some idle) against each lane's sections run one sample
    at a time: bit for bit, in place and not, across runs of any length; an idle lane's
    buffers and sections are left alone. */
template <int N>
void checkLaneChains (unsigned idleMask)
{
    const double fs = 44100.0;
    const BiquadCoeffs<float> designs[] = { CookbookF::highPass (fs, 1000.0, 0.7071),
                                            CookbookF::lowPass (fs, 5000.0, 0.7071),
                                            CookbookF::lowShelf (fs, 80.0, 1.0, -6.0),
                                            CookbookF::peaking (fs, 2500.0, 1.2, -5.0),
                                            CookbookF::lowPass (fs, 100.0, 0.7071),
                                            CookbookF::highShelf (fs, 7000.0, 0.6, 7.5),
                                            CookbookF::bandPass (fs, 3400.0, 2.0) };
    constexpr int lanes = 4;
    const int size = 3000;
    Biquad<float> sections[lanes][N], ref[lanes][N];
    std::vector<float> in[lanes], out[lanes];
    uint32_t seed = 7u;
    const auto next = [&seed]
    {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float> (seed >> 8) / 8388608.0f - 1.0f;
    };
    for (int j = 0; j < lanes; ++j)
    {
        for (int k = 0; k < N; ++k)
        {
            sections[j][k].c = ref[j][k].c = designs[(j + 2 * k) % 7];
            sections[j][k].z1 = ref[j][k].z1 = 0.01f * static_cast<float> (j - k);
        }
        in[j].resize (size);
        for (int i = 0; i < size; ++i)
            in[j][i] = i % 701 == j ? 4.0f : (j == 3 && i > 2000 ? 0.0f : next() / static_cast<float> (j + 1));
        out[j].assign (size, -7.0f);
    }
    const bool inPlace[lanes] = { false, true, true, false };
    std::vector<float> original[lanes];
    std::copy (in, in + lanes, original);

    const int runs[] = { 1, 2, 31, 32, 33, 1000, 7 };
    for (int start = 0, r = 0, n = 0; start < size; start += n, ++r)
    {
        n = std::min (runs[r % 7], size - start);
        BiquadF* s[lanes];
        const float* x[lanes];
        float* y[lanes];
        for (int j = 0; j < lanes; ++j)
        {
            const bool idle = (idleMask >> j) & 1u;
            s[j] = idle ? nullptr : sections[j];
            x[j] = idle ? nullptr : in[j].data() + start;
            y[j] = idle ? nullptr : (inPlace[j] ? in[j].data() : out[j].data()) + start;
        }
        processLaneChains<N> (s, x, y, n);
    }

    for (int j = 0; j < lanes; ++j)
    {
        const bool idle = (idleMask >> j) & 1u;
        const auto& result = inPlace[j] ? in[j] : out[j];
        for (int i = 0; i < size; ++i)
        {
            float v = original[j][i];
            for (int k = 0; k < N; ++k)
                v = ref[j][k].processSample (v);
            if (idle)
                ASSERT_EQ (result[i], inPlace[j] ? original[j][i] : -7.0f) << "idle lane " << j << " at " << i;
            else
                ASSERT_EQ (result[i], v) << N << " sections, lane " << j << " at " << i;
        }
        for (int k = 0; k < N; ++k)
        {
            const auto& expected = idle ? Biquad<float> { ref[j][k].c, 0.01f * static_cast<float> (j - k), 0.0f } : ref[j][k];
            EXPECT_EQ (sections[j][k].z1, expected.z1) << "lane " << j << " section " << k;
            EXPECT_EQ (sections[j][k].z2, expected.z2) << "lane " << j << " section " << k;
        }
    }
}

TEST (StereoBiquad, LaneChainsMatchEachLanesSections)
{
    for (const unsigned idleMask : { 0u, 8u, 5u })
    {
        SCOPED_TRACE (idleMask);
        checkLaneChains<1> (idleMask);
        checkLaneChains<2> (idleMask);
        checkLaneChains<4> (idleMask);
    }
}

TEST (Biquad, DoubleTwinTracksFloat)
{
    const auto cf = CookbookF::bandPass (44100.0, 1000.0, 2.78);
    const auto cd = CookbookD::bandPass (44100.0, 1000.0, 2.78);
    EXPECT_NEAR (responseDb (cd, 1000.0, 44100.0), 0.0, 1e-9);
    EXPECT_NEAR (double (cf.b0), cd.b0, 1e-7);
    EXPECT_NEAR (double (cf.a1), cd.a1, 1e-6);
}

TEST (OnePole, TimeConstant)
{
    const double fs = 48000.0;
    const float c = onePoleCoeff (0.02, fs);
    EXPECT_FLOAT_EQ (c, static_cast<float> (std::exp (-1.0 / (0.02 * fs))));
    float y = 0.0f;
    for (int i = 0; i < static_cast<int> (0.02 * fs); ++i)
        y = smooth (y, 1.0f, c);
    EXPECT_NEAR (y, 1.0 - std::exp (-1.0), 1e-3); // 63 % after one time constant
    EXPECT_FLOAT_EQ (approach (0.0f, 1.0f, c), smooth (0.0f, 1.0f, c));
    EXPECT_FLOAT_EQ (onePoleStepCoeff (3.0, fs, 16), static_cast<float> (std::exp (-16.0 / (3.0 * fs))));
}

TEST (LinearRamp, Rules)
{
    LinearRamp r;
    r.setLength (4);
    r.setCurrentAndTarget (0.0f);

    r.setTarget (1.0f);
    EXPECT_FLOAT_EQ (r.next(), 0.25f);
    EXPECT_FLOAT_EQ (r.next(), 0.5f);
    EXPECT_FLOAT_EQ (r.next(), 0.75f);
    EXPECT_EQ (r.next(), 1.0f); // the last step lands exactly
    EXPECT_EQ (r.next(), 1.0f);

    // An equal target changes nothing, not even a ramp in progress.
    r.setTarget (0.3f);
    r.next();
    const float mid = r.getCurrent();
    r.setTarget (0.3f);
    EXPECT_FLOAT_EQ (r.next(), mid + (0.3f - 1.0f) / 4.0f);

    // An exact-ratio target that differs by less than a float epsilon is treated as equal.
    LinearRamp e;
    e.setLength (10);
    e.setCurrentAndTarget (1.0f);
    e.setTarget (1.0f + 1e-8f);
    EXPECT_FALSE (e.isRamping());

    // Below one sample of length the value jumps.
    LinearRamp j;
    j.setLength (0);
    j.setCurrentAndTarget (0.0f);
    j.setTarget (0.7f);
    EXPECT_FLOAT_EQ (j.getCurrent(), 0.7f);
    EXPECT_FALSE (j.isRamping());
}

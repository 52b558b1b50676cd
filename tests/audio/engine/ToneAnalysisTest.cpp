#include "audio/engine/ToneAnalysis.h"
#include "audio/dsp/Cookbook.h"
#include "platform/CpuFeatures.h"

#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <vector>

namespace
{
using kt07::ToneAnalysis;

constexpr double twoPi = 6.283185307179586476925286766559;

using kalvo::test::Noise;

/** White noise through a few one-pole low-passes: roughly −3 dB per octave
    (equal energy per third octave) from about 20 Hz to 10 kHz. */
struct Pink
{
    Noise noise;
    double s[5] {};
    explicit Pink (std::uint32_t seed)
        : noise (seed) {}
    float next() noexcept
    {
        static constexpr double pole[5] = { 0.99886, 0.99332, 0.96900, 0.86650, 0.55000 };
        static constexpr double gain[5] = { 0.0555179, 0.0750759, 0.1538520, 0.3104856, 0.5329522 };
        const double w = noise.next();
        double y = 0.5362 * w;
        for (int k = 0; k < 5; ++k)
        {
            s[k] = pole[k] * s[k] + gain[k] * w;
            y += s[k];
        }
        return static_cast<float> (0.05 * y);
    }
};

/** Feeds n samples of a signal given per sample as (i) -> value, in both channels. */
template <typename Signal>
void feed (ToneAnalysis& tone, long n, Signal&& signal)
{
    for (long i = 0; i < n; ++i)
    {
        const float x = signal (i);
        tone.processSample (x, x);
    }
}

long samples (double seconds, double fs) { return std::lround (seconds * fs); }

float sineAt (double hz, double amplitude, long i, double fs)
{
    return static_cast<float> (amplitude * std::sin (twoPi * hz * static_cast<double> (i) / fs));
}
} // namespace

TEST (ToneAnalysis, ActiveBandsFollowTheSampleRate)
{
    struct Case
    {
        double fs;
        int active; // bands below 0.45 × fs
    };
    const Case cases[] = { { 44100.0, 28 }, { 48000.0, 28 }, { 96000.0, 28 }, { 32000.0, 27 }, { 22050.0, 25 }, { 4000.0, 18 } };

    for (const auto& c : cases)
    {
        ToneAnalysis tone;
        tone.prepare (c.fs);
        EXPECT_EQ (tone.getNumActiveBands(), c.active) << c.fs;
        EXPECT_EQ (tone.isBandActive (25), c.active > 25) << c.fs;
        EXPECT_EQ (tone.getBlockLength(), static_cast<int> (std::lround (0.4 * c.fs)));
        EXPECT_NEAR (tone.getDecay(), std::exp (-0.4 / 30.0), 1.0e-4);
    }

    ToneAnalysis tone;
    tone.prepare (48000.0);
    EXPECT_FLOAT_EQ (tone.getCentreHz (0), 31.25f);
    EXPECT_FLOAT_EQ (tone.getCentreHz (15), 1000.0f);
    EXPECT_FLOAT_EQ (tone.getCentreHz (25), 10079.368f);
    EXPECT_FLOAT_EQ (tone.getCentreHz (27), 16000.0f);
}

TEST (ToneAnalysis, BandsPassTheirCentreAtUnityGain)
{
    for (double fs : { 44100.0, 48000.0, 96000.0 })
    {
        for (int band : { 2, 8, 15, 20, 24 })
        {
            ToneAnalysis tone;
            tone.prepare (fs);
            tone.setRealtime (false);
            const double hz = tone.getCentreHz (band), amplitude = 0.5;
            const int blocks = 5;
            feed (tone, blocks * tone.getBlockLength(), [&] (long i)
                  { return sineAt (hz, amplitude, i, fs); });

            // Both sections pass their centre at 0 dB, so the band collects the sine's
            // whole energy: blocks × length × a²/2 (less a little while they ring up).
            const double tilt = 2.0 * std::log2 (hz / 1000.0);
            const double expected = 10.0 * std::log10 (blocks * tone.getBlockLength() * amplitude * amplitude / 2.0);
            EXPECT_NEAR (tone.getBandLevelDb (band) - tilt, expected, band == 2 ? 0.15 : 0.05) << fs << " band " << band;

            // Two thirds of an octave away the pair of sections lets through under −17 dB.
            for (int other : { band - 2, band + 2 })
            {
                const double otherTilt = 2.0 * std::log2 (tone.getCentreHz (other) / 1000.0);
                EXPECT_LT (tone.getBandLevelDb (other) - otherTilt, expected - 17.0) << fs << " band " << other;
            }
        }
    }
}

TEST (ToneAnalysis, BankMatchesTheSharedBiquad)
{
    // Fed in runs of any length (over the end of the first block), the bank gives the shared
    // section's energies bit for bit.
    const double fs = 44100.0;
    ToneAnalysis tone;
    tone.prepare (fs);
    tone.setRealtime (false);

    kt07::dsp::Biquad<double> first[ToneAnalysis::numBands], second[ToneAnalysis::numBands];
    double energy[ToneAnalysis::numBands] {};
    for (int b = 0; b < ToneAnalysis::numBands; ++b)
        first[b].c = second[b].c = kt07::dsp::CookbookD::bandPass (fs, tone.getCentreHz (b), 2.78);

    Pink pink (5u);
    const int length = tone.getBlockLength() + 100;
    std::vector<float> left (static_cast<size_t> (length)), right (left.size());
    for (int i = 0; i < length; ++i)
    {
        const float l = pink.next(), r = pink.next();
        left[static_cast<size_t> (i)] = l;
        right[static_cast<size_t> (i)] = r;
        if (i >= tone.getBlockLength())
            continue;
        const double m = 0.5 * (static_cast<double> (l) + static_cast<double> (r));
        for (int b = 0; b < ToneAnalysis::numBands; ++b)
        {
            const double y = second[b].processSample (first[b].processSample (m));
            energy[b] += y * y;
        }
    }

    const int runs[] = { 1, 63, 64, 65, 1000, 7 };
    int blocks = 0;
    for (int start = 0, k = 0, n = 0; start < length; start += n, ++k)
    {
        n = std::min (runs[k % 6], length - start);
        blocks += tone.process (left.data() + start, right.data() + start, n) ? 1 : 0;
    }
    EXPECT_EQ (blocks, 1);

    for (int b = 0; b < ToneAnalysis::numBands; ++b)
        EXPECT_EQ (tone.getBandLevelDb (b), 10.0 * std::log10 (energy[b] + 1.0e-30) + 2.0 * std::log2 (tone.getCentreHz (b) / 1000.0)) << b;
}

TEST (ToneAnalysis, QuietOrSideOnlyBlocksDoNotCount)
{
    const double fs = 48000.0;
    ToneAnalysis tone;
    tone.prepare (fs);
    const int block = tone.getBlockLength();

    // Mean square 0.004²/2 = 8e−6, under the 1e−5 threshold.
    feed (tone, 3 * block, [&] (long i)
          { return sineAt (1000.0, 0.004, i, fs); });
    EXPECT_EQ (tone.getFigures().seconds, 0.0);

    // Loud, but left = −right: the mid signal is silent.
    for (int i = 0; i < 3 * block; ++i)
    {
        const float x = sineAt (1000.0, 0.5, i, fs);
        tone.processSample (x, -x);
    }
    EXPECT_EQ (tone.getFigures().seconds, 0.0);
    EXPECT_EQ (tone.getFigures().lowDb, 0.0f);
    EXPECT_EQ (tone.getFigures().peakDb, 0.0f);
    EXPECT_LT (tone.getBandLevelDb (15), -250.0) << "no energy entered the average";

    // Mean square 0.0045²/2 = 1.01e−5 is just above: each block counts.
    feed (tone, 2 * block - 1, [&] (long i)
          { return sineAt (1000.0, 0.0045, i, fs); });
    EXPECT_DOUBLE_EQ (tone.getFigures().seconds, block / fs) << "a part block does not count";
    feed (tone, 1, [&] (long i)
          { return sineAt (1000.0, 0.0045, i, fs); });
    EXPECT_DOUBLE_EQ (tone.getFigures().seconds, 2 * block / fs);
}

TEST (ToneAnalysis, FiguresFollowTheSpectrum)
{
    const double fs = 44100.0;

    // Equal sines at 100 Hz and 1 kHz: each group holds one sine's energy (and the
    // same share of leakage into its neighbours), spread over seven bands; the low
    // group sits 2·log2(0.1) = −6.6 dB under the reference by the tilt alone.
    {
        ToneAnalysis tone;
        tone.prepare (fs);
        feed (tone, samples (4.0, fs), [&] (long i)
              { return sineAt (99.21, 0.3, i, fs) + sineAt (1000.0, 0.3, i, fs); });
        const auto& f = tone.getFigures();
        EXPECT_NEAR (f.lowDb, -6.64f, 0.3f);
        EXPECT_LT (f.lowMidDb, -15.0f);
        EXPECT_LT (f.presDb, -15.0f);
        EXPECT_LT (f.airDb, -15.0f);
    }

    // Pink noise has equal energy per band, so the figures show the tilt: the low
    // group below the reference, presence and air above it, and no narrow peak.
    {
        ToneAnalysis tone;
        tone.prepare (fs);
        Pink pink (9u);
        feed (tone, samples (6.0, fs), [&] (long)
              { return pink.next(); });
        const auto& f = tone.getFigures();
        EXPECT_LT (f.lowDb, -3.0f);
        EXPECT_GT (f.presDb, 3.0f);
        EXPECT_GT (f.airDb, f.presDb);
        EXPECT_LT (std::abs (f.peakDb), 1.5f);
    }

    // A whistle at 3175 Hz on top of the noise is the peak.
    {
        ToneAnalysis tone;
        tone.prepare (fs);
        Pink pink (9u);
        feed (tone, samples (6.0, fs), [&] (long i)
              { return pink.next() + sineAt (3174.8, 0.05, i, fs); });
        const auto& f = tone.getFigures();
        EXPECT_FLOAT_EQ (f.peakHz, tone.getCentreHz (20));
        EXPECT_GT (f.peakDb, 6.0f);
    }
}

TEST (ToneAnalysis, AirNeedsItsTopBand)
{
    for (double fs : { 44100.0, 22050.0 })
    {
        ToneAnalysis tone;
        tone.prepare (fs);
        Pink pink (17u);
        feed (tone, samples (3.0, fs), [&] (long)
              { return pink.next(); });
        const auto& f = tone.getFigures();
        EXPECT_GT (f.seconds, 2.0);
        EXPECT_NE (f.presDb, 0.0f) << fs;
        // The peak search needs the band two above a candidate: at 22050 Hz the
        // 6.3 kHz candidate has no upper neighbour and is skipped.
        EXPECT_LT (std::abs (f.peakDb), 1.5f) << fs;
        if (fs == 44100.0)
        {
            EXPECT_GT (f.airDb, 3.0f);
        }
        else
        {
            EXPECT_EQ (f.airDb, 0.0f);
            EXPECT_LT (f.peakHz, 6000.0f);
        }
    }

    // With too few bands for any peak candidate, the peak reads −100 at 0 Hz.
    ToneAnalysis tone;
    tone.prepare (4000.0);
    Pink pink (17u);
    feed (tone, 4000, [&] (long)
          { return pink.next(); });
    EXPECT_GT (tone.getFigures().seconds, 0.0);
    EXPECT_EQ (tone.getFigures().peakDb, -100.0f);
    EXPECT_EQ (tone.getFigures().peakHz, 0.0f);
}

TEST (ToneAnalysis, AverageDecaysOnlyInRealtime)
{
    const double fs = 48000.0;

    for (bool realtime : { false, true })
    {
        ToneAnalysis tone;
        tone.prepare (fs);
        tone.setRealtime (realtime);
        const double blockSeconds = tone.getBlockLength() / fs;

        // Five blocks of 1 kHz, then five of 100 Hz, which the 1 kHz band hardly hears.
        feed (tone, 5 * tone.getBlockLength(), [&] (long i)
              { return sineAt (1000.0, 0.3, i, fs); });
        const double before = tone.getBandLevelDb (15);
        feed (tone, 5 * tone.getBlockLength(), [&] (long i)
              { return sineAt (100.0, 0.3, i, fs); });
        const double change = tone.getBandLevelDb (15) - before;

        // Realtime: five blocks of decay, 5 · 10·log10(exp(−0.4/30)) = −0.29 dB.
        const double expected = realtime ? 50.0 * std::log10 (tone.getDecay()) : 0.0;
        EXPECT_NEAR (change, expected, 0.01) << (realtime ? "realtime" : "offline");
        EXPECT_DOUBLE_EQ (tone.getFigures().seconds, 10 * blockSeconds);
    }
}

TEST (ToneAnalysis, ResetForgetsTheAverage)
{
    const double fs = 44100.0;
    ToneAnalysis tone;
    tone.prepare (fs);
    Pink pink (1u);
    feed (tone, samples (2.0, fs), [&] (long)
          { return pink.next(); });
    ASSERT_GT (tone.getFigures().seconds, 0.0);

    tone.reset();
    const auto& f = tone.getFigures();
    EXPECT_EQ (f.seconds, 0.0);
    EXPECT_EQ (f.lowDb, 0.0f);
    EXPECT_EQ (f.lowMidDb, 0.0f);
    EXPECT_EQ (f.presDb, 0.0f);
    EXPECT_EQ (f.airDb, 0.0f);
    EXPECT_EQ (f.peakDb, 0.0f);
    EXPECT_EQ (f.peakHz, 0.0f);
    EXPECT_LT (tone.getBandLevelDb (15), -250.0);

    // The part block before the reset is gone too: a full new block is needed.
    feed (tone, tone.getBlockLength() - 1, [&] (long)
          { return pink.next(); });
    EXPECT_EQ (tone.getFigures().seconds, 0.0);
}

TEST (ToneAnalysis, AResetDropsTheSamplesWaitingForTheBank)
{
    // Samples fed one at a time wait for the bank in runs; those of a run cut
    // short by a reset must not reach the bank afterwards.
    const double fs = 48000.0;
    ToneAnalysis interrupted, fresh;
    interrupted.prepare (fs);
    fresh.prepare (fs);
    interrupted.setRealtime (false);
    fresh.setRealtime (false);

    Pink before (3u);
    feed (interrupted, 100, [&] (long)
          { return before.next(); });
    interrupted.reset();

    Pink a (4u), b (4u);
    feed (interrupted, samples (1.0, fs), [&] (long)
          { return a.next(); });
    feed (fresh, samples (1.0, fs), [&] (long)
          { return b.next(); });

    ASSERT_GT (fresh.getFigures().seconds, 0.0);
    EXPECT_EQ (interrupted.getFigures().seconds, fresh.getFigures().seconds);
    for (int band = 0; band < ToneAnalysis::numBands; ++band)
        EXPECT_EQ (interrupted.getBandLevelDb (band), fresh.getBandLevelDb (band)) << band;
}

// Where the machine has AVX the bank runs four bands to a register, three groups
// at a time and then the rest, and with AVX-512 eight bands to a register, all
// at once; every band level must be exactly the two-lane loop's, at rates where
// the last group is shared with inactive bands and where it is not, and with
// seven (3 + 3 + 1), six (3 + 3) and five (3 + 2) groups of four, that is
// four, three and three groups of eight.
TEST (ToneAnalysis, TheWideBankGivesExactlyTheSameLevels)
{
    if (! kt07::cpu::avxAvailable())
        GTEST_SKIP() << "no AVX on this machine";

    struct Copy
    {
        bool wide, eightLanes;
        const char* name;
    };
    const Copy copies[] = { { false, false, "two lanes" }, { true, false, "four lanes" }, { true, true, "eight lanes" } };
    if (! kt07::cpu::avx512Available())
        std::cout << "no AVX-512 on this machine: the eight-lane copy runs as the four-lane one\n";

    for (const double fs : { 4000.0, 8000.0, 22050.0, 44100.0, 48000.0, 96000.0 })
    {
        std::vector<double> levels[3];
        for (int k = 0; k < 3; ++k)
        {
            kt07::cpu::setWide (copies[k].wide);
            kt07::cpu::setWidest (copies[k].eightLanes);
            ToneAnalysis t;
            t.prepare (fs);
            t.setRealtime (false);
            Pink l (9u), r (10u);
            std::vector<float> left (333), right (333);
            for (int done = 0; done < static_cast<int> (fs); done += 333)
            {
                for (size_t i = 0; i < left.size(); ++i)
                {
                    left[i] = l.next();
                    right[i] = r.next();
                }
                t.process (left.data(), right.data(), 333);
            }
            for (int band = 0; band < ToneAnalysis::numBands; ++band)
                levels[k].push_back (t.getBandLevelDb (band));
        }
        kt07::cpu::setWide (true);
        kt07::cpu::setWidest (true);
        EXPECT_EQ (levels[1], levels[0]) << copies[1].name << " at " << fs;
        EXPECT_EQ (levels[2], levels[0]) << copies[2].name << " at " << fs;
    }
}

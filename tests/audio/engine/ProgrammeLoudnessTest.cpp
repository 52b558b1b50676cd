#include "audio/engine/ProgrammeLoudness.h"
#include "audio/engine/KWeighting.h"

#include <gtest/gtest.h>

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <vector>

namespace
{
using kt07::ProgrammeLoudness;

constexpr double twoPi = 6.283185307179586476925286766559;
constexpr double rates[] = { 44100.0, 48000.0 };
constexpr double floorLufs = ProgrammeLoudness::floorLufs;

/** One vector per channel, one or two channels. */
using Programme = std::vector<std::vector<float>>;

struct Figures
{
    double integrated = floorLufs, range = 0.0, maxMomentary = floorLufs, maxShortTerm = floorLufs;
    std::vector<float> curve;
};

/** Uniform in [−1, 1), from the generator's bits alone, so the same on every
    standard library. */
double uniform (std::mt19937& g) { return static_cast<double> (g() >> 8) / 8388608.0 - 1.0; }

/** White noise through three one-pole low-passes: about −3 dB per octave
    from 40 Hz to 10 kHz. */
struct PinkFilter
{
    double b0 = 0.0, b1 = 0.0, b2 = 0.0;
    double process (double w) noexcept
    {
        b0 = 0.99765 * b0 + w * 0.0990460;
        b1 = 0.96300 * b1 + w * 0.2965164;
        b2 = 0.57000 * b2 + w * 1.0526913;
        return 0.2 * (b0 + b1 + b2 + w * 0.1848);
    }
};

Programme withChannels (int channels, std::vector<float> left, std::vector<float> right)
{
    if (channels == 1)
        return { std::move (left) };
    return { std::move (left), std::move (right) };
}

/** A 1 kHz sine in every channel, in steps of {seconds, dBFS} (amplitude
    10^(dBFS/20)); the phase runs on across the steps. */
struct Step
{
    double seconds, dbfs;
};

Programme toneSteps (double fs, int channels, std::vector<Step> steps)
{
    std::vector<float> x;
    for (const auto& s : steps)
    {
        const double a = std::pow (10.0, s.dbfs / 20.0);
        const auto n = static_cast<size_t> (std::lround (s.seconds * fs));
        for (size_t k = 0; k < n; ++k)
            x.push_back (static_cast<float> (a * std::sin (twoPi * 1000.0 * static_cast<double> (x.size()) / fs)));
    }
    return Programme (static_cast<size_t> (channels), x);
}

Programme sine (double fs, int channels) { return toneSteps (fs, channels, { { 10.0, -23.0 } }); }

Programme pink (double fs, int channels)
{
    std::mt19937 g (2024u);
    PinkFilter pl, pr;
    const auto n = static_cast<size_t> (12.0 * fs);
    std::vector<float> l (n), r (n);
    for (size_t i = 0; i < n; ++i)
    {
        const double common = uniform (g);
        l[i] = static_cast<float> (pl.process (0.7 * common + 0.3 * uniform (g)));
        r[i] = static_cast<float> (pr.process (0.7 * common + 0.3 * uniform (g)));
    }
    return withChannels (channels, std::move (l), std::move (r));
}

/** A song in sections: a quiet verse, a loud chorus, gaps of digital silence,
    a second verse and chorus and a long fade to silence. A kick, a bass line,
    a chord pad panned slowly and noise hats, 120 bpm. */
Programme song (double fs, int channels)
{
    struct Section
    {
        double seconds, fromDb, toDb; // the gain fades in dB from one to the other
    };
    const Section sections[] = { { 1.0, -200.0, -200.0 }, { 6.0, -30.0, -30.0 }, { 8.0, -14.0, -14.0 }, { 1.5, -200.0, -200.0 }, { 6.0, -27.0, -27.0 }, { 8.0, -11.0, -11.0 }, { 6.0, -11.0, -60.0 }, { 2.0, -200.0, -200.0 } };
    const double bassNotes[] = { 55.0, 73.42, 65.41, 49.0 };
    const double chord[] = { 220.0, 277.18, 329.63, 440.0 };

    std::mt19937 g (77u);
    PinkFilter hatL, hatR;
    std::vector<float> l, r;
    double i = 0.0;
    for (const auto& sec : sections)
    {
        const auto n = static_cast<size_t> (std::lround (sec.seconds * fs));
        for (size_t k = 0; k < n; ++k, i += 1.0)
        {
            const double t = i / fs;
            const double inBeat = std::fmod (t, 0.5);
            const int bar = static_cast<int> (t / 2.0) % 4;
            const double db = sec.fromDb + (sec.toDb - sec.fromDb) * static_cast<double> (k) / static_cast<double> (n);
            const double gain = db > -150.0 ? std::pow (10.0, db / 20.0) : 0.0;

            const double kick = std::exp (-inBeat * 18.0) * std::sin (twoPi * (50.0 + 90.0 * std::exp (-inBeat * 30.0)) * inBeat);
            const double bass = 0.5 * std::sin (twoPi * bassNotes[bar] * t) * (0.6 + 0.4 * std::exp (-inBeat * 4.0));
            double pad = 0.0;
            for (double f : chord)
                pad += 0.12 * std::sin (twoPi * f * t + f);
            const double hat = std::exp (-std::fmod (inBeat, 0.25) * 40.0);
            const double pan = 0.3 * std::sin (0.5 * t);

            l.push_back (static_cast<float> (gain * (0.8 * kick + bass + (1.0 + pan) * pad + 3.0 * hat * hatL.process (uniform (g)))));
            r.push_back (static_cast<float> (gain * (0.8 * kick + bass + (1.0 - pan) * pad + 3.0 * hat * hatR.process (uniform (g)))));
        }
    }
    return withChannels (channels, std::move (l), std::move (r));
}

/** Drum-like bursts: kicks and noise snares with random accents of up to
    12 dB, every third bar silent, so that the momentary loudness swings. */
Programme drums (double fs, int channels)
{
    std::mt19937 g (5u);
    const auto n = static_cast<size_t> (16.0 * fs);
    std::vector<float> l (n), r (n);
    const auto beat = static_cast<size_t> (0.45 * fs);
    double kickGain = 1.0, snareGain = 1.0;
    for (size_t i = 0; i < n; ++i)
    {
        const size_t beatIndex = i / beat;
        const double inBeat = static_cast<double> (i % beat) / fs;
        if (i % beat == 0)
        {
            kickGain = std::pow (10.0, -0.3 * (uniform (g) + 1.0));
            snareGain = std::pow (10.0, -0.3 * (uniform (g) + 1.0));
        }
        if ((beatIndex / 4) % 3 == 2)
            continue;

        const double kick = kickGain * std::exp (-inBeat * 12.0) * std::sin (twoPi * (45.0 + 120.0 * std::exp (-inBeat * 25.0)) * inBeat);
        const double snare = beatIndex % 2 == 1 ? snareGain * std::exp (-inBeat * 20.0) * uniform (g) : 0.0;
        l[i] = static_cast<float> (0.6 * kick + 0.5 * snare);
        r[i] = static_cast<float> (0.6 * kick + 0.3 * snare);
    }
    return withChannels (channels, std::move (l), std::move (r));
}

/** Our figures, the signal fed in calls of `piece` samples. */
Figures measure (const Programme& p, double fs, int piece = 4096, ProgrammeLoudness* reused = nullptr)
{
    ProgrammeLoudness fresh;
    auto& m = reused != nullptr ? *reused : fresh;
    if (reused == nullptr)
        m.prepare (fs);
    const int n = static_cast<int> (p[0].size());
    const int channels = static_cast<int> (p.size());
    for (int i = 0; i < n; i += piece)
    {
        const float* ptrs[2] = { p[0].data() + i, p[static_cast<size_t> (channels - 1)].data() + i };
        m.process (ptrs, channels, std::min (piece, n - i));
    }
    return { m.getIntegratedLufs(), m.getRangeLu(), m.getMaxMomentaryLufs(), m.getMaxShortTermLufs(), m.getShortTermCurve() };
}

/** Feeds the programme to a libebur128 state from sample `from` on, `hop`
    frames at a time, and calls afterHop (hops fed) after each full hop. */
template <typename AfterHop>
void feedInHops (ebur128_state* st, const Programme& p, size_t from, size_t hop, AfterHop&& afterHop)
{
    const size_t channels = p.size(), n = p[0].size();
    std::vector<float> interleaved (hop * channels);
    for (size_t start = from, hops = 1; start < n; start += hop, ++hops)
    {
        const size_t len = std::min (hop, n - start);
        for (size_t i = 0; i < len; ++i)
            for (size_t c = 0; c < channels; ++c)
                interleaved[i * channels + c] = p[c][start + i];
        ebur128_add_frames_float (st, interleaved.data(), len);
        if (len == hop)
            afterHop (hops);
    }
}

/** libebur128's figures. The signal goes in 100 ms at a time and the momentary
    and short-term loudness are read after each once their window is full: the
    maxima, and the short-term values at the points of our curve.

    libebur128 takes the short-term values of its loudness range once a second
    (3 s windows every 1 s). The reference range takes them every 100 ms, as
    ours does, from ten states, the k-th fed from k·100 ms on, whose values
    ebur128_loudness_range_multiple() pools. libebur128's own once-a-second
    figure is left in rangeEverySecond. */
Figures reference (const Programme& p, double fs, double* rangeEverySecond = nullptr)
{
    const auto channels = static_cast<unsigned> (p.size());
    const auto rate = static_cast<unsigned long> (fs);
    const auto hop = static_cast<size_t> (std::lround (0.1 * fs));
    Figures f;
    double maxM = -HUGE_VAL, maxS = -HUGE_VAL;

    ebur128_state* st = ebur128_init (channels, rate, EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_M | EBUR128_MODE_S);
    const auto readAfterHop = [&] (size_t hops)
    {
        double v = 0.0;
        if (hops >= 4 && ebur128_loudness_momentary (st, &v) == EBUR128_SUCCESS)
            maxM = std::max (maxM, v);
        if (hops >= 30 && ebur128_loudness_shortterm (st, &v) == EBUR128_SUCCESS)
        {
            maxS = std::max (maxS, v);
            f.curve.push_back (static_cast<float> (std::max (v, floorLufs)));
        }
    };
    feedInHops (st, p, 0, hop, readAfterHop);
    ebur128_loudness_global (st, &f.integrated);
    if (rangeEverySecond != nullptr)
        ebur128_loudness_range (st, rangeEverySecond);
    ebur128_destroy (&st);

    ebur128_state* offset[10] {};
    for (size_t k = 0; k < 10; ++k)
    {
        offset[k] = ebur128_init (channels, rate, EBUR128_MODE_LRA);
        feedInHops (offset[k], p, k * hop, hop, [] (size_t) {});
    }
    ebur128_loudness_range_multiple (offset, 10, &f.range);
    for (auto& s : offset)
        ebur128_destroy (&s);

    f.integrated = std::max (f.integrated, floorLufs);
    f.maxMomentary = std::max (maxM, floorLufs);
    f.maxShortTerm = std::max (maxS, floorLufs);
    return f;
}

void expectSameFigures (const Figures& a, const Figures& b, const char* what)
{
    EXPECT_EQ (a.integrated, b.integrated) << what;
    EXPECT_EQ (a.range, b.range) << what;
    EXPECT_EQ (a.maxMomentary, b.maxMomentary) << what;
    EXPECT_EQ (a.maxShortTerm, b.maxShortTerm) << what;
    EXPECT_EQ (a.curve, b.curve) << what;
}
} // namespace

// BS.1770 publishes the weighting as two sections at 48 kHz; the design
// rebuilds them from an analog prototype, so at 48 kHz it must land on them.
TEST (ProgrammeLoudness, StandardWeightingGivesThePublishedSectionsAt48kHz)
{
    const auto d = kt07::KWeighting::standard (48000.0);
    const double shelf[5] = { 1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241, 0.73248077421585 };
    const double highPass[5] = { 1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621 };
    const auto expectSection = [] (const kt07::dsp::BiquadCoeffs<float>& c, const double (&k)[5])
    {
        EXPECT_FLOAT_EQ (c.b0, static_cast<float> (k[0]));
        EXPECT_FLOAT_EQ (c.b1, static_cast<float> (k[1]));
        EXPECT_FLOAT_EQ (c.b2, static_cast<float> (k[2]));
        EXPECT_FLOAT_EQ (c.a1, static_cast<float> (k[3]));
        EXPECT_FLOAT_EQ (c.a2, static_cast<float> (k[4]));
    };
    expectSection (d.shelf, shelf);
    expectSection (d.highPass, highPass);
}

// Every figure against libebur128 on tones, noise, a song with gaps and fades,
// and drums, mono and stereo, at both rates; the curve point by point where
// the reference is above the absolute gate. With the short-term values taken
// at the same points on both sides, the range too is held to 0.1 LU: moving
// either percentile by 5 points shifts it by 0.2 to 0.7 LU on these signals.
TEST (ProgrammeLoudness, FiguresAgreeWithReferenceMeter)
{
    struct Case
    {
        const char* name;
        Programme (*make) (double fs, int channels);
        int channels;
    };
    const Case cases[] = {
        { "1 kHz sine -23 dBFS, stereo", sine, 2 },
        { "1 kHz sine -23 dBFS, mono", sine, 1 },
        { "pink-ish noise, stereo", pink, 2 },
        { "song with gaps and fade, stereo", song, 2 },
        { "drum bursts, stereo", drums, 2 },
        { "drum bursts, mono", drums, 1 },
    };

    std::printf ("  ours / libebur128 %15s %6s  %-17s %-25s %-17s %-17s\n", "", "rate", "integrated", "range (once a second)", "max momentary", "max short-term");
    for (double fs : rates)
    {
        for (const auto& c : cases)
        {
            const auto p = c.make (fs, c.channels);
            const auto ours = measure (p, fs);
            double rangeEverySecond = 0.0;
            const auto ref = reference (p, fs, &rangeEverySecond);
            std::printf ("  %-33s %6.0f  %7.3f / %7.3f %7.3f / %7.3f (%6.3f) %7.3f / %7.3f %7.3f / %7.3f\n", c.name, fs, ours.integrated, ref.integrated, ours.range, ref.range, rangeEverySecond, ours.maxMomentary, ref.maxMomentary, ours.maxShortTerm, ref.maxShortTerm);

            EXPECT_NEAR (ours.integrated, ref.integrated, 0.1) << c.name << " at " << fs;
            EXPECT_NEAR (ours.range, ref.range, 0.1) << c.name << " at " << fs;
            EXPECT_NEAR (ours.maxMomentary, ref.maxMomentary, 0.1) << c.name << " at " << fs;
            EXPECT_NEAR (ours.maxShortTerm, ref.maxShortTerm, 0.1) << c.name << " at " << fs;

            ASSERT_EQ (ours.curve.size(), ref.curve.size()) << c.name << " at " << fs;
            for (size_t k = 0; k < ref.curve.size(); ++k)
            {
                if (ref.curve[k] > -70.0f)
                {
                    ASSERT_NEAR (ours.curve[k], ref.curve[k], 0.1) << c.name << " at " << fs << ", point " << k;
                }
            }
        }
    }
}

// EBU Tech 3341's and 3342's stereo 1 kHz sequences at 48 kHz, whose figures
// the standards state: the gates of the integrated loudness, the range's gate
// and percentiles, and a short-term loudness that stays put while the level
// alternates with the window's period.
TEST (ProgrammeLoudness, ToneSequencesReadTheFiguresTheStandardsGive)
{
    struct Case
    {
        const char* name;
        int channels;
        std::vector<Step> steps;
        double integrated, range; // NAN where the standard names no figure
    };
    std::vector<Step> alternating;
    for (int k = 0; k < 20; ++k)
    {
        alternating.push_back ({ 1.34, -20.0 });
        alternating.push_back ({ 1.66, -30.0 });
    }
    const Case cases[] = {
        { "-23 dBFS", 2, { { 20.0, -23.0 } }, -23.0, NAN },
        { "-23 dBFS, mono", 1, { { 20.0, -23.0 } }, -26.0, NAN },
        { "-33 dBFS", 2, { { 20.0, -33.0 } }, -33.0, NAN },
        { "-36, -23, -36 (relative gate)", 2, { { 10.0, -36.0 }, { 60.0, -23.0 }, { 10.0, -36.0 } }, -23.0, NAN },
        { "-72, -36, -23, -36, -72 (both gates)", 2, { { 10.0, -72.0 }, { 10.0, -36.0 }, { 60.0, -23.0 }, { 10.0, -36.0 }, { 10.0, -72.0 } }, -23.0, NAN },
        { "-26, -20, -26", 2, { { 20.0, -26.0 }, { 20.1, -20.0 }, { 20.0, -26.0 } }, -23.0, NAN },
        { "-20, -30", 2, { { 20.0, -20.0 }, { 20.0, -30.0 } }, NAN, 10.0 },
        { "-20, -15", 2, { { 20.0, -20.0 }, { 20.0, -15.0 } }, NAN, 5.0 },
        { "-40, -20", 2, { { 20.0, -40.0 }, { 20.0, -20.0 } }, NAN, 20.0 },
        { "-50, -35, -20, -35, -50", 2, { { 20.0, -50.0 }, { 20.0, -35.0 }, { 20.0, -20.0 }, { 20.0, -35.0 }, { 20.0, -50.0 } }, NAN, 15.0 },
    };

    const double fs = 48000.0;
    for (const auto& c : cases)
    {
        const auto f = measure (toneSteps (fs, c.channels, c.steps), fs);
        if (! std::isnan (c.integrated))
        {
            EXPECT_NEAR (f.integrated, c.integrated, 0.1) << c.name;
        }
        if (! std::isnan (c.range))
        {
            EXPECT_NEAR (f.range, c.range, 1.0) << c.name;
        }
    }

    // 1.34 s at −20 and 1.66 s at −30 dBFS: every 3 s window holds one period,
    // (1.34·10^−2 + 1.66·10^−3) / 3 of energy, −23.0 LUFS.
    const auto steady = measure (toneSteps (fs, 2, alternating), fs);
    ASSERT_EQ (steady.curve.size(), 571u);
    for (size_t k = 0; k < steady.curve.size(); ++k)
        ASSERT_NEAR (steady.curve[k], -23.0, 0.1) << "point " << k;
    EXPECT_NEAR (steady.maxShortTerm, -23.0, 0.1);
}

// The same audio in calls of 1, 37 and 4096 samples, or measured again after
// a reset, gives the very same figures and curve.
TEST (ProgrammeLoudness, CallSizesAndResetChangeNothing)
{
    for (double fs : rates)
    {
        for (int channels : { 1, 2 })
        {
            auto p = drums (fs, channels);
            for (auto& x : p)
                x.resize (static_cast<size_t> (9.05 * fs));

            const auto whole = measure (p, fs, 4096);
            ASSERT_GT (whole.integrated, -70.0);
            ASSERT_EQ (whole.curve.size(), 61u);
            expectSameFigures (measure (p, fs, 1), whole, "1-sample calls");
            expectSameFigures (measure (p, fs, 37), whole, "37-sample calls");

            ProgrammeLoudness m;
            m.prepare (fs);
            measure (pink (fs, channels), fs, 4096, &m);
            m.reset();
            expectSameFigures (measure (p, fs, 4096, &m), whole, "after a reset");
        }
    }
}

// Digital silence passes no gate; a programme shorter than 3 s has no
// short-term loudness, one shorter than 400 ms no momentary loudness either.
TEST (ProgrammeLoudness, SilenceAndShortProgrammes)
{
    for (double fs : rates)
    {
        const auto silent = measure (Programme (2, std::vector<float> (static_cast<size_t> (10.0 * fs), 0.0f)), fs, 1000);
        EXPECT_EQ (silent.integrated, floorLufs);
        EXPECT_EQ (silent.range, 0.0);
        EXPECT_EQ (silent.maxMomentary, floorLufs);
        EXPECT_EQ (silent.maxShortTerm, floorLufs);
        EXPECT_EQ (silent.curve, std::vector<float> (71, static_cast<float> (floorLufs)));

        const auto shortTone = toneSteps (fs, 2, { { 2.9, -23.0 } });
        const auto two = measure (shortTone, fs);
        const auto ref = reference (shortTone, fs);
        EXPECT_NEAR (two.integrated, ref.integrated, 0.1);
        EXPECT_NEAR (two.maxMomentary, ref.maxMomentary, 0.1);
        EXPECT_EQ (two.maxShortTerm, floorLufs);
        EXPECT_EQ (two.range, 0.0);
        EXPECT_TRUE (two.curve.empty());

        const auto blip = measure (toneSteps (fs, 2, { { 0.39, -10.0 } }), fs);
        EXPECT_EQ (blip.integrated, floorLufs);
        EXPECT_EQ (blip.maxMomentary, floorLufs);
        EXPECT_TRUE (blip.curve.empty());
    }
}

// One point once 3 s are in, then one for every further 100 ms, however the
// calls fall.
TEST (ProgrammeLoudness, CurveHasTenPointsASecondAfterTheFirstThree)
{
    for (double fs : rates)
    {
        for (int ms : { 0, 2999, 3000, 3099, 3100, 3150, 10000, 61234 })
        {
            const auto samples = static_cast<size_t> (static_cast<double> (ms) * fs / 1000.0);
            const Programme p (1, std::vector<float> (samples, 0.25f));
            const size_t expected = ms < 3000 ? 0u : 1u + static_cast<size_t> ((ms - 3000) / 100);
            EXPECT_EQ (measure (p, fs, 333).curve.size(), expected) << ms << " ms at " << fs;
        }
    }
}

// A non-finite sample (a damaged float file) costs only the 100 ms it falls
// in: the meter goes on measuring the rest of the programme.
TEST (ProgrammeLoudness, ANonFiniteSampleLosesOnlyItsHop)
{
    for (double fs : rates)
    {
        const auto clean = toneSteps (fs, 2, { { 12.0, -20.0 } });
        auto damaged = clean;
        const auto at = static_cast<size_t> (4.05 * fs);
        damaged[0][at] = std::numeric_limits<float>::quiet_NaN();
        damaged[1][at + 10] = std::numeric_limits<float>::infinity();

        const auto whole = measure (clean, fs);
        const auto hurt = measure (damaged, fs);
        EXPECT_NEAR (hurt.integrated, whole.integrated, 0.1) << fs;
        EXPECT_NEAR (hurt.maxShortTerm, whole.maxShortTerm, 0.01) << fs;
        ASSERT_EQ (hurt.curve.size(), whole.curve.size());
        EXPECT_NEAR (hurt.curve.back(), whole.curve.back(), 0.01) << "measured again to the end";
        for (float v : hurt.curve)
            EXPECT_TRUE (std::isfinite (v));
    }
}

#include "audio/engine/TruePeakMeter.h"
#include "audio/engine/ReferenceInterpolator.h"
#include "audio/engine/TruePeakInterpolator.h"
#include "platform/CpuFeatures.h"

#include "support/IndependentMeter.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace
{
using kalvo::test::MixStyle;
using kalvo::test::Noise;
using kt07::TruePeakMeter;

constexpr double pi = 3.1415926535897932384626433832795;
constexpr double twoPi = 2.0 * pi;

struct Stereo
{
    std::vector<float> left, right;
};

Stereo both (std::vector<float> x) { return { x, x }; }

/** Raised-cosine fades of 2000 samples at both ends, so that no meter sees the
    ringing of an abrupt start or stop. */
std::vector<float> faded (std::vector<double> y)
{
    const size_t fade = std::min<size_t> (2000, y.size() / 2);
    for (size_t i = 0; i < fade; ++i)
    {
        const double g = 0.5 - 0.5 * std::cos (pi * static_cast<double> (i) / static_cast<double> (fade));
        y[i] *= g;
        y[y.size() - 1 - i] *= g;
    }
    return { y.begin(), y.end() };
}

/** A sine at fs/divisor from the given phase, with the given amplitude: its true peak. */
std::vector<float> sine (double fs, double divisor, double phaseDegrees, double amplitudeDb)
{
    std::vector<double> y (static_cast<size_t> (fs));
    const double a = std::pow (10.0, amplitudeDb / 20.0);
    for (size_t i = 0; i < y.size(); ++i)
        y[i] = a * std::sin (twoPi * static_cast<double> (i) / divisor + phaseDegrees * pi / 180.0);
    return faded (y);
}

/** Scales a signal so that its largest sample is at peakDb. */
std::vector<float> normalised (std::vector<double> y, double peakDb)
{
    double largest = 1.0e-12;
    for (double v : y)
        largest = std::max (largest, std::abs (v));
    for (double& v : y)
        v *= std::pow (10.0, peakDb / 20.0) / largest;
    return { y.begin(), y.end() };
}

std::vector<float> whiteNoise (double fs, uint32_t seed, double drive)
{
    Noise noise (seed);
    std::vector<double> y (static_cast<size_t> (fs));
    for (double& v : y)
        v = drive > 0.0 ? std::tanh (drive * noise.next()) : noise.next();
    return normalised (y, -3.0);
}

/** A square-ish tone (a sine through tanh) just under fs/divisor, over a low sine. */
std::vector<float> squareish (double fs, double divisor)
{
    std::vector<double> y (static_cast<size_t> (fs));
    for (size_t i = 0; i < y.size(); ++i)
    {
        const double t = static_cast<double> (i) / fs;
        y[i] = std::tanh (4.0 * std::sin (twoPi * fs / divisor * 0.995 * t)) + 0.5 * std::sin (twoPi * 110.0 * t);
    }
    return normalised (y, -3.0);
}

/** Plucked harmonic notes; when bright, with noise hats and three-sample clicks. */
std::vector<float> plucks (double fs, uint32_t seed, bool bright)
{
    std::vector<double> y (static_cast<size_t> (fs));
    Noise noise (seed);
    const double notes[] = { 196.0, 246.94, 293.66, 392.0, 587.33, 783.99 };
    const double step = 0.125 * fs;
    for (size_t i = 0; i < y.size(); ++i)
    {
        const double t = static_cast<double> (i) / fs;
        const double inStep = std::fmod (static_cast<double> (i), step) / fs;
        const int stepIndex = static_cast<int> (static_cast<double> (i) / step);
        const double f = notes[(stepIndex * 5) % 6];
        double pluck = 0.0;
        for (int h = 1; h <= 12; ++h)
            pluck += std::sin (twoPi * f * h * t) / (h * (1.0 + inStep * 8.0 * h));
        pluck *= std::exp (-inStep * 6.0) * std::min (1.0, inStep / 0.003);
        const double hat = (stepIndex % 2 == 1 ? 0.6 : 0.2) * std::exp (-inStep * 60.0) * noise.next();
        const double click = (stepIndex % 8 == 4 && inStep * fs < 3.0) ? 0.9 : 0.0;
        y[i] = 0.4 * pluck + (bright ? hat + click : 0.0);
    }
    return normalised (y, -1.0);
}

double meterDb (const Stereo& s, double fs)
{
    TruePeakMeter meter;
    meter.prepare (fs);
    meter.process (s.left.data(), s.right.data(), static_cast<int> (s.left.size()));
    return meter.getPeakDb();
}
} // namespace

// The true peak of the EBU Tech 3341 kind of test signal (sines at a quarter,
// a sixth and an eighth of the rate whose peaks fall between the samples), of
// noise and of music-like signals, against libebur128's meter: within 0.1 dB,
// and never more than 0.05 dB under it. The sines are also held to the
// tolerance those tests allow around their known true peak (+0.2 / −0.4 dB).
TEST (TruePeakMeter, AgreesWithAnIndependentMeter)
{
    struct Case
    {
        std::string name;
        std::function<Stereo (double)> make;
        double knownDb; // the true peak when known, else a value above +100
    };
    const auto sineCase = [] (const char* name, double divisor, double phase, double db)
    { return Case { name, [=] (double fs)
                    { return both (sine (fs, divisor, phase, db)); },
                    db }; };
    const auto mix = [] (MixStyle style, float peak)
    {
        return [=] (double fs)
        {
            Stereo s;
            kalvo::test::syntheticMix (s.left, s.right, style, fs, 1.0, peak);
            return s;
        };
    };
    const std::vector<Case> cases = {
        sineCase ("fs/4 at 0 deg, -6 dBTP", 4.0, 0.0, -6.0),
        sineCase ("fs/4 at 45 deg, -6 dBTP", 4.0, 45.0, -6.0),
        sineCase ("fs/6 at 60 deg, -6 dBTP", 6.0, 60.0, -6.0),
        sineCase ("fs/8 at 67.5 deg, -6 dBTP", 8.0, 67.5, -6.0),
        sineCase ("fs/4 at 45 deg, +3 dBTP", 4.0, 45.0, 3.0),
        sineCase ("fs/6 at 60 deg, 0 dBTP", 6.0, 60.0, 0.0),
        sineCase ("about 1 kHz, 0 dBTP", 48.0, 10.0, 0.0),
        { "white noise", [] (double fs)
          { return both (whiteNoise (fs, 5u, 0.0)); },
          1000.0 },
        { "white noise clipped", [] (double fs)
          { return Stereo { whiteNoise (fs, 9u, 3.0), whiteNoise (fs, 10u, 3.0) }; },
          1000.0 },
        { "pink noise", [] (double fs)
          { return both (kalvo::test::pinkNoise (static_cast<int> (fs), 3u, 0.2f)); },
          1000.0 },
        { "square-ish under fs/4", [] (double fs)
          { return both (squareish (fs, 4.0)); },
          1000.0 },
        { "square-ish under fs/3", [] (double fs)
          { return both (squareish (fs, 3.0)); },
          1000.0 },
        { "plucks", [] (double fs)
          { return both (plucks (fs, 5u, false)); },
          1000.0 },
        { "plucks, noise hats and clicks", [] (double fs)
          { return both (plucks (fs, 5u, true)); },
          1000.0 },
        { "kick, bass, chords and hats", [] (double fs)
          { Stereo s; kalvo::test::musicLike (s.left, s.right, fs, 1.0, 0.9f); return s; },
          1000.0 },
        { "dense mix", mix (MixStyle::dense, 0.9f), 1000.0 },
        { "bright mix", mix (MixStyle::bright, 0.9f), 1000.0 },
        { "bass-heavy mix", mix (MixStyle::bassHeavy, 0.9f), 1000.0 },
    };

    for (const double fs : { 44100.0, 48000.0, 96000.0 })
    {
        for (const auto& c : cases)
        {
            const Stereo s = c.make (fs);
            const double independent = kalvo::test::independentTruePeakDb (s.left, s.right, fs);
            const double ours = meterDb (s, fs);
            std::printf ("  %6.0f Hz  %-32s  libebur128 %+7.3f  meter %+7.3f  difference %+.4f dB\n", fs, c.name.c_str(), independent, ours, ours - independent);

            EXPECT_NEAR (ours, independent, 0.1) << c.name << " at " << fs;
            EXPECT_GE (ours, independent - 0.05) << c.name << " at " << fs;
            if (c.knownDb < 100.0)
            {
                EXPECT_LE (ours, c.knownDb + 0.2) << c.name << " at " << fs;
                EXPECT_GE (ours, c.knownDb - 0.4) << c.name << " at " << fs;
            }
        }
    }
}

TEST (TruePeakMeter, SimpleSignals)
{
    struct Case
    {
        const char* name;
        std::vector<float> left, right;
        double expectedDb, tolerance;
    };
    const std::vector<float> zeros (8000, 0.0f);
    auto impulse = [&] (float v)
    { auto x = zeros; x[4000] = v; return x; };
    // A sine at fs/4 whose samples are all ±a (phase 45°), faded in and out: its
    // peaks lie halfway between the samples, at a·√2, where both the 4× and the
    // 2× interpolator have a point (less the 4× filter's 0.03 dB droop there).
    std::vector<double> quarterTone (8000);
    for (size_t i = 0; i < quarterTone.size(); ++i)
        quarterTone[i] = (i / 2) % 2 == 0 ? 0.4 : -0.4;
    const auto quarter = faded (quarterTone);
    const double quarterDb = 20.0 * std::log10 (0.4 * std::sqrt (2.0));

    const Case cases[] = {
        { "silence", zeros, zeros, -120.0, 0.0 },
        { "below 1e-6", std::vector<float> (8000, 5.0e-7f), zeros, -120.0, 0.0 },
        { "unit impulse: the sample, its ringing stays under it", impulse (1.0f), zeros, 0.0, 1.0e-6 },
        { "negative impulse on the right", zeros, impulse (-0.8f), 20.0 * std::log10 (0.8), 1.0e-5 },
        { "fs/4 at 45 degrees", quarter, zeros, quarterDb, 0.04 },
        { "the louder channel counts", impulse (0.1f), quarter, quarterDb, 0.04 },
    };

    for (const double fs : { 48000.0, 96000.0 })
    {
        for (const auto& c : cases)
        {
            TruePeakMeter meter;
            meter.prepare (fs);
            meter.process (c.left.data(), c.right.data(), static_cast<int> (c.left.size()));
            EXPECT_NEAR (meter.getPeakDb(), c.expectedDb, c.tolerance) << c.name << " at " << fs;
        }
    }
}

TEST (TruePeakMeter, HistoryCarriesAcrossCallsAndResetClearsIt)
{
    for (const double fs : { 44100.0, 96000.0 })
    {
        const auto x = plucks (fs, 11u, true);
        const int n = static_cast<int> (x.size());

        TruePeakMeter whole, pieces;
        whole.prepare (fs);
        pieces.prepare (fs);
        whole.process (x.data(), x.data(), n);

        Noise sizes (3u);
        for (int i = 0; i < n;)
        {
            const int piece = std::min (n - i, 1 + static_cast<int> ((sizes.next() + 1.0f) * 150.0f));
            pieces.process (x.data() + i, x.data() + i, piece);
            i += piece;
        }
        EXPECT_EQ (whole.getPeakDb(), pieces.getPeakDb()) << fs;

        // The peak only grows; a reset forgets it and the history.
        const std::vector<float> quiet (100, 0.01f);
        whole.process (quiet.data(), quiet.data(), 100);
        EXPECT_EQ (whole.getPeakDb(), pieces.getPeakDb()) << fs;

        whole.reset();
        EXPECT_EQ (whole.getPeakDb(), -120.0f);
        EXPECT_EQ (whole.getPeak(), 0.0f);
        std::vector<float> slow (4000);
        for (size_t i = 0; i < slow.size(); ++i)
            slow[i] = static_cast<float> (0.01 * std::sin (twoPi * 100.0 * static_cast<double> (i) / fs));
        whole.process (slow.data(), slow.data(), 4000);
        EXPECT_NEAR (whole.getPeakDb(), -40.0f, 0.01f) << fs; // within the filter's passband ripple
    }
}

// After reset(n) the first n samples still shape the reconstruction but are not
// measured: a loud head that fades into a quiet tone reads as the quiet tone.
TEST (TruePeakMeter, UnmeasuredSamplesAfterAReset)
{
    const double fs = 48000.0;
    const int head = 2400;
    std::vector<float> x (12000);
    for (size_t i = 0; i < x.size(); ++i)
    {
        const double k = static_cast<double> (i);
        const double fade = k < head - 600 ? 1.0 : (k < head ? 0.5 + 0.5 * std::cos (pi * (k - (head - 600)) / 600.0) : 0.0);
        const double level = 0.1 + 0.8 * fade;
        x[i] = static_cast<float> (level * std::sin (twoPi * 1000.0 * k / fs));
    }

    TruePeakMeter meter;
    meter.prepare (fs);
    meter.reset (head);
    meter.process (x.data(), x.data(), head - 1);
    EXPECT_EQ (meter.getPeakDb(), -120.0f) << "nothing measured yet";
    meter.process (x.data() + head - 1, x.data() + head - 1, static_cast<int> (x.size()) - head + 1);
    EXPECT_NEAR (meter.getPeakDb(), -20.0f, 0.01f);

    meter.reset();
    meter.process (x.data(), x.data(), static_cast<int> (x.size()));
    EXPECT_NEAR (meter.getPeakDb(), 20.0f * std::log10 (0.9f), 0.01f) << "a plain reset measures from the first sample";
}

// Where the machine has AVX the interpolators' tap loops run eight lanes wide,
// and where it has AVX-512 sixteen lanes wide with a whole chunk's sums in
// registers; every reading must be exactly the four-lane loop's, in runs of any
// length (a part of a chunk included).
TEST (TruePeakMeter, TheWideLoopsReadExactlyTheSame)
{
    if (! kt07::cpu::avxAvailable())
        GTEST_SKIP() << "no AVX on this machine";

    std::vector<float> x (5000);
    kalvo::test::Noise noise (77u);
    for (float& v : x)
        v = 1.3f * noise.next();

    struct Path
    {
        const char* name;
        bool wide, widest;
    };
    const Path paths[] = { { "four lanes", false, false }, { "eight lanes", true, false }, { "sixteen lanes", true, true } };

    const auto run = [&x] (const Path& path, auto&& prepareAndProcess)
    {
        kt07::cpu::setWide (path.wide);
        kt07::cpu::setWidest (path.widest);
        std::vector<float> peaks (x.size());
        prepareAndProcess (peaks);
        kt07::cpu::setWide (true);
        kt07::cpu::setWidest (true);
        return peaks;
    };
    const auto blocks = [&x] (auto& stage, std::vector<float>& peaks)
    {
        for (size_t done = 0, n = 1; done < x.size(); done += n, n = n * 3 % 257 + 1)
        {
            n = std::min (n, x.size() - done);
            stage.process (x.data() + done, peaks.data() + done, static_cast<int> (n));
        }
    };

    for (const auto& path : { paths[1], paths[2] })
    {
        for (const double fs : { 44100.0, 96000.0 })
        {
            const auto interpolated = [&] (std::vector<float>& peaks)
            {
                kt07::TruePeakInterpolator t;
                t.prepare (fs);
                blocks (t, peaks);
            };
            EXPECT_EQ (run (paths[0], interpolated), run (path, interpolated)) << path.name << ", " << fs;
        }

        const auto reference = [&] (std::vector<float>& peaks)
        {
            kt07::ReferenceInterpolator r;
            blocks (r, peaks);
        };
        EXPECT_EQ (run (paths[0], reference), run (path, reference)) << path.name;
    }

    // The meter's highest value after every block, the unmeasured start included,
    // with NaNs in one channel: a sample whose left value is a NaN is not taken,
    // nor its right value (std::max keeps the NaN it was handed first). A spike
    // beside such a NaN is then read only between the samples, lower.
    std::vector<float> left (x.size()), right (x.size());
    for (size_t i = 0; i < x.size(); ++i)
    {
        left[i] = 0.1f * x[i];
        right[i] = 0.1f * x[(i * 7) % x.size()];
    }
    for (size_t i = 100; i < x.size(); i += 613)
        left[i] = std::numeric_limits<float>::quiet_NaN();
    right[1326] = 1.9f;
    left[1326] = std::numeric_limits<float>::quiet_NaN();
    const auto meterReadings = [&] (std::vector<float>& readings)
    {
        kt07::TruePeakMeter meter;
        meter.prepare (44100.0);
        meter.reset (37);
        for (size_t done = 0, n = 1, k = 0; done < x.size(); done += n, n = n * 3 % 257 + 1, ++k)
        {
            n = std::min (n, x.size() - done);
            meter.process (left.data() + done, right.data() + done, static_cast<int> (n));
            readings[k] = meter.getPeak();
        }
    };
    const auto plainMeter = run (paths[0], meterReadings);
    EXPECT_LT (*std::max_element (plainMeter.begin(), plainMeter.end()), 1.9f);
    for (const auto& path : { paths[1], paths[2] })
        EXPECT_EQ (plainMeter, run (path, meterReadings)) << path.name;
}

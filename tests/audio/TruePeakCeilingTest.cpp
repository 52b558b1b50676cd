// The output's true peak against the ceiling, and the report's true-peak
// figures against an independent meter, on loud synthetic mixes bounced
// through the whole callback.

#include "support/IndependentMeter.h"
#include "support/ProcessorHelpers.h"
#include "support/Signals.h"

#include "audio/engine/Ceiling.h"
#include "audio/engine/Engine.h"
#include "audio/engine/TruePeakLimiter.h"
#include "streaming/OpusRoundTrip.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

using kalvo::test::MixStyle;
using kalvo::test::setParam;

namespace
{
constexpr int block = 512;

struct Settings
{
    double fs;
    float finish, balance;
    bool mastering;
};

juce::AudioBuffer<float> stereo (const std::vector<float>& l, const std::vector<float>& r)
{
    juce::AudioBuffer<float> b (2, static_cast<int> (l.size()));
    b.copyFrom (0, 0, l.data(), b.getNumSamples());
    b.copyFrom (1, 0, r.data(), b.getNumSamples());
    return b;
}

double truePeakDb (const juce::AudioBuffer<float>& b, double fs, int from = 0)
{
    return kalvo::test::independentTruePeakDb (b.getReadPointer (0, from), b.getReadPointer (1, from), static_cast<size_t> (b.getNumSamples() - from), fs);
}

/** Runs the signal through a freshly prepared processor in blocks; in place. */
void play (KT07AudioProcessor& p, juce::AudioBuffer<float>& buffer, const Settings& s, bool bounce)
{
    p.setRateAndBufferSizeDetails (s.fs, block);
    p.prepareToPlay (s.fs, block);
    setParam (p, "bounceFor", s.mastering ? 1.0f : 0.0f);
    setParam (p, "finish", s.finish);
    setParam (p, "balance", s.balance);
    p.setNonRealtime (bounce);
    juce::MidiBuffer midi;
    for (int i = 0; i < buffer.getNumSamples(); i += block)
    {
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, i, std::min (block, buffer.getNumSamples() - i));
        p.processBlock (view, midi);
    }
}

/** The output as it was before the true-peak limiter: the engine, the
    oversampled soft clip and the base-rate one, in the callback's sub-blocks. */
juce::AudioBuffer<float> clippersOnly (const juce::AudioBuffer<float>& in, const Settings& s)
{
    kt07::Engine e;
    e.finish = s.finish;
    e.balance = s.balance;
    e.mastering = s.mastering;
    e.prepare (s.fs, block);

    using Oversampler = juce::dsp::Oversampling<float>;
    Oversampler os (2);
    os.clearOversamplingStages();
    os.addOversamplingStage (Oversampler::filterHalfBandPolyphaseIIR, 0.05f, -90.0f, 0.06f, -75.0f);
    if (s.fs <= 60000.0)
        os.addOversamplingStage (Oversampler::filterHalfBandPolyphaseIIR, 0.1f, -80.0f, 0.12f, -65.0f);
    os.setUsingIntegerLatency (true);
    os.initProcessing (static_cast<size_t> (block));
    os.reset();
    const auto ceiling = kt07::ceilingFor (s.mastering);
    const auto over = kt07::SoftClip::oversampled (ceiling);
    const auto base = kt07::SoftClip::baseRate (ceiling);

    juce::AudioBuffer<float> out (in);
    for (int i = 0; i < out.getNumSamples(); i += block)
    {
        const int len = std::min (block, out.getNumSamples() - i);
        float* const channels[] = { out.getWritePointer (0) + i, out.getWritePointer (1) + i };
        e.process (channels[0], channels[1], len);
        juce::dsp::AudioBlock<float> b (channels, 2, static_cast<size_t> (len));
        auto up = os.processSamplesUp (b);
        for (size_t ch = 0; ch < 2; ++ch)
            over.process (up.getChannelPointer (ch), static_cast<int> (up.getNumSamples()));
        os.processSamplesDown (b);
        base.process (channels[0], len);
        base.process (channels[1], len);
    }
    return out;
}

const char* styleName (MixStyle s)
{
    return s == MixStyle::dense ? "dense" : (s == MixStyle::bright ? "bright" : "bass-heavy");
}
} // namespace

// Loud dense, bright and bass-heavy mixes at every rate, level, finish,
// balance and destination (a rotation through the axes that meets every pair
// of them, not their whole product), bounced: the output's true peak by
// libebur128, and by the sharper reference filter of ITU-R BS.1770 at 4× at
// every rate, holds −1.0 dBTP for Streaming and −0.4 dBTP for Mastering, and the
// report's true peak agrees with libebur128 on the same output. For one case
// of each rate and mix (the round trip is the slow part) the report's
// after-streaming peak agrees with libebur128 on the same round trip of it.
TEST (TruePeakCeiling, TheOutputHoldsTheCeilingAndTheReportReadsItTruly)
{
    const float levelsDb[] = { -6.0f, 0.0f, 6.0f, 12.0f };
    const float finishes[] = { 0.0f, 5.0f, 10.0f };
    const float balances[] = { -5.0f, 0.0f, 5.0f };
    const MixStyle styles[] = { MixStyle::dense, MixStyle::bright, MixStyle::bassHeavy };
    const double rates[] = { 44100.0, 48000.0, 96000.0 };

    for (int r = 0; r < 3; ++r)
    {
        for (int m = 0; m < 3; ++m)
        {
            for (int k = 0; k < 3; ++k)
            {
                const Settings s { rates[r], finishes[k], balances[(k + m) % 3], (k + r) % 2 == 1 };
                const float levelDb = levelsDb[(k + r + m) % 4];
                const double limitDb = s.mastering ? -0.4 : -1.0;

                std::vector<float> left, right;
                kalvo::test::syntheticMix (left, right, styles[m], s.fs, 1.0, std::pow (10.0f, levelDb / 20.0f), 11u + static_cast<uint32_t> (k));
                auto out = stereo (left, right);
                KT07AudioProcessor p;
                play (p, out, s, true);

                const double outDb = truePeakDb (out, s.fs);
                const double referenceDb = kalvo::test::referenceTruePeakDb (out.getReadPointer (0), out.getReadPointer (1), static_cast<size_t> (out.getNumSamples()));
                const double reportDb = p.report.truePeakDb.load();
                const auto where = juce::String::formatted ("%.0f Hz %s at %+.0f dBFS, finish %.0f, balance %+.0f, %s", s.fs, styleName (styles[m]), levelDb, s.finish, s.balance, s.mastering ? "Mastering" : "Streaming");
                std::printf ("  %-64s true peak %+6.3f  reference filter %+6.3f  report %+6.3f\n", where.toRawUTF8(), outDb, referenceDb, reportDb);

                EXPECT_LE (outDb, limitDb) << where;
                EXPECT_LE (referenceDb, limitDb) << where << " (the reference filter of ITU-R BS.1770)";
                EXPECT_NEAR (reportDb, outDb, 0.1) << where;
                EXPECT_GE (reportDb, outDb - 0.05) << where;

                if (k == 0)
                {
                    kt07::OpusRoundTrip roundTrip;
                    ASSERT_TRUE (roundTrip.prepare (s.fs, 1024));
                    juce::AudioBuffer<float> streamed (out);
                    for (int i = 0; i < streamed.getNumSamples(); i += block)
                        roundTrip.process (streamed.getWritePointer (0, i), streamed.getWritePointer (1, i), std::min (block, streamed.getNumSamples() - i));
                    const int unmeasured = static_cast<int> (std::floor (s.fs * 0.05)) + roundTrip.getLatencySamples();
                    const double streamedDb = truePeakDb (streamed, s.fs, unmeasured);
                    const double reportStreamedDb = p.report.streamedPeakDb.load();
                    std::printf ("  %-64s after streaming %+6.3f  report %+6.3f\n", "", streamedDb, reportStreamedDb);

                    EXPECT_NEAR (reportStreamedDb, streamedDb, 0.1) << where;
                    EXPECT_GE (reportStreamedDb, streamedDb - 0.05) << where;
                }
            }
        }
    }
}

// A mix whose true peak stays under the ceiling after the clippers comes out
// exactly as it did before the true-peak limiter, only later by its latency.
TEST (TruePeakCeiling, MaterialUnderTheCeilingComesOutAsBefore)
{
    const Settings cases[] = {
        { 44100.0, 0.0f, 0.0f, false },
        { 44100.0, 5.0f, -5.0f, true },
        { 48000.0, 10.0f, 5.0f, false },
        { 96000.0, 5.0f, 0.0f, false },
        { 96000.0, 10.0f, -5.0f, true },
    };

    for (const auto& s : cases)
    {
        std::vector<float> l, r;
        kalvo::test::musicLike (l, r, s.fs, 1.5, 0.5f);
        const auto in = stereo (l, r);
        const auto before = clippersOnly (in, s);
        const float c0 = kt07::ceilingFor (s.mastering).c0;
        ASSERT_LT (truePeakDb (before, s.fs), 20.0 * std::log10 (c0)) << s.fs << " finish " << s.finish << ": the case must stay under the ceiling";

        auto out = in;
        KT07AudioProcessor p;
        play (p, out, s, false);

        kt07::TruePeakLimiter stage;
        stage.prepare (s.fs);
        const int latency = stage.getLatency();
        float worst = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = latency; i < out.getNumSamples(); ++i)
                worst = std::max (worst, std::abs (out.getSample (ch, i) - before.getSample (ch, i - latency)));
        EXPECT_LE (worst, std::pow (10.0f, -90.0f / 20.0f)) << s.fs << " finish " << s.finish;
        EXPECT_GT (before.getMagnitude (0, 0, before.getNumSamples()), 0.1f);
    }
}

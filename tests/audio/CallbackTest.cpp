#include "support/AllocationCounter.h"
#include "support/ProcessorHelpers.h"
#include "support/Signals.h"

#include "audio/dsp/Biquad.h"
#include "audio/dsp/Cookbook.h"
#include "audio/dsp/LinearRamp.h"

#include <gtest/gtest.h>

#include <cmath>

using kalvo::test::setParam;

namespace
{
struct Rig
{
    KT07AudioProcessor p;
    juce::MidiBuffer midi;

    Rig (double fs, int block, int channels = 2)
    {
        if (channels == 1)
        {
            juce::AudioProcessor::BusesLayout mono;
            mono.inputBuses.add (juce::AudioChannelSet::mono());
            mono.outputBuses.add (juce::AudioChannelSet::mono());
            p.setBusesLayout (mono);
        }
        p.setRateAndBufferSizeDetails (fs, block);
        p.prepareToPlay (fs, block);
    }

    /** Runs the whole signal through in blocks of `block` samples; returns the output. */
    juce::AudioBuffer<float> run (const juce::AudioBuffer<float>& in, int block)
    {
        juce::AudioBuffer<float> out (in);
        const int n = in.getNumSamples();
        for (int i = 0; i < n; i += block)
        {
            const int len = std::min (block, n - i);
            juce::AudioBuffer<float> view (out.getArrayOfWritePointers(), out.getNumChannels(), i, len);
            p.processBlock (view, midi);
        }
        return out;
    }
};

juce::AudioBuffer<float> stereo (const std::vector<float>& l, const std::vector<float>& r)
{
    juce::AudioBuffer<float> b (2, static_cast<int> (l.size()));
    b.copyFrom (0, 0, l.data(), b.getNumSamples());
    b.copyFrom (1, 0, r.data(), b.getNumSamples());
    return b;
}

juce::AudioBuffer<float> music (double fs, double seconds, float peak)
{
    std::vector<float> l, r;
    kalvo::test::musicLike (l, r, fs, seconds, peak);
    return stereo (l, r);
}

float peakOf (const juce::AudioBuffer<float>& b, int from = 0)
{
    float p = 0.0f;
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        p = std::max (p, b.getMagnitude (ch, from, b.getNumSamples() - from));
    return p;
}

int oversamplerLatency (double fs)
{
    using Oversampler = juce::dsp::Oversampling<float>;
    Oversampler os (2);
    os.clearOversamplingStages();
    os.addOversamplingStage (Oversampler::filterHalfBandPolyphaseIIR, 0.05f, -90.0f, 0.06f, -75.0f);
    if (fs <= 60000.0)
        os.addOversamplingStage (Oversampler::filterHalfBandPolyphaseIIR, 0.1f, -80.0f, 0.12f, -65.0f);
    os.setUsingIntegerLatency (true);
    os.initProcessing (512);
    return static_cast<int> (std::lround (os.getLatencyInSamples()));
}
} // namespace

// The guard's look-ahead, the clippers' oversampler, then the true-peak
// limiter: its interpolator's delay (6 samples below 96 kHz, 12 from there)
// and its own look-ahead as long as the guard's.
TEST (Callback, ReportedLatencyIsTheOversamplerPlusBothLookAheads)
{
    struct Case
    {
        double fs;
        int lookAhead, interpolatorDelay;
    };
    for (const auto& c : { Case { 44100.0, 44, 6 }, Case { 48000.0, 48, 6 }, Case { 96000.0, 96, 12 } })
    {
        Rig rig (c.fs, 512);
        EXPECT_EQ (rig.p.getLatencySamples(), oversamplerLatency (c.fs) + c.lookAhead + c.interpolatorDelay + c.lookAhead) << c.fs;
        EXPECT_EQ (rig.p.getDryLatency(), rig.p.getLatencySamples());
    }
}

// The reported latency is the delay the processed sound really has: at finish 0
// a quiet band of noise comes out as the input, and it lines up with the input
// best at exactly the reported number of samples, as the dry path of bypass does.
TEST (Callback, TheProcessedSoundIsDelayedByTheReportedLatency)
{
    for (const double fs : { 44100.0, 48000.0, 96000.0 })
    {
        Rig rig (fs, 512);
        setParam (rig.p, "finish", 0.0f);

        // 1 to 5 kHz, well inside the band where the oversampler's delay is flat.
        const int n = static_cast<int> (fs);
        kalvo::test::Noise noise (3);
        kt07::dsp::Biquad<float> hp, lp;
        hp.c = kt07::dsp::CookbookF::highPass (fs, 1000.0, 0.70710678);
        lp.c = kt07::dsp::CookbookF::lowPass (fs, 5000.0, 0.70710678);
        juce::AudioBuffer<float> in (2, n);
        for (int i = 0; i < n; ++i)
        {
            const float x = 0.2f * lp.processSample (hp.processSample (noise.next()));
            in.setSample (0, i, x);
            in.setSample (1, i, -x);
        }
        const auto out = rig.run (in, 512);
        const int latency = rig.p.getLatencySamples();

        const auto correlation = [&] (int lag)
        {
            double xy = 0.0, xx = 0.0, yy = 0.0;
            for (int i = n / 4; i < n; ++i)
            {
                const double x = in.getSample (0, i - lag), y = out.getSample (0, i);
                xy += x * y;
                xx += x * x;
                yy += y * y;
            }
            return xy / std::sqrt (xx * yy + 1e-30);
        };
        int best = latency;
        for (int lag = latency - 8; lag <= latency + 8; ++lag)
            if (correlation (lag) > correlation (best))
                best = lag;
        EXPECT_EQ (best, latency) << fs;
        EXPECT_GT (correlation (latency), 0.98) << fs;
    }
}

TEST (Callback, PreparingTwiceDoesNotNotifyTheHostAgain)
{
    struct Counter : juce::AudioProcessorListener
    {
        int latencyChanges = 0;
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& d) override { latencyChanges += d.latencyChanged ? 1 : 0; }
    } counter;

    KT07AudioProcessor p;
    p.addListener (&counter);
    p.prepareToPlay (48000.0, 512);
    const int after = counter.latencyChanges;
    p.prepareToPlay (48000.0, 512);
    EXPECT_EQ (counter.latencyChanges, after);
    p.removeListener (&counter);
}

TEST (Callback, BypassWithTrimGivesTheDelayedInputAtTheTrimGain)
{
    const double fs = 48000.0;
    Rig rig (fs, 512);
    setParam (rig.p, "inTrim", -6.0f);
    setParam (rig.p, "bypass", 1.0f);

    const auto in = music (fs, 1.0, 0.9f);
    const auto out = rig.run (in, 512);
    const int latency = rig.p.getLatencySamples();

    // After the 25 ms ramp the output is the input, delayed by the latency, at 0.501.
    float worst = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 2400; i < in.getNumSamples(); ++i)
            worst = std::max (worst, std::abs (out.getSample (ch, i) - 0.50118723f * in.getSample (ch, i - latency)));
    EXPECT_LT (worst, 1e-5f);
}

// The dry mix, out = (d·t − w)·o + w, against a plain sample-by-sample model:
// d the input delayed by the reported latency, w what the same processor gives
// with compare off all along, t and o the trim and bypass ramps stepped once per
// sample. Compare and the trim switch at block starts (mid-ramp too), the blocks
// vary in size (under 4, not a multiple of 4 or 64, and over the prepared
// maximum), on mono, stereo and four-channel buffers.
TEST (Callback, DryMixFollowsItsRampsAndDelaySampleBySample)
{
    struct Case
    {
        double fs;
        int channels, prepared, largestBlock;
    };
    for (const Case c : { Case { 48000.0, 2, 512, 512 }, Case { 44100.0, 1, 256, 256 }, Case { 48000.0, 4, 32, 100 }, Case { 96000.0, 2, 333, 333 } })
    {
        SCOPED_TRACE (testing::Message() << c.fs << " Hz, " << c.channels << " channels, prepared for " << c.prepared);
        Rig wet (c.fs, c.prepared, c.channels == 1 ? 1 : 2), mixed (c.fs, c.prepared, c.channels == 1 ? 1 : 2);

        std::vector<float> l, r;
        kalvo::test::musicLike (l, r, c.fs, 0.5, 0.8f);
        const int n = static_cast<int> (l.size());
        juce::AudioBuffer<float> in (c.channels, n);
        for (int ch = 0; ch < c.channels; ++ch)
            in.copyFrom (ch, 0, ch % 2 == 0 ? l.data() : r.data(), n);
        juce::AudioBuffer<float> wetOut (in), mixedOut (in);

        kt07::dsp::LinearRamp bypass, trim;
        const int rampLength = static_cast<int> (std::floor (0.025 * c.fs));
        bypass.setLength (rampLength);
        trim.setLength (rampLength);
        bypass.setCurrentAndTarget (0.0f);
        trim.setCurrentAndTarget (1.0f);
        std::vector<float> o (static_cast<size_t> (n)), t (static_cast<size_t> (n));

        const int blockSizes[] = { 1, 3, 37, 64, 65, 129, c.largestBlock, 2, 200, 7 };
        int block = 0;
        for (int start = 0; start < n; ++block)
        {
            const int len = std::min ({ blockSizes[block % 10], c.largestBlock, n - start });
            if (block % 25 == 4)
                for (Rig* rig : { &wet, &mixed })
                    setParam (rig->p, "inTrim", block % 2 == 0 ? -6.0f : 2.5f);
            // compare on for a few blocks (reversed mid-ramp), later for long enough to arrive
            const int phase = block % 40;
            mixed.p.compareOn.store ((phase >= 3 && phase < 9) || (phase >= 15 && phase < 35));

            const float trimDb = mixed.p.getState().getRawParameterValue ("inTrim")->load();
            trim.setTarget (trimDb <= -100.0f ? 0.0f : std::pow (10.0f, trimDb / 20.0f));
            bypass.setTarget (mixed.p.compareOn.load() ? 1.0f : 0.0f);
            for (int i = start; i < start + len; ++i)
            {
                o[static_cast<size_t> (i)] = bypass.next();
                t[static_cast<size_t> (i)] = trim.next();
            }

            for (auto* out : { &wetOut, &mixedOut })
            {
                juce::AudioBuffer<float> view (out->getArrayOfWritePointers(), c.channels, start, len);
                (out == &wetOut ? wet : mixed).p.processBlock (view, wet.midi);
            }
            start += len;
        }

        const int latency = mixed.p.getDryLatency();
        ASSERT_GT (latency, 0);
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < n; ++i)
            {
                float expected = 0.0f; // the channels past the second are cleared
                if (ch < 2)
                {
                    const float d = i >= latency ? in.getSample (ch, i - latency) : 0.0f;
                    const float w = wetOut.getSample (ch, i);
                    const size_t k = static_cast<size_t> (i);
                    expected = (d * t[k] - w) * o[k] + w;
                }
                ASSERT_EQ (mixedOut.getSample (ch, i), expected) << "channel " << ch << ", sample " << i;
            }
        EXPECT_GT (wetOut.getMagnitude (0, 0, n), 0.1f);
    }
}

TEST (Callback, BlockSplitInvariance)
{
    const double fs = 44100.0;
    const auto in = music (fs, 1.0, 0.8f);

    // Start from a learned level: a learning pass that locks mid-call starts its
    // 2 s glide at a point that follows the call boundaries.
    KT07AudioProcessor learned;
    learned.learnState.store (2);
    learned.calTrimDb.store (-3.0f);
    juce::MemoryBlock state;
    learned.getStateInformation (state);

    std::vector<juce::AudioBuffer<float>> outs;
    for (int block : { 512, 100, 1 })
    {
        Rig rig (fs, 512);
        rig.p.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
        setParam (rig.p, "finish", 7.0f);
        setParam (rig.p, "balance", 2.0f);
        outs.push_back (rig.run (in, block));
    }
    for (size_t k = 1; k < outs.size(); ++k)
    {
        float worst = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < in.getNumSamples(); ++i)
                worst = std::max (worst, std::abs (outs[k].getSample (ch, i) - outs[0].getSample (ch, i)));
        EXPECT_LT (worst, 1e-6f) << "split " << k;
    }
}

TEST (Callback, MonoAndWideBuffers)
{
    const double fs = 48000.0;

    // Mono: the engine hears channel 0 on both inputs; only channel 0 is written.
    {
        Rig rig (fs, 256, 1);
        std::vector<float> l, r;
        kalvo::test::musicLike (l, r, fs, 0.5, 0.7f);
        juce::AudioBuffer<float> in (1, static_cast<int> (l.size()));
        in.copyFrom (0, 0, l.data(), in.getNumSamples());
        const auto out = rig.run (in, 256);
        EXPECT_GT (peakOf (out), 0.1f);
        EXPECT_LT (peakOf (out), 0.8811f);
    }

    // More channels than the processor has: channels 2 and up are cleared.
    {
        Rig rig (fs, 256);
        const auto two = music (fs, 0.5, 0.7f);
        juce::AudioBuffer<float> four (4, two.getNumSamples());
        for (int ch = 0; ch < 4; ++ch)
            four.copyFrom (ch, 0, two, ch % 2, 0, two.getNumSamples());
        const auto out = rig.run (four, 256);
        EXPECT_GT (out.getMagnitude (0, 0, out.getNumSamples()), 0.1f);
        EXPECT_EQ (out.getMagnitude (2, 0, out.getNumSamples()), 0.0f);
        EXPECT_EQ (out.getMagnitude (3, 0, out.getNumSamples()), 0.0f);
    }
}

TEST (Callback, AnyBlockSizeAndRateStaysFinite)
{
    for (double fs : { 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 })
    {
        for (int block : { 1, 2, 31, 32, 33, 257, 512, 1000, 4096, 8192 })
        {
            Rig rig (fs, block);
            setParam (rig.p, "finish", 10.0f);
            std::vector<float> l, r;
            kalvo::test::musicLike (l, r, fs, 0.1 + 16384.0 / fs, 1.5f);
            const auto out = rig.run (stereo (l, r), block);
            bool finite = true;
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < out.getNumSamples(); ++i)
                    finite = finite && std::isfinite (out.getSample (ch, i));
            EXPECT_TRUE (finite) << fs << " Hz, block " << block;
        }
    }
}

TEST (Callback, NonFiniteInputGivesFiniteOutputAndRecovers)
{
    const double fs = 48000.0;
    Rig rig (fs, 512);
    auto in = music (fs, 2.0, 0.7f);
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(), 3.0e38f, -std::numeric_limits<float>::max() };
    for (int k = 0; k < 300; ++k)
        in.setSample (k % 2, 10000 + k * 7, bad[k % 5]);
    // A near-maximum sample on the last sample of a 400 ms loudness block.
    in.setSample (0, 19199, 3.0e38f);

    const auto out = rig.run (in, 512);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < out.getNumSamples(); ++i)
            ASSERT_TRUE (std::isfinite (out.getSample (ch, i))) << ch << ":" << i;

    // The last half second is music again, not silence.
    EXPECT_GT (peakOf (out, out.getNumSamples() - 24000), 0.1f);
}

TEST (Callback, TheCeilingHoldsOnAHotDenseMix)
{
    const double fs = 48000.0;
    const auto in = music (fs, 3.0, 2.0f); // +6 dBFS peaks

    struct Case
    {
        float bounceFor;
        float ceiling;
    };
    for (const auto& c : { Case { 0.0f, 0.881048858f }, Case { 1.0f, 0.944060862f } })
        for (float finish : { 0.0f, 5.0f, 10.0f })
            for (float balance : { -5.0f, 0.0f, 5.0f })
                for (float saturate : { 0.0f, 1.0f })
                {
                    Rig rig (fs, 512);
                    setParam (rig.p, "bounceFor", c.bounceFor);
                    setParam (rig.p, "finish", finish);
                    setParam (rig.p, "balance", balance);
                    setParam (rig.p, "saturate", saturate);
                    const auto out = rig.run (in, 512);
                    // tanh reaches 1.0f in float for large overs: the peak lands on the ceiling, never above.
                    EXPECT_LE (peakOf (out), c.ceiling)
                        << "for " << c.bounceFor << " finish " << finish << " balance " << balance << " sat " << saturate;
                }
}

namespace
{
/** Mean power in dB of a channel after a band-pass at f (Q 1.4), over the last half. */
double bandPowerDb (const juce::AudioBuffer<float>& b, double fs, double f)
{
    kt07::dsp::Biquad<float> bp;
    bp.c = kt07::dsp::CookbookF::bandPass (fs, f, 1.4);
    double sum = 0.0;
    const int n = b.getNumSamples();
    for (int i = 0; i < n; ++i)
    {
        const float y = bp.processSample (0.5f * (b.getSample (0, i) + b.getSample (1, i)));
        if (i >= n / 2)
            sum += double (y) * y;
    }
    return 10.0 * std::log10 (sum / (n - n / 2) + 1e-20);
}
} // namespace

TEST (Callback, WeightAndShineAreAudible)
{
    const double fs = 48000.0;
    const auto noise = kalvo::test::pinkNoise (static_cast<int> (6 * fs), 11, 0.1f);
    const auto in = stereo (noise, noise);

    const auto tilt = [&] (float finish, float balance)
    {
        Rig rig (fs, 512);
        setParam (rig.p, "finish", finish);
        setParam (rig.p, "balance", balance);
        const auto out = rig.run (in, 512);
        const double mid = bandPowerDb (out, fs, 1000.0);
        return std::pair { bandPowerDb (out, fs, 100.0) - mid, bandPowerDb (out, fs, 12000.0) - mid };
    };

    const auto flat = tilt (0.0f, 0.0f);
    const auto shine = tilt (10.0f, 5.0f);
    const auto weight = tilt (10.0f, -5.0f);
    EXPECT_GT (shine.second - flat.second, 2.0) << "the air band lifts";
    EXPECT_GT (weight.first - flat.first, 2.0) << "the 100 Hz region lifts";
}

TEST (Callback, AllocatesNothingAfterPreparation)
{
    if (! kalvo::test::AllocationCounter::available())
        GTEST_SKIP() << "allocations are not counted in sanitizer builds";

    // At 44.1 kHz the streaming round trips convert to 48 kHz and back. A tool's
    // render may queue the after-streaming check for its worker instead.
    for (const auto& [fs, checkOnWorker] : { std::pair { 48000.0, false }, std::pair { 44100.0, false }, std::pair { 44100.0, true } })
    {
        Rig rig (fs, 512);
        if (checkOnWorker)
        {
            rig.p.setOfflineCheckOnWorker (true);
            rig.p.prepareToPlay (fs, 512);
        }
        setParam (rig.p, "finish", 8.0f);
        setParam (rig.p, "saturate", 1.0f);
        const auto in = music (fs, 2.0, 1.2f);
        juce::AudioBuffer<float> block (2, 512);

        // A learn-only play-through (a tool's first pass), learning from idle and
        // finished by request, then the callback in realtime and offline.
        rig.p.resetReadyRequest.store (true);
        long allocations = 0;
        for (int pass = 0; pass < 3; ++pass)
        {
            const bool learnOnly = pass == 0;
            rig.p.setNonRealtime (pass == 2);
            if (pass < 2)
                rig.p.resetLearningRequest.store (true);
            for (int i = 0; i + 512 <= in.getNumSamples(); i += 512)
            {
                for (int ch = 0; ch < 2; ++ch)
                    block.copyFrom (ch, 0, in, ch, i, 512);
                if (i == (learnOnly ? 65536 : 48128))
                    rig.p.finishLearningRequest.store (true);
                // Listen through the streaming round trip for a while (realtime only).
                rig.p.hearMode.store ((i / 512) % 40 < 20 ? 3 : 0);
                kalvo::test::AllocationCounter counter;
                if (learnOnly)
                    rig.p.learnBlock (block);
                else
                    rig.p.processBlock (block, rig.midi);
                allocations += counter.count();
            }
            if (learnOnly)
            {
                EXPECT_EQ (rig.p.learnState.load(), 2) << "learned and finished in the learn-only pass";
            }
        }
        EXPECT_EQ (allocations, 0) << fs << (checkOnWorker ? ", the check on its worker" : "");
    }
}

TEST (Callback, SuggestedTrimWhenTheLearningLocks)
{
    struct Case
    {
        float peakDb;
        float posted;
    };
    for (const auto& c : { Case { -0.5f, -1.5f }, Case { -6.0f, 0.0f }, Case { 11.0f, -12.0f } })
    {
        const double fs = 48000.0;
        Rig rig (fs, 512);
        const auto in = music (fs, 4.0, std::pow (10.0f, c.peakDb / 20.0f));
        rig.run (in, 512);
        EXPECT_EQ (rig.p.learnState.load(), 1) << "learning after a few loud seconds";
        EXPECT_FLOAT_EQ (rig.p.suggestedTrimDb.load(), 1.0f);

        rig.p.finishLearningRequest.store (true);
        juce::AudioBuffer<float> tail (in);
        rig.run (tail, 512);
        EXPECT_EQ (rig.p.learnState.load(), 2);
        EXPECT_NEAR (rig.p.suggestedTrimDb.load(), c.posted, 1e-4f) << c.peakDb;
    }
}

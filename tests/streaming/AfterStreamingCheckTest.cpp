/*
 * Feeds synthetic stereo signals to an AfterStreamingCheck and reads back the two values it
 * publishes, streamedPeakDb and streamedSeconds. Audio goes in by several routes: analyse called
 * under checkLock, measureOffline on the test thread, pushLive through the FIFO to the worker, and
 * queueOffline followed by waitForQueuedOffline. prepare has to come first, since it sets up the
 * FIFO, the codec and the worker. Expected results come from libebur128, from a separate round
 * trip, or from a second check fed the same samples by another route, which often has to match
 * exactly.
 */
#include "streaming/AfterStreamingCheck.h"

#include "support/AllocationCounter.h"
#include "support/IndependentMeter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace
{

using kt07::AfterStreamingCheck;
using kt07::OpusRoundTrip;

constexpr float streamingCeiling = 0.881048858f; // -1.1 dBFS

// Both channels must keep the same length: size() looks at left only, and the helpers index right
// with the same limit.
struct Stereo
{
    std::vector<float> left, right;

    explicit Stereo (size_t n = 0)
        : left (n, 0.0f), right (n, 0.0f) {}
    size_t size() const { return left.size(); }
};

// The right channel is a cosine, so the two channels peak a quarter period apart and the right one
// starts at full amplitude on sample 0. The phase is worked out from the index rather than summed,
// so no rounding error builds up over long signals.
Stereo sine (size_t n, double fs, double hz, float amplitude)
{
    Stereo s (n);
    for (size_t i = 0; i < n; ++i)
    {
        const double phase = 2.0 * juce::MathConstants<double>::pi * hz * static_cast<double> (i) / fs;
        s.left[i] = amplitude * static_cast<float> (std::sin (phase));
        s.right[i] = amplitude * static_cast<float> (std::cos (phase));
    }
    return s;
}

/** The true peak from index `from` on, by an independent meter (libebur128). */
float truePeakDb (const Stereo& s, size_t from, double fs)
{
    // The subtraction is unsigned, so `from` must not exceed the size; otherwise the length wraps
    // to a huge value and the meter reads past the vectors.
    return static_cast<float> (kalvo::test::independentTruePeakDb (s.left.data() + from, s.right.data() + from, s.size() - from, fs));
}

// Returns the largest absolute sample of either channel as a linear value, not in dB, and 0 when
// `from` is at or past the end. Peaks between the samples are not seen here, so the result is a
// lower bound for the true peak.
float samplePeak (const Stereo& s, size_t from)
{
    float peak = 0.0f;
    for (size_t i = from; i < s.size(); ++i)
        peak = std::max (peak, std::max (std::abs (s.left[i]), std::abs (s.right[i])));
    return peak;
}

/** A loud, dense master: noise, a kick and tones driven into a soft clipper,
    then scaled so that its own true peak sits exactly at the Streaming ceiling. */
Stereo hotMaster (size_t n, double fs, int seed)
{
    Stereo s (n);
    // The noise comes from a seeded generator, so a given length, rate and seed give the same
    // master on each run.
    juce::Random rng (seed);
    float lpL = 0.0f, lpR = 0.0f;
    const double twoPi = 2.0 * juce::MathConstants<double>::pi;
    for (size_t i = 0; i < n; ++i)
    {
        const double t = static_cast<double> (i) / fs;
        lpL += 0.05f * ((rng.nextFloat() * 2.0f - 1.0f) - lpL); // y += a (x - y)
        lpR += 0.05f * ((rng.nextFloat() * 2.0f - 1.0f) - lpR);
        // The envelope restarts every 0.5 s and has fallen to exp(-4), about 0.018, just before
        // the next hit, so the 55 Hz tone is almost gone when it jumps back to full level.
        const double kick = std::sin (twoPi * 55.0 * t) * std::exp (-8.0 * std::fmod (t, 0.5));
        const double tones = 0.4 * std::sin (twoPi * 220.0 * t) + 0.3 * std::sin (twoPi * 1650.0 * t + 1.0);
        s.left[i] = static_cast<float> (std::tanh (3.0 * (4.0 * lpL + 0.8 * kick + 0.5 * tones)));
        // The tones enter with the opposite sign here, and the noise has its own filter state, so
        // the channels differ and the encoder does not get a mono signal.
        s.right[i] = static_cast<float> (std::tanh (3.0 * (4.0 * lpR + 0.8 * kick - 0.5 * tones)));
    }

    // True peak follows gain linearly, so one measurement is enough to hit the target. A signal
    // measured at 0 dB is scaled by 0.881, and one at -6.02 dB (0.5) by about 1.762.
    const float gain = streamingCeiling / std::pow (10.0f, truePeakDb (s, 0, fs) / 20.0f);
    for (size_t i = 0; i < n; ++i)
    {
        s.left[i] *= gain;
        s.right[i] *= gain;
    }
    return s;
}

/** analyse over the whole signal in pieces of `piece` samples, under the lock. */
void analyseAll (AfterStreamingCheck& check, const Stereo& s, size_t piece = 1024)
{
    // analyse is called directly here, so the caller has to hold the lock to keep the worker off
    // the same state. Keep `piece` at 1024 or less: analyse ignores the samples beyond that, and
    // they would be missing from the result.
    const std::lock_guard<std::mutex> lock (check.checkLock);
    for (size_t pos = 0; pos < s.size(); pos += piece)
        check.analyse (s.left.data() + pos, s.right.data() + pos, static_cast<int> (std::min (piece, s.size() - pos)));
}

// Takes no lock, as the live path is meant to run beside the worker. The FIFO holds just under 4
// s, so a longer signal loses samples unless the worker drains it in the meantime.
void pushAll (AfterStreamingCheck& check, const Stereo& s, size_t block)
{
    for (size_t pos = 0; pos < s.size(); pos += block)
        check.pushLive (s.left.data() + pos, s.right.data() + pos, static_cast<int> (std::min (block, s.size() - pos)));
}

/** Waits for the worker to reach a state; false if it has not within 20 s. */
bool eventually (const std::function<bool()>& condition)
{
    // 4000 rounds of 5 ms make the 20 s. The condition is tried once more after the last sleep, so
    // a change during that sleep still counts.
    for (int i = 0; i < 4000; ++i)
    {
        if (condition())
            return true;
        juce::Thread::sleep (5);
    }
    return condition();
}

// Stands in for the encoder factory function; its null result is how the round trip learns that
// creation failed.
OpusEncoder* noEncoder() { return nullptr; }

// The number of samples at the start of a measurement that are counted in the seconds but left out
// of the peak: 50 ms, rounded down, plus the codec delay. At 48 kHz that is 2400 samples plus the
// latency. The rate and latency come from the check, so call this after prepare.
size_t skipFor (const AfterStreamingCheck& check)
{
    return static_cast<size_t> (std::floor (check.getSampleRate() * 0.05)) + static_cast<size_t> (check.getRoundTripLatency());
}

//==============================================================================
TEST (AfterStreamingCheck, PreparationStartsTheWorker)
{
    AfterStreamingCheck check;
    EXPECT_EQ (check.getThreadName(), juce::String ("KT-07 After streaming"));
    EXPECT_FALSE (check.isThreadRunning());
    EXPECT_FALSE (check.enabled);

    for (const double fs : { 44100.0, 48000.0, 96000.0 })
    {
        // The same object is prepared for each rate in turn, so the second and third rounds also
        // cover resizing while a worker is already running.
        check.prepare (fs);
        EXPECT_TRUE (check.enabled) << fs;
        EXPECT_TRUE (check.isThreadRunning()) << fs;
        ASSERT_NE (check.fifo, nullptr);
        // Four seconds of audio at the current rate, for example 384000 samples at 96 kHz. The
        // buffer must have the same length, because the FIFO's positions index into it.
        EXPECT_EQ (check.fifo->getTotalSize(), static_cast<int> (fs * 4.0)) << fs;
        EXPECT_EQ (check.fifoBuffer.getNumChannels(), 2);
        EXPECT_EQ (check.fifoBuffer.getNumSamples(), static_cast<int> (fs * 4.0)) << fs;
        EXPECT_EQ (check.streamedPeakDb.load(), -120.0f);
        EXPECT_EQ (check.streamedSeconds.load(), 0.0f);
    }
}

// After a failed preparation the check must ignore audio from each of the three routes tried here,
// so the peak stays at its floor and the seconds at 0.
TEST (AfterStreamingCheck, CodecFailureLeavesTheCheckOff)
{
    struct Case
    {
        const char* name;
        OpusRoundTrip::CodecFactory codecs;
        double fs;
    };
    const Case cases[] = {
        { "encoder cannot be created", { &noEncoder, OpusRoundTrip::defaultCodecFactory().createDecoder }, 48000.0 },
        { "a rate of 0 Hz", OpusRoundTrip::defaultCodecFactory(), 0.0 },
    };

    const Stereo loud = sine (48000, 48000.0, 1000.0, 0.9f);

    for (const auto& c : cases)
    {
        AfterStreamingCheck check (c.codecs);
        check.prepare (c.fs);

        EXPECT_FALSE (check.enabled) << c.name;
        EXPECT_FALSE (check.isThreadRunning()) << c.name;

        pushAll (check, loud, 512);
        // The FIFO is dereferenced here, so prepare has to create it even when the codec or the
        // rate fails.
        EXPECT_EQ (check.fifo->getNumReady(), 0) << c.name;

        check.measureOffline (loud.left.data(), loud.right.data(), static_cast<int> (loud.size()));
        analyseAll (check, loud);
        EXPECT_EQ (check.streamedPeakDb.load(), -120.0f) << c.name;
        EXPECT_EQ (check.streamedSeconds.load(), 0.0f) << c.name;
    }

    // a check that worked is switched off by a preparation that fails
    AfterStreamingCheck check;
    check.prepare (48000.0);
    ASSERT_TRUE (check.isThreadRunning());
    check.prepare (0.0);
    EXPECT_FALSE (check.enabled);
    EXPECT_FALSE (check.isThreadRunning());
}

TEST (AfterStreamingCheck, SilenceKeepsTheFloorWhileTheSecondsGrow)
{
    for (const double fs : { 44100.0, 48000.0 })
    {
        AfterStreamingCheck check;
        check.prepare (fs);

        // 700 does not divide 1024 or the total length, so the pieces never line up with the
        // blocks of 1024 and the last one is shorter.
        const Stereo silence (static_cast<size_t> (fs * 3.0));
        for (size_t pos = 0; pos < silence.size(); pos += 700)
            check.measureOffline (silence.left.data() + pos, silence.right.data() + pos, static_cast<int> (std::min<size_t> (700, silence.size() - pos)));

        EXPECT_EQ (check.streamedPeakDb.load(), -120.0f) << fs;
        // The tolerance is less than half a sample (0.48 at 48 kHz), so measureOffline must count
        // the last partial block too: 144000 samples are 140 blocks of 1024 and 640 more.
        EXPECT_NEAR (check.streamedSeconds.load(), 3.0f, 1.0e-5f) << fs;
    }
}

TEST (AfterStreamingCheck, TheStartOfAMeasurementIsNotMeasured)
{
    for (const double fs : { 44100.0, 48000.0 })
    {
        AfterStreamingCheck check;
        check.prepare (fs);
        const size_t skip = skipFor (check);

        // 50 ms plus the round trip's delay of loud signal: counted, not measured
        const Stereo loud = sine (skip + 2048, fs, 440.0, 0.5f);
        // Holds exactly the skipped stretch. The next call continues from the same sine at index
        // `skip`, so the codec sees one unbroken signal.
        Stereo head (skip);
        std::copy_n (loud.left.begin(), skip, head.left.begin());
        std::copy_n (loud.right.begin(), skip, head.right.begin());
        analyseAll (check, head, 1000);
        EXPECT_EQ (check.streamedPeakDb.load(), -120.0f) << fs;
        EXPECT_NEAR (check.streamedSeconds.load(), static_cast<float> (static_cast<double> (skip) / fs), 1.0e-6f) << fs;

        // the audio after it is measured
        {
            const std::lock_guard<std::mutex> lock (check.checkLock);
            check.analyse (loud.left.data() + skip, loud.right.data() + skip, 1024);
        }
        // An amplitude of 0.5 is -6.02 dB. The 1024 samples span more than nine periods of 440 Hz,
        // so the crest is surely included; the 1 dB margin leaves room for what the lossy codec
        // changes.
        EXPECT_NEAR (check.streamedPeakDb.load(), 20.0f * std::log10 (0.5f), 1.0f) << fs;
    }
}

TEST (AfterStreamingCheck, AnalyseTakesAtMost1024SamplesAndLeavesTheCallersAudio)
{
    const double fs = 48000.0;
    const size_t piece = 3000;
    const int calls = 8;

    // In every piece of 3000 only the first 1024 samples are moderate; the rest
    // is full scale and must never reach the measurement.
    Stereo pieces (piece * calls);
    Stereo firstParts (1024 * calls);
    const Stereo moderate = sine (1024 * calls, fs, 330.0, 0.25f);
    for (int c = 0; c < calls; ++c)
    {
        for (size_t i = 0; i < piece; ++i)
        {
            const size_t k = static_cast<size_t> (c) * piece + i;
            const bool measured = i < 1024;
            // Index into the moderate signal, which holds only the 1024 measured samples of each
            // call: for c = 2 and i = 10, k is 6010 and m is 2058. Beyond i = 1023 m belongs to a
            // later call or lies past the end, so it may be read only when `measured` is true.
            const size_t m = static_cast<size_t> (c) * 1024 + i;
            pieces.left[k] = measured ? moderate.left[m] : ((i & 1) ? 1.0f : -1.0f);
            pieces.right[k] = measured ? moderate.right[m] : ((i & 1) ? -1.0f : 1.0f);
        }
    }
    std::copy (moderate.left.begin(), moderate.left.end(), firstParts.left.begin());
    std::copy (moderate.right.begin(), moderate.right.end(), firstParts.right.begin());

    AfterStreamingCheck check, reference;
    check.prepare (fs);
    reference.prepare (fs);

    // A copy taken before the calls, since analyse has to work on its own buffers and leave the
    // caller's samples bit for bit as they were.
    const Stereo original = pieces;
    {
        const std::lock_guard<std::mutex> lock (check.checkLock);
        check.analyse (pieces.left.data(), pieces.right.data(), static_cast<int> (piece));
        // One call with 3000 samples must add 1024 samples, about 0.0213 s, and not 0.0625 s.
        EXPECT_NEAR (check.streamedSeconds.load(), 1024.0f / 48000.0f, 1.0e-7f);
        for (int c = 1; c < calls; ++c)
            check.analyse (pieces.left.data() + c * static_cast<int> (piece), pieces.right.data() + c * static_cast<int> (piece), static_cast<int> (piece));
    }
    analyseAll (reference, firstParts);

    EXPECT_TRUE (pieces.left == original.left && pieces.right == original.right);
    // If the skipped start were as long as the whole input, both checks would stay at the floor
    // and the comparison below would prove nothing.
    ASSERT_GT (1024 * calls, static_cast<int> (skipFor (check)));
    EXPECT_NEAR (check.streamedSeconds.load(), 1024.0f * calls / 48000.0f, 1.0e-6f);
    EXPECT_GT (check.streamedPeakDb.load(), -120.0f);
    // The limit lies between the moderate level (0.25, about -12 dB) and the full-scale samples at
    // 0 dB, so a leak of the latter shows up here.
    EXPECT_LT (check.streamedPeakDb.load(), -9.0f);
    // Exact equality is intended: both checks get the same samples in the same blocks, so their
    // results must not differ even by rounding.
    EXPECT_EQ (check.streamedPeakDb.load(), reference.streamedPeakDb.load());
}

TEST (AfterStreamingCheck, AHotMasterComesOutOfTheEncodeHotter)
{
    for (const double fs : { 48000.0, 44100.0 })
    {
        const Stereo master = hotMaster (static_cast<size_t> (fs * 6.0), fs, 21);
        ASSERT_NEAR (truePeakDb (master, 0, fs), -1.1f, 1.0e-3f);

        AfterStreamingCheck check;
        check.prepare (fs);
        for (size_t pos = 0; pos < master.size(); pos += 512)
            check.measureOffline (master.left.data() + pos, master.right.data() + pos, static_cast<int> (std::min<size_t> (512, master.size() - pos)));

        // the same encode and decode, the decoded signal measured by libebur128
        OpusRoundTrip rt;
        ASSERT_TRUE (rt.prepare (fs, 1024));
        // process works in place, so the master is copied first and the copy becomes the decoded
        // signal.
        Stereo decoded = master;
        for (size_t pos = 0; pos < decoded.size(); pos += 1024)
            rt.process (decoded.left.data() + pos, decoded.right.data() + pos, static_cast<int> (std::min<size_t> (1024, decoded.size() - pos)));

        // The independent meter has to leave out the same start as the check, or the two would
        // compare different stretches of audio.
        const size_t skip = skipFor (check);
        const float decodedDb = truePeakDb (decoded, skip, fs);
        const float decodedSampleDb = 20.0f * std::log10 (samplePeak (decoded, skip));
        const float streamedDb = check.streamedPeakDb.load();

        // the check's own meter agrees with an independent one on the decoded signal
        EXPECT_NEAR (streamedDb, decodedDb, 0.1f) << fs;
        // Tighter than the line above on the low side: reading up to 0.1 dB too high is accepted,
        // but at most 0.05 dB too low, as a low reading would hide an overshoot.
        EXPECT_GE (streamedDb, decodedDb - 0.05f) << fs;
        // A true peak can never be below the highest sample; the small margin covers float
        // rounding only.
        EXPECT_GE (streamedDb, decodedSampleDb - 1.0e-4f) << fs;
        EXPECT_GT (streamedDb, -1.1f + 0.1f) << fs << " Hz: the encode should raise the peaks";
        EXPECT_LT (streamedDb, 6.0f) << fs; // a few dB, not a broken stream
        EXPECT_NEAR (check.streamedSeconds.load(), 6.0f, 1.0e-4f) << fs;
    }
}

TEST (AfterStreamingCheck, APendingResetStartsTheOfflineMeasurementFromZero)
{
    const double fs = 48000.0;
    const Stereo loud = sine (static_cast<size_t> (fs), fs, 500.0, 0.8f);
    const Stereo quiet = sine (static_cast<size_t> (fs), fs, 500.0, 0.1f);

    AfterStreamingCheck check, fresh;
    check.prepare (fs);
    fresh.prepare (fs);

    check.measureOffline (loud.left.data(), loud.right.data(), static_cast<int> (loud.size()));
    check.pushLive (loud.left.data(), loud.right.data(), 100); // left waiting, must be discarded
    // The loud tone (0.8) peaks near -1.9 dB and the quiet one (0.1) near -20 dB, so a peak left
    // over from before the reset would break the -15 dB limit at the end.
    ASSERT_GT (check.streamedPeakDb.load(), -3.0f);

    check.requestReset();
    for (size_t pos = 0; pos < quiet.size(); pos += 441)
        check.measureOffline (quiet.left.data() + pos, quiet.right.data() + pos, static_cast<int> (std::min<size_t> (441, quiet.size() - pos)));
    for (size_t pos = 0; pos < quiet.size(); pos += 441)
        fresh.measureOffline (quiet.left.data() + pos, quiet.right.data() + pos, static_cast<int> (std::min<size_t> (441, quiet.size() - pos)));

    EXPECT_FALSE (check.resetRequest.load());
    EXPECT_EQ (check.fifo->getNumReady(), 0);
    EXPECT_NEAR (check.streamedSeconds.load(), 1.0f, 1.0e-5f);
    // Matching a check that never heard the loud tone means the reset must also restart the codec,
    // the skipped start and the meter, not just the two published values.
    EXPECT_EQ (check.streamedPeakDb.load(), fresh.streamedPeakDb.load());
    EXPECT_LT (check.streamedPeakDb.load(), -15.0f);
}

TEST (AfterStreamingCheck, TheWorkerMeasuresTheLiveAudioLikeTheOfflinePath)
{
    const double fs = 44100.0;
    const Stereo master = hotMaster (static_cast<size_t> (fs * 2.0), fs, 5);
    // The worker measures full blocks only: of 88200 samples, 86 blocks or 88064 samples are
    // measured and 136 stay in the FIFO. The offline reference is cut to the same length.
    const size_t whole = (master.size() / 1024) * 1024;

    AfterStreamingCheck live, offline;
    live.prepare (fs);
    offline.prepare (fs);

    pushAll (live, master, 441);
    // Wakes the worker if it is waiting, so the test does not depend on its own wake-up interval.
    live.notify();

    Stereo complete (whole);
    std::copy_n (master.left.begin(), whole, complete.left.begin());
    std::copy_n (master.right.begin(), whole, complete.right.begin());
    analyseAll (offline, complete);

    const float expectedSeconds = offline.streamedSeconds.load();
    ASSERT_TRUE (eventually ([&]
                             { return live.streamedSeconds.load() >= expectedSeconds; }));

    // Keeps the worker out while the seconds, the peak and the FIFO level are compared.
    const std::lock_guard<std::mutex> lock (live.checkLock);
    EXPECT_EQ (live.streamedSeconds.load(), expectedSeconds);
    EXPECT_EQ (live.streamedPeakDb.load(), offline.streamedPeakDb.load());
    EXPECT_EQ (live.fifo->getNumReady(), static_cast<int> (master.size() - whole)); // the rest waits for a full block
}

TEST (AfterStreamingCheck, AFullFifoDropsTheNewestAudio)
{
    const double fs = 48000.0;
    const Stereo audio = sine (static_cast<size_t> (fs * 5.0), fs, 200.0, 0.3f);

    AfterStreamingCheck check;
    check.prepare (fs);
    // juce::AbstractFifo keeps one slot free to tell full from empty, so a size of 192000 holds
    // 191999 samples.
    const int capacity = check.fifo->getTotalSize() - 1;

    {
        // while the worker is kept out, the FIFO fills up and then drops
        const std::lock_guard<std::mutex> lock (check.checkLock);
        pushAll (check, audio, 512);
        // 374 pushes of 512 fill 191488 samples and leave room for 511, so the next push must
        // store the part that fits instead of being refused whole.
        EXPECT_EQ (check.fifo->getNumReady(), capacity);

        // Reading from index 0 works because prepare has just reset the FIFO and nothing has been
        // taken out, so the stored audio has not wrapped around.
        const float* l = check.fifoBuffer.getReadPointer (0);
        const float* r = check.fifoBuffer.getReadPointer (1);
        EXPECT_TRUE (std::equal (l, l + capacity, audio.left.begin()));
        EXPECT_TRUE (std::equal (r, r + capacity, audio.right.begin()));
    }

    // The integer division comes first and drops the partial block: 191999 / 1024 gives 187
    // blocks, 191488 samples or about 3.989 s. The dropped fifth second must not appear in the
    // total.
    const float expected = static_cast<float> ((capacity / 1024) * 1024 / fs);
    ASSERT_TRUE (eventually ([&]
                             { return check.streamedSeconds.load() >= expected; }));
    EXPECT_NEAR (check.streamedSeconds.load(), expected, 1.0e-6f);
}

TEST (AfterStreamingCheck, AResetRequestMakesTheWorkerStartOver)
{
    const double fs = 48000.0;
    const Stereo audio = sine (static_cast<size_t> (fs), fs, 700.0, 0.7f);

    AfterStreamingCheck check;
    check.prepare (fs);
    pushAll (check, audio, 480);
    // A level of 0.7 is about -3.1 dB, so passing -6 dB shows that the worker has measured real
    // signal and that there is something to reset.
    ASSERT_TRUE (eventually ([&]
                             { return check.streamedPeakDb.load() > -6.0f; }));

    {
        // Under one lock the worker finds the new samples and the request together, so it has to
        // discard the waiting audio rather than measure it first.
        const std::lock_guard<std::mutex> lock (check.checkLock);
        check.pushLive (audio.left.data(), audio.right.data(), 300); // less than a block: waits
        check.requestReset();
    }
    ASSERT_TRUE (eventually ([&]
                             { return ! check.resetRequest.load(); }));

    // The lock is taken before reading so that a worker still holding it finishes its pass first.
    const std::lock_guard<std::mutex> lock (check.checkLock);
    EXPECT_EQ (check.streamedPeakDb.load(), -120.0f);
    EXPECT_EQ (check.streamedSeconds.load(), 0.0f);
    EXPECT_EQ (check.fifo->getNumReady(), 0);
}

TEST (AfterStreamingCheck, PreparingAgainRestartsTheMeasurementAndTheWorker)
{
    AfterStreamingCheck check;
    check.prepare (48000.0);
    const Stereo audio = sine (48000, 48000.0, 440.0, 0.5f);
    check.measureOffline (audio.left.data(), audio.right.data(), static_cast<int> (audio.size()));
    ASSERT_GT (check.streamedSeconds.load(), 0.5f);

    check.prepare (44100.0);
    EXPECT_TRUE (check.isThreadRunning());
    // Read straight after prepare without waiting, so the old results must be gone by the time it
    // returns.
    EXPECT_EQ (check.streamedSeconds.load(), 0.0f);
    EXPECT_EQ (check.streamedPeakDb.load(), -120.0f);
    EXPECT_EQ (check.fifo->getTotalSize(), 176400);

    // the restarted worker measures live audio again
    const Stereo more = sine (44100, 44100.0, 440.0, 0.5f);
    pushAll (check, more, 512);
    // One second at 44.1 kHz holds 43 full blocks (44032 samples); the other 68 samples stay in
    // the FIFO, so waiting for a full second would time out.
    ASSERT_TRUE (eventually ([&]
                             { return check.streamedSeconds.load() >= 43.0f * 1024.0f / 44100.0f; }));
    EXPECT_NEAR (check.streamedPeakDb.load(), 20.0f * std::log10 (0.5f), 1.0f);

    // destruction stops the worker while it waits for audio
}

// The callback's own test covers 44.1 and 48 kHz; here the rates whose conversions
// take other paths: a two-phase table (96 kHz), weights worked out per output sample
// (44056 Hz), and a ratio a hair off 147/160 whose phases get new weights as its
// position drifts. The worker's work (FIFO, analyse) runs here on the test thread,
// where allocations are counted.
TEST (AfterStreamingCheck, NothingAllocatesOncePrepared)
{
    if (! kalvo::test::AllocationCounter::available())
        GTEST_SKIP() << "allocations are not counted in sanitizer builds";

    // The last rate gives a ratio to 48 kHz of 0.91875 + 5e-12, where 147/160 is exactly 0.91875.
    for (const double fs : { 96000.0, 44056.0, 44100.0 * (1.0 + 5.0e-12 / 0.91875) })
    {
        const Stereo audio = hotMaster (static_cast<size_t> (fs * 1.5), fs, 9);
        AfterStreamingCheck check;
        check.prepare (fs);
        OpusRoundTrip listener;
        // Prepared for blocks of 512 but later given 3000 as well, so larger blocks than announced
        // must not allocate either.
        ASSERT_TRUE (listener.prepare (fs, 512));
        Stereo heard = audio;

        long allocations = 0;
        const size_t half = audio.size() / 2;
        {
            const std::lock_guard<std::mutex> lock (check.checkLock); // the worker waits
            const kalvo::test::AllocationCounter counter;
            size_t pos = 0;
            // The sizes go from a single sample to far more than 1024. Only the 3000 run is cut
            // short by the `half` limit, and the 30 blocks of 64 still fit after it at each of the
            // three rates.
            for (const int block : { 1, 7, 512, 3000, 64 })
            {
                for (int k = 0; k < 30 && pos + (size_t) block <= half; ++k, pos += (size_t) block)
                {
                    listener.process (heard.left.data() + pos, heard.right.data() + pos, block);
                    check.pushLive (audio.left.data() + pos, audio.right.data() + pos, block);
                }
            }
            // The same first half goes to analyse directly, standing in for the worker, which is
            // locked out; the samples pushed above stay in the FIFO.
            for (size_t at = 0; at + 1024 <= half; at += 1024)
                check.analyse (audio.left.data() + at, audio.right.data() + at, 1024);
            allocations += counter.count();
        }
        {
            // The second half goes through measureOffline outside the lock, as in the other tests.
            // The count is kept apart from the first so that the setup between them is not
            // included.
            check.requestReset();
            const kalvo::test::AllocationCounter counter;
            for (size_t pos = half; pos + 512 <= audio.size(); pos += 512)
                check.measureOffline (audio.left.data() + pos, audio.right.data() + pos, 512);
            allocations += counter.count();
        }
        EXPECT_EQ (allocations, 0) << fs;
        // Without this a check that was switched off would pass too, as it would not allocate
        // anything.
        EXPECT_GT (check.streamedPeakDb.load(), -6.0f) << fs << ": the measurement ran";
    }
}

} // namespace

// Queued offline audio must give exactly the results of measureOffline, whether a worker is there
// to measure it or not.
TEST (AfterStreamingCheck, QueuedOfflineMeasuresLikeTheOnThreadPathWithOrWithoutTheWorker)
{
    const double fs = 44100.0;
    const Stereo master = hotMaster (static_cast<size_t> (fs * 2.0), fs, 7);

    AfterStreamingCheck here;
    here.prepare (fs);
    for (size_t pos = 0; pos < master.size(); pos += 700)
        here.measureOffline (master.left.data() + pos, master.right.data() + pos, static_cast<int> (std::min<size_t> (700, master.size() - pos)));

    for (const bool stopWorkerFirst : { false, true })
    {
        SCOPED_TRACE (stopWorkerFirst ? "worker stopped" : "worker running");
        AfterStreamingCheck alongside;
        // Chosen before prepare, so the check is already in this mode when it is set up and its
        // worker starts.
        alongside.setOfflineOnWorker (true);
        alongside.prepare (fs);
        ASSERT_TRUE (alongside.isThreadRunning());
        if (stopWorkerFirst)
        {
            // With the worker gone nothing drains the queue in the background, yet the audio must
            // still be measured in full and the wait below must return.
            ASSERT_TRUE (alongside.stopThread (3000));
        }

        for (size_t pos = 0; pos < master.size(); pos += 700)
            alongside.queueOffline (master.left.data() + pos, master.right.data() + pos, static_cast<int> (std::min<size_t> (700, master.size() - pos)));
        alongside.waitForQueuedOffline();

        // measureOffline also counts the 136 samples after the last full block of 1024, so the
        // queued route has to measure that rest as well, unlike the live one.
        EXPECT_EQ (alongside.streamedSeconds.load(), here.streamedSeconds.load());
        EXPECT_EQ (alongside.streamedPeakDb.load(), here.streamedPeakDb.load());
        EXPECT_GT (alongside.streamedPeakDb.load(), -20.0f) << "something was measured";
    }
}

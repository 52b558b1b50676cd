#include "streaming/OpusRoundTrip.h"
#include "streaming/SincResampler.h"

#include <gtest/gtest.h>
#include <opus.h>

#include <cmath>
#include <dlfcn.h>
#include <functional>
#include <limits>
#include <vector>

// The codec's two working calls, counted on the calling thread while a test
// asks for it and passed on to the library: defined here, they stand in for
// the library's own for every caller in this program.
namespace
{
thread_local bool countingCodecCalls = false;
thread_local int encodes = 0, decodes = 0;

template <typename Function>
Function libraryFunction (const char* name)
{
    return reinterpret_cast<Function> (dlsym (RTLD_NEXT, name));
}

} // namespace

extern "C" opus_int32 opus_encode_float (OpusEncoder* st, const float* pcm, int frameSize, unsigned char* data, opus_int32 maxBytes)
{
    using Encode = opus_int32 (*) (OpusEncoder*, const float*, int, unsigned char*, opus_int32);
    static const auto real = libraryFunction<Encode> ("opus_encode_float");
    if (countingCodecCalls)
        ++encodes;
    return real (st, pcm, frameSize, data, maxBytes);
}

extern "C" int opus_decode_float (OpusDecoder* st, const unsigned char* data, opus_int32 length, float* pcm, int frameSize, int decodeFec)
{
    using Decode = int (*) (OpusDecoder*, const unsigned char*, opus_int32, float*, int, int);
    static const auto real = libraryFunction<Decode> ("opus_decode_float");
    if (countingCodecCalls)
        ++decodes;
    return real (st, data, length, pcm, frameSize, decodeFec);
}

namespace
{

using kt07::OpusRoundTrip;

struct Stereo
{
    std::vector<float> left, right;

    explicit Stereo (size_t n = 0)
        : left (n, 0.0f), right (n, 0.0f) {}
    size_t size() const { return left.size(); }
};

/** Band-limited programme material: tones plus gently filtered noise, different
    on the two channels. */
Stereo programme (size_t n, double fs, int seed)
{
    Stereo s (n);
    juce::Random rng (seed);
    float lpL = 0.0f, lpR = 0.0f;
    for (size_t i = 0; i < n; ++i)
    {
        const double t = static_cast<double> (i) / fs;
        lpL += 0.15f * ((rng.nextFloat() * 2.0f - 1.0f) - lpL); // y += a (x - y)
        lpR += 0.15f * ((rng.nextFloat() * 2.0f - 1.0f) - lpR);
        const float tones = static_cast<float> (0.2 * std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * t)
                                                + 0.1 * std::sin (2.0 * juce::MathConstants<double>::pi * 1375.0 * t));
        s.left[i] = 0.5f * lpL + tones;
        s.right[i] = 0.5f * lpR - 0.7f * tones;
    }
    return s;
}

/** Runs a copy of the signal through the round trip in consecutive calls whose
    lengths the chunker hands out. */
Stereo runInChunks (OpusRoundTrip& rt, const Stereo& in, const std::function<int (size_t)>& chunker)
{
    Stereo out = in;
    size_t pos = 0;
    while (pos < out.size())
    {
        const int h = static_cast<int> (std::min (static_cast<size_t> (chunker (pos)), out.size() - pos));
        rt.process (out.left.data() + pos, out.right.data() + pos, h);
        pos += static_cast<size_t> (h);
    }
    return out;
}

Stereo runAll (OpusRoundTrip& rt, const Stereo& in, int chunk)
{
    return runInChunks (rt, in, [chunk] (size_t)
                        { return chunk; });
}

/** The lookahead of an encoder configured the way the round trip's is. */
int encoderLookahead()
{
    int error = 0;
    OpusEncoder* e = opus_encoder_create (48000, 2, OPUS_APPLICATION_AUDIO, &error);
    EXPECT_EQ (error, OPUS_OK);
    opus_encoder_ctl (e, OPUS_SET_BITRATE (96000));
    opus_encoder_ctl (e, OPUS_SET_VBR (1));
    opus_encoder_ctl (e, OPUS_SET_COMPLEXITY (5));
    opus_encoder_ctl (e, OPUS_SET_SIGNAL (OPUS_SIGNAL_MUSIC));
    opus_int32 lookahead = -1;
    opus_encoder_ctl (e, OPUS_GET_LOOKAHEAD (&lookahead));
    opus_encoder_destroy (e);
    return lookahead;
}

/** Lag (0 .. maxLag) at which the output best matches the input, over both channels. */
int bestLag (const Stereo& in, const Stereo& out, int maxLag)
{
    const size_t start = 8000; // well past the priming silence and the codec's settling
    int best = -1;
    double bestScore = -1.0e300;
    for (int lag = 0; lag <= maxLag; ++lag)
    {
        double score = 0.0;
        for (size_t i = start; i < out.size(); ++i)
        {
            const size_t j = i - static_cast<size_t> (lag);
            score += static_cast<double> (out.left[i]) * in.left[j] + static_cast<double> (out.right[i]) * in.right[j];
        }
        if (score > bestScore)
        {
            bestScore = score;
            best = lag;
        }
    }
    return best;
}

/** Normalised correlation of the output with the input delayed by lag. */
double correlationAt (const Stereo& in, const Stereo& out, int lag)
{
    double xy = 0.0, xx = 0.0, yy = 0.0;
    for (size_t i = 8000; i < out.size(); ++i)
    {
        const size_t j = i - static_cast<size_t> (lag);
        xy += static_cast<double> (out.left[i]) * in.left[j] + static_cast<double> (out.right[i]) * in.right[j];
        xx += static_cast<double> (in.left[j]) * in.left[j] + static_cast<double> (in.right[j]) * in.right[j];
        yy += static_cast<double> (out.left[i]) * out.left[i] + static_cast<double> (out.right[i]) * out.right[i];
    }
    return xy / std::sqrt (xx * yy);
}

bool allZero (const Stereo& s, size_t from, size_t to)
{
    for (size_t i = from; i < to; ++i)
        if (s.left[i] != 0.0f || s.right[i] != 0.0f)
            return false;
    return true;
}

/** Codes `frames` consecutive 20 ms frames of `in`, from sample `from`, with an
    encoder and a decoder set up as the round trip sets up its own, and writes
    what is decoded into `out` from sample `to` on (up to its end). */
bool codeFrames (const Stereo& in, size_t from, size_t frames, Stereo& out, size_t to)
{
    int error = 0;
    OpusEncoder* e = opus_encoder_create (48000, 2, OPUS_APPLICATION_AUDIO, &error);
    OpusDecoder* d = opus_decoder_create (48000, 2, &error);
    bool ok = e != nullptr && d != nullptr;
    if (ok)
    {
        opus_encoder_ctl (e, OPUS_SET_BITRATE (96000));
        opus_encoder_ctl (e, OPUS_SET_VBR (1));
        opus_encoder_ctl (e, OPUS_SET_COMPLEXITY (5));
        opus_encoder_ctl (e, OPUS_SET_SIGNAL (OPUS_SIGNAL_MUSIC));
    }
    constexpr size_t frame = OpusRoundTrip::frameSize;
    std::vector<float> pcm (2 * frame), decoded (2 * frame);
    std::vector<unsigned char> packet (OpusRoundTrip::maxPacketBytes);
    for (size_t f = 0; ok && f < frames; ++f)
    {
        for (size_t i = 0; i < frame; ++i)
        {
            pcm[2 * i] = in.left[from + f * frame + i];
            pcm[2 * i + 1] = in.right[from + f * frame + i];
        }
        const auto bytes = opus_encode_float (e, pcm.data(), static_cast<int> (frame), packet.data(), OpusRoundTrip::maxPacketBytes);
        ok = opus_decode_float (d, packet.data(), bytes, decoded.data(), static_cast<int> (frame), 0) == static_cast<int> (frame);
        for (size_t i = 0; i < frame && to + f * frame + i < out.size(); ++i)
        {
            out.left[to + f * frame + i] = decoded[2 * i];
            out.right[to + f * frame + i] = decoded[2 * i + 1];
        }
    }
    if (d != nullptr)
        opus_decoder_destroy (d);
    if (e != nullptr)
        opus_encoder_destroy (e);
    return ok;
}

OpusEncoder* noEncoder() { return nullptr; }
OpusDecoder* noDecoder() { return nullptr; }

//==============================================================================
TEST (OpusRoundTrip, DelaysFollowTheHostRate)
{
    struct Case
    {
        double fs;
        int initialDelay;
        bool resampling;
    };
    // initialDelay = ceil(976 x rate / 48000) + 32
    const Case cases[] = {
        { 48000.0, 1008, false },
        { 44100.0, 929, true },
        { 96000.0, 1984, true },
        { 22050.0, 481, true },
    };

    const int lookahead = encoderLookahead();
    ASSERT_GT (lookahead, 0);

    for (const auto& c : cases)
    {
        OpusRoundTrip rt;
        ASSERT_TRUE (rt.prepare (c.fs, 512)) << c.fs;
        EXPECT_EQ (rt.getInitialDelay(), c.initialDelay) << c.fs;
        EXPECT_EQ (rt.isResampling(), c.resampling) << c.fs;

        // the encoder's lookahead at the host rate, plus 100 samples of each
        // interpolator's own rate when converting
        const double ratio = c.fs / 48000.0;
        const double conversion = c.resampling ? 100.0 * ratio + 100.0 : 0.0;
        EXPECT_EQ (rt.getLatencySamples(), c.initialDelay + std::lround (lookahead * ratio + conversion)) << c.fs;
    }

    OpusRoundTrip at48;
    ASSERT_TRUE (at48.prepare (48000.0, 256));
    EXPECT_EQ (at48.getLatencySamples(), 1008 + lookahead);
}

TEST (OpusRoundTrip, SmallBlockSizesAreRaisedTo64)
{
    OpusRoundTrip rt;
    ASSERT_TRUE (rt.prepare (48000.0, 16));
    EXPECT_EQ (rt.getMaxBlock(), 64);
    ASSERT_TRUE (rt.prepare (48000.0, 2048));
    EXPECT_EQ (rt.getMaxBlock(), 2048);
}

TEST (OpusRoundTrip, OutputIsTheInputDelayedByTheLatency)
{
    for (const double fs : { 48000.0, 44100.0, 96000.0, 32000.0 })
    {
        OpusRoundTrip rt;
        ASSERT_TRUE (rt.prepare (fs, 480));

        const Stereo in = programme (static_cast<size_t> (fs * 1.5), fs, 7);
        const Stereo out = runAll (rt, in, 480);

        // the priming silence is exact, and the output then follows the input
        // at the reported delay, within the interpolators' fractional offset
        EXPECT_TRUE (allZero (out, 0, static_cast<size_t> (rt.getInitialDelay()))) << fs;
        EXPECT_FALSE (allZero (out, static_cast<size_t> (rt.getLatencySamples()), out.size())) << fs;

        const int lag = bestLag (in, out, 3000);
        EXPECT_NEAR (lag, rt.getLatencySamples(), rt.isResampling() ? 1 : 0) << fs;
        EXPECT_GT (correlationAt (in, out, rt.getLatencySamples()), 0.95) << fs;
    }
}

TEST (OpusRoundTrip, ChunkingDoesNotChangeTheOutput)
{
    const int maxBlock = 256;

    for (const double fs : { 48000.0, 44100.0, 88200.0 })
    {
        const Stereo in = programme (static_cast<size_t> (fs * 0.6), fs, 3);

        OpusRoundTrip reference;
        ASSERT_TRUE (reference.prepare (fs, maxBlock));
        const Stereo expected = runAll (reference, in, maxBlock);

        juce::Random rng (11);
        struct Pattern
        {
            const char* name;
            std::function<int (size_t)> chunker;
        };
        const Pattern patterns[] = {
            { "one long block", [] (size_t)
              { return 1 << 30; } },
            { "single samples", [] (size_t)
              { return 1; } },
            { "odd fixed blocks", [] (size_t)
              { return 37; } },
            { "random blocks up to maxBlock", [&rng] (size_t)
              { return 1 + rng.nextInt (maxBlock); } },
            { "random blocks longer than maxBlock", [&rng] (size_t)
              { return 1 + rng.nextInt (5 * maxBlock); } },
        };

        for (const auto& p : patterns)
        {
            OpusRoundTrip rt;
            ASSERT_TRUE (rt.prepare (fs, maxBlock));
            const Stereo out = runInChunks (rt, in, p.chunker);
            EXPECT_TRUE (out.left == expected.left && out.right == expected.right) << fs << " Hz, " << p.name;
        }
    }
}

TEST (OpusRoundTrip, AtTheCodecRateTheOutputIsEveryFrameCodedInTurn)
{
    // At 48 kHz nothing is converted: after the priming silence, the output is
    // the input's 20 ms frames through an encoder and a decoder set up alike,
    // one frame after the other, whichever call did which part of the work.
    const double fs = 48000.0;
    const Stereo in = programme (static_cast<size_t> (fs * 0.8), fs, 21);

    Stereo expected (in.size());
    ASSERT_TRUE (codeFrames (in, 0, in.size() / OpusRoundTrip::frameSize, expected, 1008));

    for (const int chunk : { 64, 1, 37, 960, 5000 })
    {
        OpusRoundTrip rt;
        ASSERT_TRUE (rt.prepare (fs, 512));
        ASSERT_EQ (rt.getInitialDelay(), 1008);
        const Stereo out = runAll (rt, in, chunk);
        EXPECT_TRUE (out.left == expected.left && out.right == expected.right) << "calls of " << chunk;
    }
}

TEST (OpusRoundTrip, AtAnotherRateTheOutputIsTheWholeStreamConvertedCodedAndConvertedBack)
{
    // Whichever call converts, codes or converts back which part, the output is
    // the priming silence and then the one stream the three stages make of the
    // input: converted to 48 kHz, coded frame after frame, converted back.
    for (const double fs : { 44100.0, 96000.0 })
    {
        const Stereo in = programme (static_cast<size_t> (fs * 0.8), fs, 23);
        const double ratio = fs / 48000.0;

        kt07::SincResampler toCodec, fromCodec;
        toCodec.prepare (ratio);
        fromCodec.prepare (1.0 / ratio);
        const int n48 = static_cast<int> (std::floor (static_cast<double> (in.size() - 8) / ratio));
        Stereo at48 (static_cast<size_t> (n48));
        toCodec.process (in.left.data(), in.right.data(), at48.left.data(), at48.right.data(), n48);

        const auto frames = static_cast<size_t> (n48 / OpusRoundTrip::frameSize);
        Stereo coded (frames * OpusRoundTrip::frameSize);
        ASSERT_TRUE (codeFrames (at48, 0, frames, coded, 0));

        const int nBack = static_cast<int> (std::floor (static_cast<double> (coded.size() - 8) * ratio));
        Stereo back (static_cast<size_t> (nBack));
        fromCodec.process (coded.left.data(), coded.right.data(), back.left.data(), back.right.data(), nBack);

        for (const int chunk : { 64, 37, 512, 1 })
        {
            OpusRoundTrip rt;
            ASSERT_TRUE (rt.prepare (fs, 512));
            const Stereo out = runAll (rt, in, chunk);
            const auto delay = static_cast<size_t> (rt.getInitialDelay());
            ASSERT_LT (out.size() - delay, back.size()) << "the reference covers the output";
            size_t differing = 0;
            for (size_t i = 0; i < out.size(); ++i)
            {
                const float l = i < delay ? 0.0f : back.left[i - delay];
                const float r = i < delay ? 0.0f : back.right[i - delay];
                differing += out.left[i] != l || out.right[i] != r;
            }
            EXPECT_EQ (differing, 0u) << fs << " Hz, calls of " << chunk;
        }
    }
}

TEST (OpusRoundTrip, AtTheCodecRateBlocksThatDivideAFrameNeverEncodeAndDecodeInOneCall)
{
    // At 48 kHz the priming delay runs 48 samples past a frame's end, so when
    // the calls line up with the frames (blocks that divide 960 samples) a
    // frame's output is first read in the call after the one that completed
    // it: the encode lands in one call and the decode in the next, and the
    // codec works at most once per call. Every frame is still coded in full.
    // Other rates and blocks leave less room than a call, and a frame that
    // ends early in a call is coded there whole: its output is read at once.
    for (const int block : { 32, 48, 64, 96, 192, 480 })
    {
        const double fs = 48000.0;
        const Stereo in = programme (static_cast<size_t> (fs), fs, 14);
        OpusRoundTrip rt;
        ASSERT_TRUE (rt.prepare (fs, block));

        Stereo work = in;
        int busiest = 0, totalEncodes = 0, totalDecodes = 0;
        for (size_t pos = 0; pos + static_cast<size_t> (block) <= work.size(); pos += static_cast<size_t> (block))
        {
            encodes = decodes = 0;
            countingCodecCalls = true;
            rt.process (work.left.data() + pos, work.right.data() + pos, block);
            countingCodecCalls = false;
            busiest = std::max (busiest, encodes + decodes);
            totalEncodes += encodes;
            totalDecodes += decodes;
        }

        EXPECT_EQ (busiest, 1) << "blocks of " << block;
        EXPECT_EQ (totalEncodes, 50) << "blocks of " << block; // one second of 20 ms frames
        EXPECT_EQ (totalDecodes, 49) << "blocks of " << block; // the last frame's decode falls in the call after the last
    }
}

TEST (OpusRoundTrip, ResetStartsAgainWithSilenceAsAfterPreparation)
{
    for (const double fs : { 48000.0, 44100.0 })
    {
        const Stereo first = programme (static_cast<size_t> (fs * 0.5), fs, 1);
        const Stereo second = programme (static_cast<size_t> (fs * 0.5), fs, 2);

        OpusRoundTrip used;
        ASSERT_TRUE (used.prepare (fs, 512));
        const Stereo before = runAll (used, first, 300);
        ASSERT_FALSE (allZero (before, before.size() - 1000, before.size()));

        used.reset();
        const Stereo after = runAll (used, second, 300);

        OpusRoundTrip fresh;
        ASSERT_TRUE (fresh.prepare (fs, 512));
        const Stereo expected = runAll (fresh, second, 300);

        EXPECT_TRUE (allZero (after, 0, static_cast<size_t> (used.getInitialDelay()))) << fs;
        EXPECT_TRUE (after.left == expected.left && after.right == expected.right) << fs;
    }
}

TEST (OpusRoundTrip, LeavesTheAudioUntouchedWhenItCannotRun)
{
    const Stereo in = programme (3000, 48000.0, 5);

    struct Case
    {
        const char* name;
        OpusRoundTrip::CodecFactory codecs;
        bool prepared;
        double fs;
    };
    const auto defaults = OpusRoundTrip::defaultCodecFactory();
    const Case cases[] = {
        { "never prepared", defaults, false, 48000.0 },
        { "encoder cannot be created", { &noEncoder, defaults.createDecoder }, true, 48000.0 },
        { "decoder cannot be created", { defaults.createEncoder, &noDecoder }, true, 48000.0 },
        { "no codec functions at all", {}, true, 48000.0 },
        { "a rate of 0 Hz", defaults, true, 0.0 },
        { "a negative rate", defaults, true, -44100.0 },
        { "a rate that is not a number", defaults, true, std::numeric_limits<double>::quiet_NaN() },
    };

    for (const auto& c : cases)
    {
        OpusRoundTrip rt (c.codecs);
        if (c.prepared)
        {
            EXPECT_FALSE (rt.prepare (c.fs, 512)) << c.name;
        }
        EXPECT_FALSE (rt.isPrepared()) << c.name;

        // long enough to overrun any buffer that a bad preparation had sized wrongly
        const Stereo out = runAll (rt, in, 512);
        EXPECT_TRUE (out.left == in.left && out.right == in.right) << c.name;

        rt.reset(); // harmless without a codec
        const Stereo again = runAll (rt, in, 100);
        EXPECT_TRUE (again.left == in.left && again.right == in.right) << c.name;
    }
}

TEST (OpusRoundTrip, AFailedPreparationSwitchesAPreparedRoundTripOff)
{
    const Stereo in = programme (3000, 48000.0, 12);

    OpusRoundTrip rt;
    ASSERT_TRUE (rt.prepare (48000.0, 512));
    ASSERT_TRUE (rt.isPrepared());

    EXPECT_FALSE (rt.prepare (0.0, 512));
    EXPECT_FALSE (rt.isPrepared());
    const Stereo out = runAll (rt, in, 512);
    EXPECT_TRUE (out.left == in.left && out.right == in.right);

    // and the next good preparation brings it back as new
    ASSERT_TRUE (rt.prepare (48000.0, 512));
    OpusRoundTrip fresh;
    ASSERT_TRUE (fresh.prepare (48000.0, 512));
    const Stereo a = runAll (rt, in, 512);
    const Stereo b = runAll (fresh, in, 512);
    EXPECT_TRUE (a.left == b.left && a.right == b.right);
}

TEST (OpusRoundTrip, EmptyCallsChangeNothing)
{
    const Stereo in = programme (4000, 48000.0, 9);

    OpusRoundTrip reference, rt;
    ASSERT_TRUE (reference.prepare (48000.0, 512));
    ASSERT_TRUE (rt.prepare (48000.0, 512));

    Stereo probe = in;
    rt.process (probe.left.data(), probe.right.data(), 0);
    rt.process (probe.left.data(), probe.right.data(), -5);
    EXPECT_TRUE (probe.left == in.left && probe.right == in.right);

    // and the pipeline did not move either
    const Stereo a = runAll (reference, in, 512);
    const Stereo b = runAll (rt, in, 512);
    EXPECT_TRUE (a.left == b.left && a.right == b.right);
}

TEST (OpusRoundTrip, NonFiniteInputDoesNotPoisonTheStream)
{
    const double fs = 44100.0;
    Stereo in = programme (static_cast<size_t> (fs), fs, 4);
    in.left[5000] = std::numeric_limits<float>::quiet_NaN();
    in.right[5001] = std::numeric_limits<float>::infinity();

    OpusRoundTrip rt;
    ASSERT_TRUE (rt.prepare (fs, 512));
    const Stereo out = runAll (rt, in, 512);

    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_TRUE (std::isfinite (out.left[i]) && std::isfinite (out.right[i])) << i;
    EXPECT_GT (correlationAt (in, out, rt.getLatencySamples()), 0.9);
}

TEST (OpusRoundTrip, PreparingAgainForAnotherRateStartsClean)
{
    OpusRoundTrip rt;
    ASSERT_TRUE (rt.prepare (44100.0, 256));
    runAll (rt, programme (20000, 44100.0, 6), 256);

    ASSERT_TRUE (rt.prepare (48000.0, 1024));
    EXPECT_FALSE (rt.isResampling());
    EXPECT_EQ (rt.getInitialDelay(), 1008);

    const Stereo in = programme (20000, 48000.0, 8);
    OpusRoundTrip fresh;
    ASSERT_TRUE (fresh.prepare (48000.0, 1024));
    const Stereo a = runAll (rt, in, 1024);
    const Stereo b = runAll (fresh, in, 1024);
    EXPECT_TRUE (a.left == b.left && a.right == b.right);
}

} // namespace

#include "FilePlayer.h"

#include "support/AllocationCounter.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <sndfile.h>
#include <thread>

using kalvo::standalone::FilePlayer;

namespace
{
/** A scratch folder of its own for each test. */
struct Scratch
{
    Scratch()
    {
        dir = juce::File::createTempFile ("kalvo-player");
        dir.createDirectory();
    }
    ~Scratch() { dir.deleteRecursively(); }

    juce::File file (const char* name) const { return dir.getChildFile (name); }

    juce::File dir;
};

/** One vector per channel. */
using Channels = std::vector<std::vector<float>>;

/** Writes the channels through the library, in any format it writes. */
bool writeFile (const juce::File& f, int format, int rate, const Channels& audio)
{
    const int channels = static_cast<int> (audio.size());
    const auto frames = audio[0].size();
    std::vector<float> interleaved (frames * static_cast<size_t> (channels));
    for (size_t i = 0; i < frames; ++i)
        for (int ch = 0; ch < channels; ++ch)
            interleaved[i * static_cast<size_t> (channels) + static_cast<size_t> (ch)] = audio[static_cast<size_t> (ch)][i];
    SF_INFO info {};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* out = sf_open (f.getFullPathName().toRawUTF8(), SFM_WRITE, &info);
    if (out == nullptr)
        return false;
    const bool ok = sf_writef_float (out, interleaved.data(), static_cast<sf_count_t> (frames)) == static_cast<sf_count_t> (frames);
    return sf_close (out) == 0 && ok;
}

constexpr int wavFloat = SF_FORMAT_WAV | SF_FORMAT_FLOAT;

/** Frame i of a ramp: every frame a different value, never 0, exact in a float,
    so that a sample heard names the frame it came from. The right side is negated. */
/** A stereo sine of this frequency, amplitude and length, both channels the same. */
Channels sine (double frequency, double amplitude, double seconds, int rate)
{
    const auto frames = static_cast<size_t> (seconds * rate);
    Channels audio (2, std::vector<float> (frames));
    for (size_t i = 0; i < frames; ++i)
        audio[0][i] = audio[1][i] = static_cast<float> (amplitude * std::sin (2.0 * M_PI * frequency * static_cast<double> (i) / rate));
    return audio;
}

float ramp (juce::int64 i) { return static_cast<float> (i + 1) / 1048576.0f; }

Channels rampFile (int frames)
{
    Channels c (2, std::vector<float> (static_cast<size_t> (frames)));
    for (int i = 0; i < frames; ++i)
    {
        c[0][static_cast<size_t> (i)] = ramp (i);
        c[1][static_cast<size_t> (i)] = -ramp (i);
    }
    return c;
}

/** A bounded wait for the read-ahead thread (not a measure of its speed): true
    once `ready` holds, false after 10 s. */
bool waitFor (const std::function<bool()>& ready)
{
    for (int i = 0; i < 10000; ++i)
    {
        if (ready())
            return true;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return ready();
}

/** What render() wrote, and the position after each block. */
struct Played
{
    std::vector<float> left, right;
    std::vector<std::pair<size_t, double>> positions; // frames rendered so far, position then

    size_t size() const { return left.size(); }

    void render (FilePlayer& p, int n)
    {
        const auto at = left.size();
        left.resize (at + static_cast<size_t> (n));
        right.resize (at + static_cast<size_t> (n));
        p.render (left.data() + at, right.data() + at, n);
        positions.emplace_back (left.size(), p.getPositionSeconds());
    }

    /** The frames before the silence render() wrote once playback stopped. */
    size_t audible() const
    {
        auto n = left.size();
        while (n > 0 && left[n - 1] == 0.0f && right[n - 1] == 0.0f)
            --n;
        return n;
    }
};

/** Renders up to `frames` frames in blocks of the given sizes in turn, each once
    the read-ahead has caught up (so that none meets an empty queue); stops after
    the block in which playback stopped. */
void renderCaughtUp (FilePlayer& p, Played& out, double frames, const std::vector<int>& blocks)
{
    for (size_t k = 0; frames > 0.0 && p.isPlaying(); ++k)
    {
        const int n = static_cast<int> (std::ceil (std::min<double> (frames, blocks[k % blocks.size()])));
        ASSERT_TRUE (waitFor ([&]
                              { return p.hasCaughtUp(); }))
            << "the read-ahead did not catch up";
        out.render (p, n);
        frames -= n;
    }
}
} // namespace

// A file at the device's rate comes out exactly as it is in the file, whatever
// the block sizes, across many refills of the queue, mono on both sides; the
// position follows what was played, and playback stops at the end.
TEST (FilePlayer, PlaysTheFileBitForBitInAnyBlockSize)
{
    Scratch s;
    constexpr int rate = 48000, frames = 158407; // 3.3 s: the queue is refilled many times
    struct Case
    {
        const char* name;
        int format;
        int channels;
    };
    const Case cases[] = {
        { "float.wav", wavFloat, 2 },
        { "pcm24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2 },
        { "mono.wav", wavFloat, 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Noise on the 24-bit grid, so that every format holds it exactly.
        kalvo::test::Noise noise (11);
        Channels audio (static_cast<size_t> (c.channels), std::vector<float> (frames));
        for (auto& channel : audio)
            for (auto& v : channel)
                v = std::round (noise.next() * 0.5f * 8388608.0f) / 8388608.0f;
        ASSERT_TRUE (writeFile (s.file (c.name), c.format, rate, audio));

        // What the reader makes of the file (24-bit samples become floats its way).
        kalvo::tool::AudioInput in;
        ASSERT_EQ (in.open (s.file (c.name)), "");
        juce::AudioBuffer<float> decoded (c.channels, frames);
        ASSERT_EQ (in.read (decoded, 0, frames), frames);

        FilePlayer p;
        p.prepare (rate, 1024);
        ASSERT_EQ (p.open (s.file (c.name)), "");
        EXPECT_EQ (p.getFileChannels(), c.channels);
        EXPECT_DOUBLE_EQ (p.getLengthSeconds(), static_cast<double> (frames) / rate);
        p.setPlaying (true);
        Played out;
        renderCaughtUp (p, out, 2.0 * frames, { 1, 7, 313, 1024, 64, 999 });

        EXPECT_FALSE (p.isPlaying());
        ASSERT_GE (out.size(), static_cast<size_t> (frames));
        for (size_t i = 0; i < out.size(); ++i)
        {
            const auto at = static_cast<int> (i);
            const bool inFile = at < frames;
            ASSERT_EQ (out.left[i], inFile ? decoded.getSample (0, at) : 0.0f) << i;
            ASSERT_EQ (out.right[i], inFile ? decoded.getSample (c.channels - 1, at) : 0.0f) << i;
            ASSERT_NEAR (out.left[i], inFile ? audio[0][i] : 0.0f, 1.0 / 8388608) << i;
        }
        for (const auto& [rendered, position] : out.positions)
            ASSERT_NEAR (position, static_cast<double> (std::min<size_t> (rendered, frames)) / rate, 1e-9) << rendered;
        EXPECT_DOUBLE_EQ (p.getPositionSeconds(), p.getLengthSeconds());
    }
}

// A file at another rate is converted on the read-ahead: what comes out covers
// the file at the device's rate, a sine keeps its frequency, its level (to
// 0.02 dB: the kernel's own 0.09 dB loss is made up) and its place in time (the
// position names the time of what is heard);
// a device restarted at another rate part-way goes on from the same position.
TEST (FilePlayer, ConvertsAnotherRateOnTheReadAhead)
{
    Scratch s;
    constexpr double frequency = 997.0, amplitude = 0.5, seconds = 2.0;
    struct Case
    {
        int fileRate;
        double deviceRate;
        double then; // a second prepare at this rate after 0.8 s; 0: none
    };
    const Case cases[] = {
        { 44100, 48000.0, 0.0 },
        { 96000, 44100.0, 0.0 },
        { 48000, 48000.0, 44100.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.fileRate) + " Hz file, " + std::to_string (static_cast<int> (c.deviceRate)) + " Hz device, then " + std::to_string (static_cast<int> (c.then)));
        const auto f = s.file ("sine.wav");
        ASSERT_TRUE (writeFile (f, wavFloat, c.fileRate, sine (frequency, amplitude, seconds, c.fileRate)));

        FilePlayer p;
        p.prepare (c.deviceRate, 480);
        ASSERT_EQ (p.open (f), "");
        p.setPlaying (true);
        double rate = c.deviceRate;
        if (c.then > 0.0)
        {
            Played first;
            renderCaughtUp (p, first, 0.8 * c.deviceRate, { 480 });
            const double at = p.getPositionSeconds();
            EXPECT_NEAR (at, 0.8, 1e-9);
            p.prepare (c.then, 480);
            EXPECT_NEAR (p.getPositionSeconds(), at, 1e-9);
            EXPECT_TRUE (p.isPlaying());
            rate = c.then;
        }
        const double from = p.getPositionSeconds();
        Played out;
        renderCaughtUp (p, out, 10.0 * rate, { 480 });
        EXPECT_FALSE (p.isPlaying());
        EXPECT_DOUBLE_EQ (p.getPositionSeconds(), seconds);

        const auto heard = static_cast<double> (out.audible());
        EXPECT_NEAR (heard, (seconds - from) * rate, 1.0);

        // The steady part, 0.1 s in from either end.
        const auto begin = static_cast<size_t> (0.1 * rate);
        const auto end = static_cast<size_t> (heard - 0.1 * rate);
        std::vector<double> rising; // where the sine crosses 0 upwards, in frames
        double power = 0.0, residual = 0.0;
        size_t block = 0;
        for (size_t i = begin; i < end; ++i)
        {
            const double a = out.left[i - 1], b = out.left[i];
            if (a < 0.0 && b >= 0.0)
                rising.push_back (static_cast<double> (i - 1) + a / (a - b));
            power += b * b;
            ASSERT_EQ (out.right[i], out.left[i]);

            // The frame's time in the file, from the position after its block.
            while (out.positions[block].first <= i)
                ++block;
            const double t = out.positions[block].second - static_cast<double> (out.positions[block].first - i) / rate;
            const double ideal = amplitude * std::sin (2.0 * M_PI * frequency * t);
            residual += (b - ideal) * (b - ideal);
        }
        ASSERT_GT (rising.size(), 100u);
        const double measured = static_cast<double> (rising.size() - 1) / (rising.back() - rising.front()) * rate;
        EXPECT_NEAR (measured, frequency, 0.01);
        const double rms = std::sqrt (power / static_cast<double> (end - begin));
        EXPECT_NEAR (20.0 * std::log10 (rms / (amplitude / std::sqrt (2.0))), 0.0, 0.02);
        EXPECT_LT (10.0 * std::log10 (residual / power), -50.0) << "the audio is not where the position says";
    }
}

// The low-pass ahead of a conversion down to the device's rate: flat through
// the audible band, and what lies above the device's Nyquist frequency is gone
// before it can fold back.
TEST (FilePlayer, TheLowPassBeforeADownConversionIsFlatThenClosed)
{
    for (const auto& [fileRate, deviceRate] : { std::pair { 96000.0, 48000.0 }, { 96000.0, 44100.0 }, { 192000.0, 44100.0 }, { 48000.0, 44100.0 }, { 88200.0, 48000.0 } })
    {
        SCOPED_TRACE (std::to_string (fileRate) + " Hz to " + std::to_string (deviceRate) + " Hz");
        kalvo::standalone::AntiAliasFilter f;
        f.prepare (fileRate, deviceRate);
        EXPECT_EQ (f.numTaps() % 2, 1);
        double worstPass = 0.0, leastStop = 1000.0;
        for (int i = 0; i <= 400; ++i)
            worstPass = std::max (worstPass, std::abs (f.gainDb (0.45 * deviceRate * i / 400.0)));
        for (int i = 0; i <= 2000; ++i)
            leastStop = std::min (leastStop, -f.gainDb (0.5 * deviceRate + (0.5 * fileRate - 0.5 * deviceRate) * i / 2000.0));
        EXPECT_LT (worstPass, 0.001);
        EXPECT_GT (leastStop, 90.0);
    }
}

// A tone between the device's Nyquist frequency and the file's is not heard,
// not even folded back into the audible band; one below it plays at its level.
TEST (FilePlayer, AToneAboveTheDevicesNyquistDoesNotFoldBack)
{
    Scratch s;
    constexpr double amplitude = 0.5, seconds = 1.0;
    struct Case
    {
        int fileRate;
        double deviceRate, frequency;
        bool heard;
    };
    const Case cases[] = {
        { 96000, 48000.0, 30000.0, false }, // would fold to 18 kHz
        { 96000, 44100.0, 30000.0, false }, // to 14.1 kHz
        { 192000, 44100.0, 40000.0, false }, // to 4.1 kHz
        { 48000, 44100.0, 23000.0, false }, // to 21.1 kHz
        { 96000, 48000.0, 15000.0, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.fileRate) + " Hz file, " + std::to_string (c.frequency) + " Hz tone, " + std::to_string (static_cast<int> (c.deviceRate)) + " Hz device");
        const auto f = s.file ("tone.wav");
        ASSERT_TRUE (writeFile (f, wavFloat, c.fileRate, sine (c.frequency, amplitude, seconds, c.fileRate)));

        FilePlayer p;
        p.prepare (c.deviceRate, 512);
        ASSERT_EQ (p.open (f), "");
        p.setPlaying (true);
        Played out;
        renderCaughtUp (p, out, 2.0 * c.deviceRate, { 512 });

        // The steady part, 0.1 s in from either end.
        double power = 0.0;
        const auto begin = static_cast<size_t> (0.1 * c.deviceRate), end = static_cast<size_t> (0.9 * c.deviceRate);
        for (size_t i = begin; i < end; ++i)
            power += out.left[i] * out.left[i];
        const double levelDb = 10.0 * std::log10 (power / static_cast<double> (end - begin) / (amplitude * amplitude / 2.0) + 1e-30);
        if (c.heard)
            EXPECT_NEAR (levelDb, 0.0, 0.02);
        else
            EXPECT_LT (levelDb, -85.0);
    }
}

// A seek drops what the queue held from before it: silence comes first, for as
// long as the read-ahead takes, and then exactly the frame sought, never a
// sample from the old position; the position says the time sought at once.
TEST (FilePlayer, ASeekPlaysFromTheFrameSoughtNeverStaleAudio)
{
    Scratch s;
    constexpr int rate = 48000, frames = 3 * rate;
    ASSERT_TRUE (writeFile (s.file ("ramp.wav"), wavFloat, rate, rampFile (frames)));
    struct Case
    {
        const char* what;
        double playFirst; // seconds, the queue then full from there on
        bool paused;
        double seekTo;
        juce::int64 frame;
    };
    const Case cases[] = {
        { "forwards while playing", 0.5, false, 2.0, 96000 },
        { "backwards while playing", 1.5, false, 0.25, 12000 },
        { "while paused, between block boundaries", 0.5, true, 1.2345, 59256 },
        { "before the start", 0.5, false, -1.0, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        FilePlayer p;
        p.prepare (rate, 512);
        ASSERT_EQ (p.open (s.file ("ramp.wav")), "");
        p.setPlaying (true);
        Played before;
        renderCaughtUp (p, before, c.playFirst * rate, { 500 });
        ASSERT_TRUE (waitFor ([&]
                              { return p.hasCaughtUp(); }));

        if (c.paused)
            p.setPlaying (false);
        p.seek (c.seekTo);
        EXPECT_DOUBLE_EQ (p.getPositionSeconds(), static_cast<double> (c.frame) / rate);
        Played out;
        if (c.paused)
        {
            out.render (p, 256);
            p.setPlaying (true);
        }
        ASSERT_TRUE (waitFor ([&]
                              {
                                  out.render (p, 256);
                                  return out.audible() > 0; }));
        renderCaughtUp (p, out, 0.5 * rate, { 256 });

        size_t first = 0;
        while (out.left[first] == 0.0f && out.right[first] == 0.0f)
            ++first;
        EXPECT_EQ (std::llround (out.left[first] * 1048576.0) - 1, c.frame) << "the first frame heard";
        for (size_t i = first; i < out.size(); ++i)
        {
            ASSERT_EQ (out.left[i], ramp (c.frame + static_cast<juce::int64> (i - first))) << i - first;
            ASSERT_EQ (out.right[i], -out.left[i]);
        }
        EXPECT_NEAR (p.getPositionSeconds(), static_cast<double> (c.frame + static_cast<juce::int64> (out.size() - first)) / rate, 1e-9);
    }
}

// Looping, the end runs into the start with no gap, sample for sample (a file
// shorter than the queue, so that several passes are queued at once); not
// looping, playback stops at the end. Either way also when looping changes
// after the read-ahead has passed the end but playback has not.
TEST (FilePlayer, LoopsWithoutAGapOrStopsAtTheEnd)
{
    Scratch s;
    constexpr int rate = 48000, frames = 30011;
    ASSERT_TRUE (writeFile (s.file ("ramp.wav"), wavFloat, rate, rampFile (frames)));
    struct Case
    {
        const char* what;
        bool loopFromTheStart;
        bool changedAfter; // 0.3 s, when the queue already reaches past the end
        bool loops;
    };
    const Case cases[] = {
        { "looping", true, false, true },
        { "not looping", false, false, false },
        { "looping turned on near the end", false, true, true },
        { "looping turned off near the end", true, true, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        FilePlayer p;
        p.prepare (rate, 512);
        ASSERT_EQ (p.open (s.file ("ramp.wav")), "");
        p.setLooping (c.loopFromTheStart);
        p.setPlaying (true);
        Played out;
        if (c.changedAfter)
        {
            renderCaughtUp (p, out, 0.3 * rate, { 300 });
            p.setLooping (! c.loopFromTheStart);
        }
        renderCaughtUp (p, out, 3.3 * frames - static_cast<double> (out.size()), { 300, 1024 });

        EXPECT_EQ (p.isPlaying(), c.loops);
        const size_t total = out.size();
        for (size_t i = 0; i < total; ++i)
        {
            const float expected = c.loops || i < frames ? ramp (static_cast<juce::int64> (i % frames)) : 0.0f;
            ASSERT_EQ (out.left[i], expected) << i;
            ASSERT_EQ (out.right[i], -expected) << i;
        }
        if (c.loops)
        {
            EXPECT_GE (total, static_cast<size_t> (3.3 * frames) - 1);
        }
        EXPECT_NEAR (p.getPositionSeconds(), static_cast<double> (c.loops ? total % frames : frames) / rate, 1e-9);
    }
}

// render() on every path it has: nothing open, paused, playing while the queue
// is refilled, right after a seek (old slots passed over, the queue empty),
// across the loop's join and at the end; at the device's rate and converted.
TEST (FilePlayer, RenderAllocatesNothing)
{
    if (! kalvo::test::AllocationCounter::available())
        GTEST_SKIP() << "allocations are not counted in sanitizer builds";

    Scratch s;
    for (const int fileRate : { 48000, 44100 })
    {
        SCOPED_TRACE (fileRate);
        const int frames = fileRate * 3 / 2;
        ASSERT_TRUE (writeFile (s.file ("ramp.wav"), wavFloat, fileRate, rampFile (frames)));

        FilePlayer p;
        p.prepare (48000, 512);
        long allocations = 0;
        std::vector<float> left (512), right (512);
        size_t audible = 0;
        const auto render = [&] (int n)
        {
            {
                const kalvo::test::AllocationCounter counter;
                p.render (left.data(), right.data(), n);
                allocations += counter.count();
            }
            audible += static_cast<size_t> (std::count_if (left.begin(), left.begin() + n, [] (float v)
                                                           { return v != 0.0f; }));
        };
        const auto caughtUp = [&]
        { return p.hasCaughtUp(); };

        render (512);
        ASSERT_EQ (p.open (s.file ("ramp.wav")), "");
        ASSERT_TRUE (waitFor (caughtUp));
        render (512);
        p.setPlaying (true);
        for (int k = 0; k < 100; ++k) // faster than real time: the reader refills meanwhile
            render (k % 2 == 0 ? 512 : 77);
        // Right after a seek: the old slots are passed over, the new ones not there yet.
        p.seek (0.2);
        for (int k = 0; k < 4; ++k)
            render (128);
        // The callbacks go on while paused (they pass over old slots, so that the
        // reader has room).
        const auto refill = [&]
        {
            p.setPlaying (false);
            ASSERT_TRUE (waitFor ([&]
                                  {
                                      render (512);
                                      return p.hasCaughtUp(); }));
            p.setPlaying (true);
        };
        refill();
        p.setLooping (true);
        p.seek (1.4);
        refill();
        for (int k = 0; k < 60; ++k)
            render (512);
        p.setLooping (false);
        for (int k = 0; k < 400 && p.isPlaying(); ++k)
        {
            ASSERT_TRUE (waitFor (caughtUp));
            render (512);
        }
        p.setPlaying (false);
        render (512);

        EXPECT_EQ (allocations, 0);
        EXPECT_GT (audible, static_cast<size_t> (frames)) << "the file was played, round the loop";
        EXPECT_DOUBLE_EQ (p.getPositionSeconds(), 1.5) << "and to its end";
    }
}

// A file that cannot be opened is refused in one line, and the file playing
// goes on as if nothing had happened.
TEST (FilePlayer, ABadFileLeavesTheOpenOnePlaying)
{
    Scratch s;
    constexpr int rate = 48000, frames = 2 * rate;
    ASSERT_TRUE (writeFile (s.file ("ramp.wav"), wavFloat, rate, rampFile (frames)));
    ASSERT_TRUE (s.file ("text.wav").replaceWithText ("not audio at all"));
    ASSERT_TRUE (writeFile (s.file ("four.wav"), wavFloat, rate, Channels (4, std::vector<float> (100))));

    FilePlayer p;
    p.prepare (rate, 512);
    ASSERT_EQ (p.open (s.file ("ramp.wav")), "");
    p.setPlaying (true);
    Played out;
    renderCaughtUp (p, out, 0.3 * rate, { 500 });

    for (const char* name : { "missing.wav", "text.wav", "four.wav" })
    {
        SCOPED_TRACE (name);
        const auto e = p.open (s.file (name));
        EXPECT_EQ (e.rfind (s.file (name).getFullPathName().toStdString() + ": ", 0), 0u) << e;
        EXPECT_EQ (e.find ('\n'), std::string::npos) << e;
        EXPECT_TRUE (p.hasFile());
        EXPECT_EQ (p.getFile(), s.file ("ramp.wav"));
        EXPECT_EQ (p.getFileChannels(), 2);
        EXPECT_DOUBLE_EQ (p.getLengthSeconds(), 2.0);
        EXPECT_TRUE (p.isPlaying());
        renderCaughtUp (p, out, 0.1 * rate, { 500 });
    }
    ASSERT_EQ (out.audible(), out.size());
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ (out.left[i], ramp (static_cast<juce::int64> (i))) << i;
}

// A FLAC file damaged part-way plays up to the damage, then playback stops there
// and the reader's one line is handed over, once.
TEST (FilePlayer, ADamagedFileStopsPlaybackWithTheReadersError)
{
    Scratch s;
    constexpr int rate = 48000;
    kalvo::test::Noise noise (5);
    Channels audio (2, std::vector<float> (5 * rate));
    for (auto& channel : audio)
        for (auto& v : channel)
            v = 0.3f * noise.next();
    ASSERT_TRUE (writeFile (s.file ("whole.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, rate, audio));
    juce::MemoryBlock bytes;
    ASSERT_TRUE (s.file ("whole.flac").loadFileAsData (bytes));
    auto* b = static_cast<unsigned char*> (bytes.getData());
    for (size_t i = bytes.getSize() / 2; i < bytes.getSize() / 2 + 64; ++i)
        b[i] ^= 0x5a;
    ASSERT_TRUE (s.file ("damaged.flac").replaceWithData (bytes.getData(), bytes.getSize()));

    // What the reader itself makes of the file.
    kalvo::tool::AudioInput in;
    ASSERT_EQ (in.open (s.file ("damaged.flac")), "");
    juce::AudioBuffer<float> decoded (2, 5 * rate);
    int good = 0; // read a frame at a time, so that none decoded before the damage is lost
    while (const int n = in.read (decoded, good, 1))
        good += n;
    ASSERT_NE (in.getError(), "");

    FilePlayer p;
    p.prepare (rate, 512);
    ASSERT_EQ (p.open (s.file ("damaged.flac")), "");
    p.setPlaying (true);
    Played out;
    renderCaughtUp (p, out, 10.0 * rate, { 512 });

    EXPECT_FALSE (p.isPlaying());
    EXPECT_EQ (p.takeError(), in.getError());
    EXPECT_EQ (p.takeError(), "");
    const auto heard = out.audible();
    EXPECT_GT (heard, static_cast<size_t> (rate)); // played up to the damage...
    EXPECT_LE (heard, static_cast<size_t> (good)); // ...and not past it
    for (size_t i = 0; i < heard; ++i)
        ASSERT_EQ (out.left[i], decoded.getSample (0, static_cast<int> (i))) << i;
    EXPECT_NEAR (p.getPositionSeconds(), static_cast<double> (heard) / rate, 1.0 / rate);
}

// Closing, or destroying the player, while the reader is busy converting stops
// it; after a close nothing more is heard, and the next file plays from its start.
TEST (FilePlayer, ClosingOrDestroyingMidReadStopsTheReader)
{
    Scratch s;
    ASSERT_TRUE (writeFile (s.file ("long.wav"), wavFloat, 44100, rampFile (30 * 44100)));
    ASSERT_TRUE (writeFile (s.file ("ramp.wav"), wavFloat, 48000, rampFile (48000)));
    for (const bool destroy : { false, true })
    {
        SCOPED_TRACE (destroy ? "destroyed" : "closed");
        auto p = std::make_unique<FilePlayer>();
        p->prepare (48000, 512);
        ASSERT_EQ (p->open (s.file ("long.wav")), "");
        p->setPlaying (true);
        Played out;
        out.render (*p, 512); // the reader is still filling the queue
        if (destroy)
        {
            p.reset();
            continue;
        }
        p->close();
        EXPECT_FALSE (p->hasFile());
        EXPECT_FALSE (p->isPlaying());
        EXPECT_EQ (p->getLengthSeconds(), 0.0);
        p->setPlaying (true);
        EXPECT_FALSE (p->isPlaying()) << "nothing to play";
        ASSERT_TRUE (waitFor ([&]
                              { return p->hasCaughtUp(); }));
        Played after;
        after.render (*p, 4096);
        EXPECT_EQ (after.audible(), 0u);

        ASSERT_EQ (p->open (s.file ("ramp.wav")), "");
        p->setPlaying (true);
        renderCaughtUp (*p, after, 1000, { 1000 });
        EXPECT_EQ (after.left[4096], ramp (0));
        EXPECT_EQ (after.left[4096 + 999], ramp (999));
    }
}

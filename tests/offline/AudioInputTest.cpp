#include "AudioFiles.h"
#include "Tool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sndfile.h>
#include <sstream>
#include <string_view>

using namespace kalvo::tool;

namespace
{
/** A scratch folder of its own for each test. */
struct Scratch
{
    Scratch()
    {
        dir = juce::File::createTempFile ("kalvo-input");
        dir.createDirectory();
    }
    ~Scratch() { dir.deleteRecursively(); }

    std::string path (const std::string& name) const { return dir.getChildFile (name).getFullPathName().toStdString(); }

    juce::File dir;
};

/** Seeded noise, 0.3 peak, different on each channel; interleaved. */
std::vector<float> noise (int channels, int frames, unsigned seed = 7)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> uniform (-0.3f, 0.3f);
    std::vector<float> s (static_cast<size_t> (channels * frames));
    for (auto& v : s)
        v = uniform (random);
    return s;
}

/** Two tones per channel, well inside every lossy codec's band; interleaved. */
std::vector<float> tones (int channels, int frames, double rate)
{
    std::vector<float> s (static_cast<size_t> (channels * frames));
    for (int i = 0; i < frames; ++i)
        for (int ch = 0; ch < channels; ++ch)
        {
            const double t = i / rate, f = ch == 0 ? 440.0 : 660.0;
            s[static_cast<size_t> (i * channels + ch)] = static_cast<float> (0.25 * std::sin (2.0 * M_PI * f * t) + 0.1 * std::sin (2.0 * M_PI * 4.1 * f * t));
        }
    return s;
}

/** Writes interleaved samples with the library itself, in any format it writes. */
bool writeWithLibrary (const std::string& path, int format, int channels, int rate, const std::vector<float>& samples)
{
    SF_INFO info {};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open (path.c_str(), SFM_WRITE, &info);
    if (f == nullptr)
        return false;
    const auto frames = static_cast<sf_count_t> (samples.size()) / channels;
    const bool ok = sf_writef_float (f, samples.data(), frames) == frames;
    return sf_close (f) == 0 && ok;
}

/** Every frame the reader gives, interleaved; the error or note is kept. */
struct ReadBack
{
    std::string openError, error, note;
    int channels = 0;
    double rate = 0.0;
    std::vector<float> samples;
};

ReadBack readThrough (const juce::File& f, int blockSize = 1000)
{
    ReadBack r;
    AudioInput in;
    r.openError = in.open (f);
    if (! r.openError.empty())
        return r;
    r.channels = in.getNumChannels();
    r.rate = in.getSampleRate();
    juce::AudioBuffer<float> block (r.channels, blockSize);
    while (const int n = in.read (block, 0, blockSize))
        for (int i = 0; i < n; ++i)
            for (int ch = 0; ch < r.channels; ++ch)
                r.samples.push_back (block.getSample (ch, i));
    r.error = in.getError();
    r.note = in.getShortfallNote();
    return r;
}

double rmsOf (const std::vector<float>& s, int channel, int channels)
{
    double sum = 0.0;
    size_t n = 0;
    for (size_t i = static_cast<size_t> (channel); i < s.size(); i += static_cast<size_t> (channels), ++n)
        sum += static_cast<double> (s[i]) * s[i];
    return n > 0 ? std::sqrt (sum / static_cast<double> (n)) : 0.0;
}

int runTool (const std::vector<std::string>& args, std::string& errors)
{
    std::ostringstream out, err;
    const int code = kalvo::tool::runTool (args, out, err);
    errors = err.str();
    return code;
}
} // namespace

// Every container and encoding a producer is likely to have, written by the
// library and read back through the tool's reader: lossless ones to the last bit
// of their resolution, lossy ones to their level and full length; and each is
// checked by the tool from end to end.
TEST (AudioInput, ReadsEveryFormatAndEncoding)
{
    Scratch s;
    constexpr int rate = 48000, frames = 72000;
    struct Case
    {
        const char* name;
        int format;
        int channels;
        double tolerance; // largest difference from what was written; < 0: lossy
    };
    const Case cases[] = {
        { "pcm16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 1.0 / 32768 },
        { "pcm24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 1.0 / 8388608 },
        { "pcm32.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 2, 1e-7 },
        { "float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 0.0 },
        { "double.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 2, 0.0 },
        { "mono-double.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 1, 0.0 },
        { "pcm24.rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_24, 2, 1.0 / 8388608 },
        { "float.w64", SF_FORMAT_W64 | SF_FORMAT_FLOAT, 2, 0.0 },
        { "pcm16.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 2, 1.0 / 32768 },
        { "pcm24.caf", SF_FORMAT_CAF | SF_FORMAT_PCM_24, 2, 1.0 / 8388608 },
        { "float.caf", SF_FORMAT_CAF | SF_FORMAT_FLOAT, 1, 0.0 },
        { "pcm24.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 2, 1.0 / 8388608 },
        { "vorbis.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 2, -1.0 },
        { "opus.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 2, -1.0 },
        { "layer3.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 2, -1.0 },
        { "mono.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 1, -1.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto written = c.tolerance >= 0.0 ? noise (c.channels, frames) : tones (c.channels, frames, rate);
        ASSERT_TRUE (writeWithLibrary (s.path (c.name), c.format, c.channels, rate, written));

        const auto r = readThrough (juce::File (s.path (c.name)));
        ASSERT_EQ (r.openError, "");
        EXPECT_EQ (r.error, "");
        EXPECT_EQ (r.note, "");
        EXPECT_EQ (r.channels, c.channels);
        EXPECT_EQ (r.rate, rate);
        ASSERT_EQ (r.samples.size(), written.size()); // lossy ones too: their padding is taken off
        if (c.tolerance >= 0.0)
        {
            double worst = 0.0;
            for (size_t i = 0; i < written.size(); ++i)
                worst = std::max (worst, std::abs (static_cast<double> (r.samples[i]) - written[i]));
            EXPECT_LE (worst, c.tolerance);
        }
        else
        {
            for (int ch = 0; ch < c.channels; ++ch)
                EXPECT_NEAR (20.0 * std::log10 (rmsOf (r.samples, ch, c.channels) / rmsOf (written, ch, c.channels)), 0.0, 0.5);
        }

        std::string errors;
        const auto out = s.path (std::string (c.name) + ".out.wav");
        EXPECT_EQ (runTool ({ "render", s.path (c.name), "-o", out, "--quiet" }, errors), 0) << errors;
        EXPECT_EQ (errors, "");
        const auto back = readThrough (juce::File (out));
        EXPECT_EQ (back.samples.size(), written.size());
    }
}

// A FLAC file with one damaged frame in its middle: the decoder cannot go on
// in place, so the run ends with one line naming where, and no output at all
// (a check stops the same way). Cut at its end instead, it is read to its true
// end with a note, as before.
TEST (AudioInput, ADamagedFrameEndsTheRunWithItsPosition)
{
    Scratch s;
    constexpr int rate = 48000;
    ASSERT_TRUE (writeWithLibrary (s.path ("whole.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, rate, noise (2, 5 * rate)));
    juce::MemoryBlock bytes;
    ASSERT_TRUE (juce::File (s.path ("whole.flac")).loadFileAsData (bytes));
    auto* b = static_cast<unsigned char*> (bytes.getData());
    const size_t middle = bytes.getSize() / 2;
    for (size_t i = middle; i < middle + 64; ++i)
        b[i] ^= 0x5a;
    ASSERT_TRUE (juce::File (s.path ("damaged.flac")).replaceWithData (bytes.getData(), bytes.getSize()));

    const auto r = readThrough (juce::File (s.path ("damaged.flac")));
    ASSERT_EQ (r.openError, "");
    // The decoder's own words sit in the brackets.
    EXPECT_EQ (r.error.rfind (s.path ("damaged.flac") + ": is damaged at 0:02 (", 0), 0u) << r.error;
    EXPECT_TRUE (juce::String (r.error).endsWith ("); the audio after it cannot be read in its place")) << r.error;

    for (const char* command : { "render", "check" })
    {
        SCOPED_TRACE (command);
        std::vector<std::string> args { command, s.path ("damaged.flac"), "--quiet" };
        if (std::string (command) == "render")
            args.insert (args.end(), { "-o", s.path ("out.wav") });
        std::string errors;
        EXPECT_EQ (runTool (args, errors), 1);
        EXPECT_EQ (errors, "kalvo: " + r.error + "\n");
        // Neither the output nor its partial file is left.
        EXPECT_EQ (s.dir.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 2);
        EXPECT_EQ (s.dir.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 2);
    }
    // The same run without the learn pass meets the damage during the bounce itself.
    std::string errors;
    EXPECT_EQ (runTool ({ "render", s.path ("damaged.flac"), "-o", s.path ("out.wav"), "--no-learn-pass", "--quiet" }, errors), 1);
    EXPECT_FALSE (juce::File (s.path ("out.wav")).exists());

    bytes.reset(); // a load appends
    ASSERT_TRUE (juce::File (s.path ("whole.flac")).loadFileAsData (bytes));
    bytes.setSize (bytes.getSize() - 100);
    ASSERT_TRUE (juce::File (s.path ("cut.flac")).replaceWithData (bytes.getData(), bytes.getSize()));
    const auto cut = readThrough (juce::File (s.path ("cut.flac")));
    EXPECT_EQ (cut.error, "");
    EXPECT_NE (cut.note.find ("cut.flac: its header claims 240000 frames (5.0 s) but the file ends earlier"), std::string::npos) << cut.note;
}

// Lossy files damaged in the middle: an Ogg Vorbis file whose decoder skips a
// broken page (its last page still says how long it is) and an MP3 file whose
// decoder gives up part-way both end the run in one line, with no output; the
// MP3 decoder's own notes do not reach the screen.
TEST (AudioInput, DamagedLossyFilesEndTheRunInOneLine)
{
    Scratch s;
    constexpr int rate = 44100;
    struct Case
    {
        const char* name;
        int format;
        double at; // where the damage starts, as a share of the file
        size_t bytes;
        const char* says;
    };
    const Case cases[] = {
        { "damaged.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 0.5, 64, ": is damaged: " },
        { "damaged.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 0.3, 1200, ": is damaged at 0:0" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (writeWithLibrary (s.path ("whole"), c.format, 2, rate, tones (2, 20 * rate, rate)));
        juce::MemoryBlock bytes;
        ASSERT_TRUE (juce::File (s.path ("whole")).loadFileAsData (bytes));
        auto* b = static_cast<unsigned char*> (bytes.getData());
        const auto from = static_cast<size_t> (static_cast<double> (bytes.getSize()) * c.at);
        for (size_t i = from; i < from + c.bytes; ++i)
            b[i] ^= 0x5a;
        ASSERT_TRUE (juce::File (s.path (c.name)).replaceWithData (bytes.getData(), bytes.getSize()));
        juce::File (s.path ("whole")).deleteFile();

        std::string errors;
        EXPECT_EQ (runTool ({ "render", s.path (c.name), "-o", s.path ("out.wav"), "--quiet" }, errors), 1);
        EXPECT_EQ (errors.rfind ("kalvo: " + s.path (c.name) + c.says, 0), 0u) << errors;
        EXPECT_EQ (std::count (errors.begin(), errors.end(), '\n'), 1) << errors;
        EXPECT_FALSE (juce::File (s.path ("out.wav")).exists());
    }
}

// An MP3 decoder that meets a broken frame header resyncs and goes on without
// that frame, so that all that follows comes early. The encoder's tag counts
// the frames and bytes of the stream: a file that holds all those bytes but
// decodes to fewer frames lost some in the middle and ends the run. One cut
// short holds fewer bytes than its tag counts: it is read to its true end with
// a note, as a cut FLAC file is.
TEST (AudioInput, AnMp3FileThatSkipsAFrameEndsTheRunAndACutOneIsReadToItsEnd)
{
    Scratch s;
    constexpr int rate = 44100, frames = 20 * rate;
    ASSERT_TRUE (writeWithLibrary (s.path ("whole.mp3"), SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 2, rate, tones (2, frames, rate)));
    ASSERT_EQ (readThrough (juce::File (s.path ("whole.mp3"))).samples.size(), static_cast<size_t> (2 * frames));
    juce::MemoryBlock whole;
    ASSERT_TRUE (juce::File (s.path ("whole.mp3")).loadFileAsData (whole));

    juce::MemoryBlock bytes (whole);
    auto* b = static_cast<unsigned char*> (bytes.getData());
    size_t header = bytes.getSize() / 2;
    while (header + 1 < bytes.getSize() && ! (b[header] == 0xff && (b[header + 1] & 0xe0) == 0xe0))
        ++header;
    ASSERT_LT (header + 1, bytes.getSize());
    b[header] = 0; // the frame's sync word
    ASSERT_TRUE (juce::File (s.path ("skips.mp3")).replaceWithData (bytes.getData(), bytes.getSize()));

    for (const char* command : { "render", "check" })
    {
        SCOPED_TRACE (command);
        std::vector<std::string> args { command, s.path ("skips.mp3"), "--quiet" };
        if (std::string (command) == "render")
            args.insert (args.end(), { "-o", s.path ("out.wav"), "--no-learn-pass" });
        std::string errors;
        EXPECT_EQ (runTool (args, errors), 1);
        EXPECT_EQ (errors, "kalvo: " + s.path ("skips.mp3") + ": is damaged: part of it could not be decoded before 0:20; the audio after the gap cannot be read in its place\n");
        EXPECT_FALSE (juce::File (s.path ("out.wav")).exists());
    }

    ASSERT_TRUE (juce::File (s.path ("cut.mp3")).replaceWithData (whole.getData(), whole.getSize() * 6 / 10));
    const auto cut = readThrough (juce::File (s.path ("cut.mp3")));
    EXPECT_EQ (cut.error, "");
    EXPECT_NE (cut.note.find ("cut.mp3: its header claims 882000 frames (20.0 s) but the file ends earlier; read to its true end: "), std::string::npos) << cut.note;
    EXPECT_NEAR (static_cast<double> (cut.samples.size()) / (2 * frames), 0.6, 0.02);
    std::string errors;
    EXPECT_EQ (runTool ({ "render", s.path ("cut.mp3"), "-o", s.path ("out.wav"), "--quiet" }, errors), 0) << errors;
    EXPECT_EQ (readThrough (juce::File (s.path ("out.wav"))).samples.size(), cut.samples.size());
}

// Files that are not what they claim: each is refused in one line naming the
// file, before any work, never read as something else.
TEST (AudioInput, WhatCannotBeReadIsRefusedInOneLine)
{
    Scratch s;
    const auto four = noise (4, 4800);
    ASSERT_TRUE (writeWithLibrary (s.path ("four.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 4, 48000, four));
    // The library reads Sun/NeXT files, but a mix in one is not expected here.
    ASSERT_TRUE (writeWithLibrary (s.path ("sun.au"), SF_FORMAT_AU | SF_FORMAT_PCM_16, 2, 48000, noise (2, 4800)));
    ASSERT_TRUE (writeWithLibrary (s.path ("whole.caf"), SF_FORMAT_CAF | SF_FORMAT_PCM_24, 2, 48000, noise (2, 48000)));
    juce::MemoryBlock caf;
    ASSERT_TRUE (juce::File (s.path ("whole.caf")).loadFileAsData (caf));
    caf.setSize (caf.getSize() - 6002);
    ASSERT_TRUE (juce::File (s.path ("cut.caf")).replaceWithData (caf.getData(), caf.getSize()));

    using namespace std::string_view_literals;
    const std::pair<const char*, std::string_view> headersOnly[] = {
        { "riff.wav", "RIFF\x24\x00\x00\x00WAVEfmt "sv },
        { "flac.flac", "fLaC\x00\x00\x00\x22"sv },
        { "ogg.ogg", "OggS\x00\x02\x00\x00\x00\x00"sv },
        { "tag.mp3", "ID3\x04\x00\x00\x00\x00\x00\x10"sv },
        { "text.mp3", "just some words"sv },
    };
    for (const auto& [name, bytes] : headersOnly)
        ASSERT_TRUE (juce::File (s.path (name)).replaceWithData (bytes.data(), bytes.size()));

    const std::pair<const char*, const char*> cases[] = {
        { "four.wav", "four.wav: has 4 channels; only mono and stereo are supported" },
        { "sun.au", "sun.au: not an audio file this tool can read (WAV, RF64, W64, AIFF, CAF, FLAC, Ogg Vorbis, Opus or MP3)" },
        { "text.mp3", "text.mp3: not an audio file this tool can read" },
        { "cut.caf", "cut.caf: is not a complete audio file (" },
        { "riff.wav", "riff.wav: " },
        { "flac.flac", "flac.flac: " },
        { "ogg.ogg", "ogg.ogg: " },
        { "tag.mp3", "tag.mp3: " },
    };
    for (const auto& [name, says] : cases)
    {
        SCOPED_TRACE (name);
        std::string errors;
        EXPECT_EQ (runTool ({ "render", s.path (name), "-o", s.path ("out.wav"), "--quiet" }, errors), 1);
        EXPECT_EQ (errors.rfind ("kalvo: " + s.path (says), 0), 0u) << errors;
        EXPECT_EQ (std::count (errors.begin(), errors.end(), '\n'), 1) << errors;
        EXPECT_FALSE (juce::File (s.path ("out.wav")).exists());
    }
}

// Moving about in a file: each format reads on from exactly the frame asked
// for, forwards and backwards, as a read from the start reaches it; a frame
// outside the file is held to its ends; after damage a seek decodes afresh.
TEST (AudioInput, SeeksToAnyFrame)
{
    Scratch s;
    constexpr int rate = 48000, frames = 96000;
    struct Case
    {
        const char* name;
        int format;
        int channels;
        double tolerance; // largest difference from the same frames read from the start
    };
    const Case cases[] = {
        { "pcm24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 0.0 },
        { "float.caf", SF_FORMAT_CAF | SF_FORMAT_FLOAT, 1, 0.0 },
        { "pcm16.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 0.0 },
        { "vorbis.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 2, 0.0 },
        { "opus.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 2, 1e-6 }, // its decoder converges, to float rounding
        { "layer3.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 2, 0.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const bool lossy = (c.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG || (c.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG;
        ASSERT_TRUE (writeWithLibrary (s.path (c.name), c.format, c.channels, rate, lossy ? tones (c.channels, frames, rate) : noise (c.channels, frames)));
        const auto whole = readThrough (juce::File (s.path (c.name)));
        ASSERT_EQ (whole.openError, "");
        const auto length = static_cast<int> (whole.samples.size()) / c.channels;

        AudioInput in;
        ASSERT_EQ (in.open (juce::File (s.path (c.name))), "");
        juce::AudioBuffer<float> block (c.channels, 3000);
        for (const int at : { 50000, 17, length - 10, 0, 3 * 4096 + 1, 50000 })
        {
            SCOPED_TRACE (at);
            ASSERT_EQ (in.seek (at), "");
            EXPECT_EQ (in.getPosition(), at);
            const int n = in.read (block, 0, 3000);
            ASSERT_EQ (n, std::min (3000, length - at));
            double worst = 0.0;
            for (int i = 0; i < n; ++i)
                for (int ch = 0; ch < c.channels; ++ch)
                    worst = std::max (worst, std::abs (static_cast<double> (block.getSample (ch, i)) - whole.samples[static_cast<size_t> ((at + i) * c.channels + ch)]));
            EXPECT_LE (worst, c.tolerance);
        }

        EXPECT_EQ (in.seek (-5), "");
        EXPECT_EQ (in.getPosition(), 0);
        EXPECT_EQ (in.seek (length + 100), "");
        EXPECT_EQ (in.getPosition(), length);
        EXPECT_EQ (in.read (block, 0, 3000), 0);
        EXPECT_EQ (in.getError(), "");
    }

    ASSERT_TRUE (writeWithLibrary (s.path ("whole.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, rate, noise (2, 5 * rate)));
    juce::MemoryBlock bytes;
    ASSERT_TRUE (juce::File (s.path ("whole.flac")).loadFileAsData (bytes));
    auto* b = static_cast<unsigned char*> (bytes.getData());
    for (size_t i = bytes.getSize() / 2; i < bytes.getSize() / 2 + 64; ++i)
        b[i] ^= 0x5a;
    ASSERT_TRUE (juce::File (s.path ("damaged.flac")).replaceWithData (bytes.getData(), bytes.getSize()));
    const auto whole = readThrough (juce::File (s.path ("whole.flac")));

    AudioInput in;
    ASSERT_EQ (in.open (juce::File (s.path ("damaged.flac"))), "");
    juce::AudioBuffer<float> block (2, 1000);
    while (in.read (block, 0, 1000) > 0)
    {
    }
    ASSERT_NE (in.getError(), "");
    ASSERT_EQ (in.seek (rate), "");
    EXPECT_EQ (in.getError(), "");
    ASSERT_EQ (in.read (block, 0, 1000), 1000);
    for (int i = 0; i < 1000; ++i)
        for (int ch = 0; ch < 2; ++ch)
            ASSERT_EQ (block.getSample (ch, i), whole.samples[static_cast<size_t> ((rate + i) * 2 + ch)]) << i;
}

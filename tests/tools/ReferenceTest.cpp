#include "Comparison.h"
#include "Interrupt.h"
#include "Options.h"
#include "ReportPicture.h"
#include "ReportText.h"
#include "Tool.h"

#include "audio/dsp/Biquad.h"
#include "audio/dsp/Cookbook.h"
#include "support/Signals.h"
#include "ui/Palette.h"
#include "ui/UiTestSupport.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <chrono>
#include <complex>
#include <csignal>
#include <functional>
#include <iostream>
#include <sstream>
#include <thread>
#include <unistd.h>

using namespace kalvo::tool;

namespace
{
/** A scratch folder for the files a test writes, and the tool run on them. */
struct ReferenceFixture : ::testing::Test
{
    juce::TemporaryFile scratch;
    juce::File dir;

    void SetUp() override { ASSERT_TRUE ((dir = scratch.getFile()).createDirectory()); }
    void TearDown() override { dir.deleteRecursively(); }

    std::string path (const juce::String& name) const { return dir.getChildFile (name).getFullPathName().toStdString(); }

    /** Writes `audio` as a 32-bit float WAV file. */
    std::string write (const juce::String& name, const juce::AudioBuffer<float>& audio, double rate)
    {
        const auto f = dir.getChildFile (name);
        f.getParentDirectory().createDirectory();
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> w (wav.createWriterFor (f.createOutputStream().release(), rate, static_cast<unsigned> (audio.getNumChannels()), 32, {}, 0));
        EXPECT_NE (w, nullptr);
        if (w != nullptr)
            w->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
        return f.getFullPathName().toStdString();
    }

    int run (std::vector<std::string> args, std::string* printed = nullptr, std::string* errors = nullptr)
    {
        args.push_back ("--quiet");
        std::ostringstream out, err;
        const int code = runTool (args, out, err);
        if (printed != nullptr)
            *printed = out.str();
        if (errors != nullptr)
            *errors = err.str();
        return code;
    }

    juce::var json (const juce::String& name) const { return juce::JSON::parse (dir.getChildFile (name).loadFileAsString()); }
};

/** Seeded pink noise with some width: the right channel shares 80 % of the
    left's amplitude, so the low end's correlation and side level are measured. */
juce::AudioBuffer<float> pinkStereo (double rate, double seconds)
{
    const int n = static_cast<int> (rate * seconds);
    const auto a = kalvo::test::pinkNoise (n, 11, 0.05f);
    const auto b = kalvo::test::pinkNoise (n, 23, 0.05f);
    juce::AudioBuffer<float> out (2, n);
    for (int i = 0; i < n; ++i)
    {
        const auto k = static_cast<size_t> (i);
        out.setSample (0, i, a[k]);
        out.setSample (1, i, 0.8f * a[k] + 0.6f * b[k]);
    }
    return out;
}

/** The same signal through a cookbook high shelf and a gain. */
juce::AudioBuffer<float> shelved (const juce::AudioBuffer<float>& in, const kt07::dsp::BiquadCoeffs<double>& shelf, double gainDb)
{
    juce::AudioBuffer<float> out (in);
    const double gain = std::pow (10.0, gainDb / 20.0);
    for (int ch = 0; ch < out.getNumChannels(); ++ch)
    {
        kt07::dsp::BiquadD section;
        section.c = shelf;
        for (int i = 0; i < out.getNumSamples(); ++i)
            out.setSample (ch, i, static_cast<float> (gain * section.processSample (out.getSample (ch, i))));
    }
    return out;
}

/** The power gain of a section at `hz`, in dB. */
double powerDb (const kt07::dsp::BiquadCoeffs<double>& c, double hz, double rate)
{
    const auto z1 = std::polar (1.0, -2.0 * juce::MathConstants<double>::pi * hz / rate);
    const auto h = (c.b0 + c.b1 * z1 + c.b2 * z1 * z1) / (1.0 + c.a1 * z1 + c.a2 * z1 * z1);
    return 10.0 * std::log10 (std::norm (h));
}

/** Third-octave centres as the tone analysis places them. */
double bandCentre (int band) { return 1000.0 * std::pow (2.0, (band - 15) / 3.0); }

/** What a section does to a tone group as the tone analysis sums it: a
    power mean over the group's bands, each weighted by its level with the
    analysis's +2 dB/octave tilt. `spectrum` holds the unfiltered signal's
    band levels, untilted, as the comparison's JSON gives them. */
double groupGainDb (const kt07::dsp::BiquadCoeffs<double>& c, double rate, const juce::var& spectrum, double lowHz, double highHz)
{
    double weighted = 0.0, weights = 0.0;
    for (int band = 0; band < spectrum.size(); ++band)
    {
        const double fc = spectrum[band]["centreHz"];
        if (fc < lowHz || fc > highHz)
            continue;
        const double w = std::pow (10.0, (static_cast<double> (spectrum[band]["referenceDb"]) + 2.0 * std::log2 (fc / 1000.0)) / 10.0);
        weighted += w * std::pow (10.0, powerDb (c, fc, rate) / 10.0);
        weights += w;
    }
    return 10.0 * std::log10 (weighted / weights);
}

/** libebur128's integrated loudness: the independent meter the tool's
    loudness is held to. */
double ebuIntegrated (const juce::AudioBuffer<float>& audio, double rate)
{
    const auto channels = static_cast<unsigned> (audio.getNumChannels());
    ebur128_state* st = ebur128_init (channels, static_cast<unsigned long> (rate), EBUR128_MODE_I);
    std::vector<float> interleaved (static_cast<size_t> (audio.getNumSamples()) * channels);
    for (int i = 0; i < audio.getNumSamples(); ++i)
        for (unsigned ch = 0; ch < channels; ++ch)
            interleaved[static_cast<size_t> (i) * channels + ch] = audio.getSample (static_cast<int> (ch), i);
    ebur128_add_frames_float (st, interleaved.data(), static_cast<size_t> (audio.getNumSamples()));
    double v = 0.0;
    ebur128_loudness_global (st, &v);
    ebur128_destroy (&st);
    return v;
}

std::vector<std::string> sentencesOf (const juce::var& comparison)
{
    std::vector<std::string> out;
    if (const auto* array = comparison["sentences"].getArray())
        for (const auto& s : *array)
            out.push_back (s.toString().toStdString());
    return out;
}

/** A table row's cells: the text between runs of two or more spaces. */
std::vector<std::string> cellsOf (const std::string& line)
{
    std::vector<std::string> cells;
    size_t at = line.find_first_not_of (' ');
    while (at != std::string::npos)
    {
        const auto gap = line.find ("  ", at);
        cells.push_back (line.substr (at, gap == std::string::npos ? std::string::npos : gap - at));
        at = gap == std::string::npos ? gap : line.find_first_not_of (' ', gap);
    }
    return cells;
}

bool saysSomething (const std::vector<std::string>& sentences, const std::string& part)
{
    return std::any_of (sentences.begin(), sentences.end(), [&part] (const std::string& s)
                        { return s.find (part) != std::string::npos; });
}

/** Death tests that fork without starting the test program again, so that
    the child works in the test's folder. */
struct ForkedDeathTests
{
    std::string previous = GTEST_FLAG_GET (death_test_style);
    ForkedDeathTests() { GTEST_FLAG_SET (death_test_style, "fast"); }
    ~ForkedDeathTests() { GTEST_FLAG_SET (death_test_style, previous); }
};
} // namespace

// The reference is pink noise; the mix is the same noise 2 dB down through a
// +3 dB shelf at 8 kHz. Every difference the comparison finds follows from
// those two by construction: the loudness from an independent meter, the
// tone bands and the spectrum from the shelf's own response.
TEST_F (ReferenceFixture, ASheltedQuieterCopyIsQuieterWithMoreAirAndTheSameLowEnd)
{
    const double rate = 48000.0;
    const auto reference = pinkStereo (rate, 12.0);
    const auto shelf = kt07::dsp::CookbookD::highShelf (rate, 8000.0, 1.0, 3.0);
    const auto mix = shelved (reference, shelf, -2.0);
    const auto refPath = write ("reference.wav", reference, rate);
    const auto mixPath = write ("mix.wav", mix, rate);

    std::string printed;
    ASSERT_EQ (run ({ "check", mixPath, "--reference", refPath, "--json", path ("r.json") }, &printed), 0);
    const auto c = json ("r.json")["reference"];
    ASSERT_TRUE (c.isObject());
    EXPECT_EQ (c["path"].toString().toStdString(), refPath);
    EXPECT_EQ (c["mixSignal"].toString(), "input") << "a check compares the mix as it is";

    // Loudness: the gain takes 2 dB, the shelf gives some back. libebur128 on
    // the two files says how much; the tool's loudness is held to it within
    // 0.1 LU on each file (ToolTest), and the same error on both cancels.
    const double expected = ebuIntegrated (mix, rate) - ebuIntegrated (reference, rate);
    ASSERT_GT (expected, -2.0);
    ASSERT_LT (expected, -1.0);
    const double match = static_cast<double> (c["loudnessMatchDb"]);
    EXPECT_NEAR (match, expected, 0.1);
    EXPECT_NEAR (static_cast<double> (c["mix"]["integratedLufs"]) - static_cast<double> (c["reference"]["integratedLufs"]), match, 1e-6);

    // The spectrum: the reference moved to the mix's loudness, so each band
    // differs by the gain and the shelf less that move. Each band-pass also
    // hears a little of its neighbours' shelf gain through its skirts, which
    // the shelf's value at the centre does not hold: 0.15 dB covers that
    // where the shelf slopes (elsewhere the two agree to 0.01 dB).
    const auto spectrum = c["spectrum"];
    ASSERT_EQ (spectrum.size(), 28) << "every band at 48 kHz";
    for (int i = 0; i < spectrum.size(); ++i)
    {
        const double hz = spectrum[i]["centreHz"];
        const double difference = static_cast<double> (spectrum[i]["mixDb"]) - static_cast<double> (spectrum[i]["referenceDb"]);
        EXPECT_NEAR (difference, -2.0 + powerDb (shelf, hz, rate) - match, 0.15) << hz << " Hz";
    }

    // The tone bands are measured against 500 Hz to 2 kHz, so the gain drops
    // out and only the shelf is left, summed over each band's group as the
    // tone analysis sums it; the skirts again, averaged over a group.
    const double mids = groupGainDb (shelf, rate, spectrum, 475.0, 2100.0);
    struct Band
    {
        const char* key;
        double lowHz, highHz;
    };
    for (const auto& b : { Band { "toneLowDb", 38.0, 168.0 }, Band { "toneLowMidDb", 190.0, 420.0 }, Band { "tonePresDb", 2375.0, 5250.0 }, Band { "toneAirDb", 5985.0, 13335.0 } })
    {
        const double difference = static_cast<double> (c["mix"][b.key]) - static_cast<double> (c["reference"][b.key]);
        EXPECT_NEAR (difference, groupGainDb (shelf, rate, spectrum, b.lowHz, b.highHz) - mids, 0.1) << b.key;
    }
    EXPECT_GT (static_cast<double> (c["mix"]["toneAirDb"]) - static_cast<double> (c["reference"]["toneAirDb"]), 1.5) << "most of the shelf";

    // The low end is untouched by the shelf: the same correlation and side.
    EXPECT_NEAR (static_cast<double> (c["mix"]["lowCorrelation"]), static_cast<double> (c["reference"]["lowCorrelation"]), 0.01);
    EXPECT_NEAR (static_cast<double> (c["mix"]["lowSideDb"]), static_cast<double> (c["reference"]["lowSideDb"]), 0.1);
    EXPECT_NEAR (static_cast<double> (c["reference"]["lowCorrelation"]), 0.8, 0.05) << "the fixture's width";

    // The sentences say it plainly, and the text carries the table and them;
    // the loudness apart by as much as the two printed figures are.
    const auto sentences = sentencesOf (c);
    ASSERT_FALSE (sentences.empty());
    const auto printedLufs = [&c] (const char* side)
    { return std::stod (fixed (static_cast<double> (c[side]["integratedLufs"]), 1)); };
    EXPECT_EQ (sentences.front(), fixed (printedLufs ("reference") - printedLufs ("mix"), 1) + " LU quieter than the reference.");
    EXPECT_TRUE (saysSomething (sentences, "dB more air above 6 kHz than the reference")) << printed;
    EXPECT_TRUE (saysSomething (sentences, "About the same as the reference: ")) << printed;
    for (const char* same : { "low end", "low-mids", "low-end phase", "low-end width" })
        EXPECT_TRUE (saysSomething (sentences, same)) << same;
    EXPECT_FALSE (saysSomething (sentences, "low end below 160 Hz than")) << "no difference in the low end is claimed";
    const auto text = juce::String::fromUTF8 (printed.c_str());
    EXPECT_TRUE (text.contains ("against the reference: " + juce::String (refPath)));
    EXPECT_TRUE (text.contains ("your mix")) << printed;
    for (const auto& s : sentences)
        EXPECT_TRUE (text.contains (juce::String::fromUTF8 (s.c_str()))) << s;
    EXPECT_LT (text.indexOf ("on streaming services"), text.indexOf ("against the reference")) << "under the loudness text";
}

// A mono reference at 22.05 kHz beside a stereo 48 kHz mix of the same tones
// on both sides: each is measured at its own rate, the mono file as the same
// signal on both sides, so both are as loud; only the bands under both
// rates' reach are compared, and the air band, beyond the reference's, is not.
TEST_F (ReferenceFixture, AMonoReferenceAtAnotherRateComparesWhereBothReach)
{
    const auto tones = [] (double rate, int channels)
    {
        const int n = static_cast<int> (rate * 8.0);
        juce::AudioBuffer<float> b (channels, n);
        for (int i = 0; i < n; ++i)
        {
            double v = 0.0;
            for (const int band : { 6, 11, 15, 20, 23 })
                v += 0.08 * std::sin (2.0 * juce::MathConstants<double>::pi * bandCentre (band) * i / rate);
            for (int ch = 0; ch < channels; ++ch)
                b.setSample (ch, i, static_cast<float> (v));
        }
        return b;
    };
    const auto refPath = write ("mono ref.wav", tones (22050.0, 1), 22050.0);
    const auto mixPath = write ("mix.wav", tones (48000.0, 2), 48000.0);
    std::string printed;
    ASSERT_EQ (run ({ "check", mixPath, "--reference", refPath, "--json", path ("r.json") }, &printed), 0);
    const auto c = json ("r.json")["reference"];
    EXPECT_EQ (static_cast<double> (c["reference"]["sampleRate"]), 22050.0);
    EXPECT_EQ (static_cast<int> (c["reference"]["channels"]), 1);
    EXPECT_EQ (static_cast<int> (c["mix"]["channels"]), 2);
    EXPECT_NEAR (static_cast<double> (c["loudnessMatchDb"]), 0.0, 0.1);

    const auto* spectrum = c["spectrum"].getArray();
    ASSERT_NE (spectrum, nullptr);
    EXPECT_EQ (spectrum->size(), 25) << "up to 8 kHz, under 0.45 of 22.05 kHz";
    EXPECT_EQ (static_cast<double> (spectrum->getLast()["centreHz"]), 8000.0);
    for (const int band : { 6, 11, 15, 20, 23 })
        EXPECT_NEAR (static_cast<double> ((*spectrum)[band]["mixDb"]), static_cast<double> ((*spectrum)[band]["referenceDb"]), 0.5) << bandCentre (band) << " Hz";

    EXPECT_TRUE (c["reference"]["toneAirDb"].isVoid()) << "null: 10 kHz is beyond the reference";
    const auto sentences = sentencesOf (c);
    ASSERT_FALSE (sentences.empty());
    EXPECT_EQ (sentences.front(), "About as loud as the reference (within 0.5 LU).");
    EXPECT_TRUE (saysSomething (sentences, "Not compared, not measured in the reference: air.")) << printed;
    EXPECT_TRUE (juce::String (printed).contains ("reference 22.05 kHz, mono")) << printed;
    EXPECT_TRUE (juce::String (printed).contains ("a mono file is measured as two speakers play it")) << printed;
}

// The reference is read before any work on the mix: one that cannot be read,
// or that is the output itself, stops the run in one line, with no output, no
// picture folder and no report left behind.
TEST_F (ReferenceFixture, AReferenceThatCannotBeUsedStopsTheRunFirstInOneLine)
{
    const auto mixPath = write ("mix.wav", pinkStereo (44100.0, 2.0), 44100.0);
    dir.getChildFile ("notes.wav").replaceWithText ("not audio");
    dir.getChildFile ("folder.wav").createDirectory();
    {
        // A FLAC reference with a damaged frame halfway: found while measuring it, before the mix.
        juce::FlacAudioFormat flac;
        const auto f = dir.getChildFile ("damaged.flac");
        std::unique_ptr<juce::AudioFormatWriter> w (flac.createWriterFor (f.createOutputStream().release(), 44100.0, 2, 16, {}, 0));
        ASSERT_NE (w, nullptr);
        w->writeFromAudioSampleBuffer (pinkStereo (44100.0, 5.0), 0, 5 * 44100);
        w.reset();
        juce::MemoryBlock bytes;
        ASSERT_TRUE (f.loadFileAsData (bytes));
        for (size_t i = bytes.getSize() / 2; i < bytes.getSize() / 2 + 64; ++i)
            static_cast<unsigned char*> (bytes.getData())[i] ^= 0x5a;
        ASSERT_TRUE (f.replaceWithData (bytes.getData(), bytes.getSize()));
    }
    write ("reference.wav", pinkStereo (44100.0, 1.0), 44100.0);
    struct Case
    {
        const char* command;
        const char* reference;
        const char* says;
        const char* namedAgain = nullptr; // the option given the reference's name too
    };
    const Case cases[] = {
        { "render", "missing.wav", "missing.wav: " },
        { "render", "notes.wav", "notes.wav: " },
        { "check", "folder.wav", "folder.wav: " },
        { "render", "damaged.flac", "damaged.flac: is damaged at 0:0" },
        { "render", "out.wav", "out.wav: is the --reference file" },
        { "render", "reference.wav", "reference.wav: is the --reference file; choose another name for --json", "--json" },
        { "check", "reference.wav", "reference.wav: is the --reference file; choose another name for --save-state", "--save-state" },
        { "check", "reference.png", "reference.png: is the --reference file; choose another place for --report", "--report" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.command) + " " + c.reference);
        if (std::string (c.reference) == "out.wav")
            write ("out.wav", pinkStereo (44100.0, 1.0), 44100.0);
        const auto outputBefore = dir.getChildFile ("out.wav").getLastModificationTime();
        std::vector<std::string> args { c.command, mixPath, "--reference", path (c.reference), "--json", path ("r.json"), "--report", path ("pictures") + "/", "--force" };
        if (std::string (c.command) == "render")
            args.insert (args.end(), { "-o", path ("out.wav") });
        if (c.namedAgain != nullptr)
            args.insert (args.end(), { c.namedAgain, path (c.reference) }); // the last of an option counts
        std::string printed, errors;
        EXPECT_EQ (run (args, &printed, &errors), 1);
        EXPECT_EQ (printed, "") << "nothing started";
        EXPECT_EQ (std::count (errors.begin(), errors.end(), '\n'), 1) << errors;
        EXPECT_EQ (errors.rfind ("kalvo: ", 0), 0u) << errors;
        EXPECT_NE (errors.find (c.says), std::string::npos) << errors;
        EXPECT_FALSE (dir.getChildFile ("r.json").exists());
        EXPECT_FALSE (dir.getChildFile ("pictures").exists());
        EXPECT_EQ (dir.getChildFile ("out.wav").getLastModificationTime(), outputBefore) << "the output is neither written nor replaced";
    }
    // Several files: the reference fails once, before the table.
    std::string printed, errors;
    EXPECT_EQ (run ({ "check", mixPath, mixPath, "--reference", path ("missing.wav") }, &printed, &errors), 1);
    EXPECT_EQ (printed, "");
    EXPECT_EQ (std::count (errors.begin(), errors.end(), '\n'), 1) << errors;

    EXPECT_EQ (parseArguments ({ "check", "a.wav", "--reference", "r.wav" }).options.referenceFile, "r.wav");
    EXPECT_NE (parseArguments ({ "check", "a.wav", "--reference" }).error, "");
    EXPECT_NE (parseArguments ({ "check", "a.wav", "--reference", "--quiet" }).error, "");
}

// A signal while the reference is measured ends the run as one while the mix
// is: a many-file check still writes its JSON, stopped by that signal with no
// file finished; one file's check writes none, as when its own check stops.
// Each run is a child process (fork, so that it works in this test's folder)
// that has taken the signal before it starts, so the reference's first block
// sees it.
TEST_F (ReferenceFixture, AStopWhileTheReferenceIsMeasuredEndsTheRunAsAStoppedMix)
{
    const ForkedDeathTests forked;
    const auto mixPath = write ("mix.wav", pinkStereo (44100.0, 1.0), 44100.0);
    const auto refPath = write ("reference.wav", pinkStereo (44100.0, 1.0), 44100.0);
    struct Case
    {
        int signal;
        const char* name;
        std::vector<std::string> mixes;
        bool writesJson;
    };
    const Case cases[] = {
        { SIGINT, "SIGINT", { mixPath, mixPath }, true },
        { SIGTERM, "SIGTERM", { mixPath, mixPath }, true },
        { SIGTERM, "SIGTERM", { mixPath }, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.name) + ", " + std::to_string (c.mixes.size()) + " files");
        dir.getChildFile ("r.json").deleteFile();
        auto args = std::vector<std::string> { "check" };
        args.insert (args.end(), c.mixes.begin(), c.mixes.end());
        args.insert (args.end(), { "--reference", refPath, "--json", path ("r.json") });
        EXPECT_EXIT (
            {
                kalvo::tool::installInterruptHandlers();
                ::kill (::getpid(), c.signal);
                for (int i = 0; i < 5000 && kalvo::tool::interruptSignal() == 0; ++i)
                    std::this_thread::sleep_for (std::chrono::milliseconds (1));
                std::string printed;
                std::string errors;
                const int code = run (args, &printed, &errors);
                std::cerr << errors << std::flush;
                std::_Exit (printed.empty() ? code : 1);
            },
            ::testing::ExitedWithCode (128 + c.signal),
            "^kalvo: stopped by " + std::string (c.name) + "\n$");
        const auto file = dir.getChildFile ("r.json");
        ASSERT_EQ (file.existsAsFile(), c.writesJson);
        if (! c.writesJson)
            continue;
        const auto stopped = json ("r.json");
        EXPECT_TRUE (static_cast<bool> (stopped["interrupted"])) << file.loadFileAsString();
        EXPECT_EQ (stopped["signal"].toString(), c.name);
        ASSERT_TRUE (stopped["files"].isArray()) << file.loadFileAsString();
        EXPECT_EQ (stopped["files"].size(), 0);
    }
}

// A render compares the finished mix; a folder of mixes is compared file by
// file against one reference measured once: each JSON object carries its
// comparison beside every member it had, each picture its section, and a
// line per file says how loud it is against the reference.
TEST_F (ReferenceFixture, ARenderAndAFolderCarryTheirComparisons)
{
    const double rate = 44100.0;
    const auto reference = pinkStereo (rate, 6.0);
    const auto refPath = write ("reference.wav", reference, rate);
    write ("album/01 quiet.wav", shelved (reference, {}, -6.0), rate); // the default section passes the signal through
    write ("album/02 same.wav", reference, rate);

    std::string printed;
    ASSERT_EQ (run ({ "render", path ("album/02 same.wav"), "-o", path ("out.wav"), "--reference", refPath, "--json", path ("one.json") }, &printed), 0);
    EXPECT_TRUE (juce::String (printed).contains ("the finished mix")) << printed;
    const auto rendered = json ("one.json")["reference"];
    EXPECT_EQ (rendered["mixSignal"].toString(), "output");
    EXPECT_LT (static_cast<double> (rendered["mix"]["truePeakDb"]), -0.9) << "the finished output's peaks, held under the ceiling";

    const auto pictures = kalvo::uitest::screenshotDir().getChildFile ("report-reference");
    pictures.deleteRecursively();
    ASSERT_EQ (run ({ "check", path ("album"), "--reference", refPath, "--json", path ("all.json"), "--report", pictures.getFullPathName().toStdString() + "/" }, &printed), 0);
    const auto all = json ("all.json");
    ASSERT_EQ (all.size(), 2);
    for (int i = 0; i < 2; ++i)
    {
        const auto file = all[i];
        for (const char* member : { "input", "report", "loudness", "services", "rows", "statusLine", "ready", "passes", "reference" })
            EXPECT_TRUE (file.hasProperty (member)) << i << " " << member;
        const auto c = file["reference"];
        EXPECT_EQ (c["path"].toString().toStdString(), refPath);
        for (const char* side : { "mix", "reference" })
            for (const auto& figure : comparedFigures())
                EXPECT_TRUE (c[side].hasProperty (figure.key)) << side << " " << figure.key;
        ASSERT_GT (c["spectrum"].size(), 0);
        for (const char* member : { "centreHz", "mixDb", "referenceDb" })
            EXPECT_TRUE (c["spectrum"][0].hasProperty (member)) << member;
        // Its line: the name as the table shows it, then the loudness sentence.
        const auto name = juce::String (path ("album")) + "/" + file["input"].toString().fromLastOccurrenceOf ("/", false, false);
        const auto lines = juce::StringArray::fromLines (juce::String::fromUTF8 (printed.c_str()));
        const auto against = lines.indexOf ("against the reference: " + juce::String (refPath));
        EXPECT_GT (against, 0) << printed;
        bool found = false;
        for (int l = against + 1; l < lines.size(); ++l)
            found = found || (lines[l].startsWith (name + " ") && lines[l].endsWith (juce::String::fromUTF8 (sentencesOf (c).front().c_str())));
        EXPECT_TRUE (found) << name << "\n"
                            << printed;
    }
    EXPECT_EQ (sentencesOf (all[0]["reference"]).front(), "6.0 LU quieter than the reference.");
    EXPECT_EQ (sentencesOf (all[1]["reference"]).front(), "About as loud as the reference (within 0.5 LU).");

    for (const char* name : { "01 quiet.png", "02 same.png" })
    {
        const auto image = juce::ImageFileFormat::loadFrom (pictures.getChildFile (name));
        ASSERT_TRUE (image.isValid()) << name;
        EXPECT_EQ (image.getWidth(), picture::width);
        EXPECT_EQ (image.getHeight(), picture::heightFor (true));
    }
    EXPECT_EQ (juce::ImageFileFormat::loadFrom (pictures.getChildFile ("album.png")).getWidth(), picture::width);
}

// Each figure's sentence, from profiles made up to differ in one way, and
// the figure's row in the table as the cells it prints. The differences are
// those of the printed figures, in the table and in the sentences alike.
TEST (ReferenceSentences, EachDifferenceItsSentenceAndTheRestAboutTheSame)
{
    ProfileFigures base;
    base.sampleRate = 48000.0;
    base.channels = 2;
    base.loudness = { -14.0, 6.0, -11.0, -9.0 };
    base.truePeakDb = -1.0;
    base.plrDb = 12.0;
    base.plrMeasured = true;
    base.toneSeconds = 30.0;
    base.airMeasured = true;
    base.toneDb[0] = 6.0;
    base.toneDb[1] = 3.0;
    base.toneDb[2] = -4.0;
    base.toneDb[3] = -6.0;
    base.lowEndMeasured = true;
    base.lowCorrelation = 0.85;
    base.lowSideDb = -20.0;

    const std::string allTheSame = "About the same as the reference: loudness range, true peak, PLR, low end, low-mids, presence, air, low-end phase and low-end width.";
    const std::string minus = "\xe2\x88\x92";
    struct Case
    {
        std::function<void (ProfileFigures& mix, ProfileFigures& reference)> change;
        std::vector<std::string> says;
        std::vector<std::string> row = {}; // label, mix, reference, difference
    };
    const Case cases[] = {
        { [] (auto&, auto&) {}, { "About as loud as the reference (within 0.5 LU).", allTheSame } },
        { [] (auto& m, auto&)
          { m.loudness.integratedLufs -= 2.1; },
          { "2.1 LU quieter than the reference." } },
        // A difference printed as 0.5 is not called within 0.5.
        { [] (auto& m, auto&)
          { m.loudness.integratedLufs += 0.46; },
          { "0.5 LU louder than the reference." } },
        { [] (auto& m, auto&)
          { m.loudness.integratedLufs += 0.44; },
          { "About as loud as the reference (within 0.5 LU)." } },
        { [] (auto& m, auto&)
          { m.loudness.rangeLu -= 2.0; },
          { "Moves less than the reference: its loudness range is 2.0 LU narrower." } },
        { [] (auto& m, auto&)
          { m.truePeakDb += 0.8; },
          { "True peak 0.8 dB higher than the reference's." } },
        { [] (auto& m, auto&)
          { m.plrDb -= 3.0; },
          { "More squashed than the reference: PLR 3.0 dB lower." } },
        { [] (auto& m, auto&)
          { m.toneDb[3] += 3.0; },
          { "3.0 dB more air above 6 kHz than the reference, with the mids matched." } },
        { [] (auto& m, auto&)
          { m.toneDb[1] -= 1.5; },
          { "1.5 dB less low-mids (200-400 Hz) than the reference, with the mids matched." } },
        { [] (auto& m, auto&)
          { m.lowCorrelation = 0.62; },
          { "Less in phase below 100 Hz than the reference: correlation 0.23 lower." } },
        { [] (auto& m, auto&)
          { m.lowSideDb = -14.0; },
          { "Wider below 100 Hz than the reference: 6.0 dB more side." } },
        // Under -40 dB the side level counts as -40: two mono low ends are alike,
        // and against one the distance to -40 is no figure to give.
        { [] (auto& m, auto& r)
          { m.lowSideDb = -150.0; r.lowSideDb = -60.0; },
          { allTheSame } },
        { [] (auto& m, auto& r)
          { m.lowSideDb = -25.6; r.lowSideDb = -60.0; },
          { "Wider below 100 Hz than the reference, which is mono there." },
          { "low-end side level", minus + "25.6 dB", "under " + minus + "40.0 dB", "+14.4 dB" } },
        { [] (auto& m, auto&)
          { m.lowSideDb = -55.0; },
          { "Narrower below 100 Hz than the reference: mono there, where the reference is not." } },
        // Figures that round apart by more, or less, than they lie apart.
        { [] (auto& m, auto& r)
          { m.truePeakDb = -3.04; r.truePeakDb = -8.56; },
          { "True peak 5.6 dB higher than the reference's." },
          { "true peak", minus + "3.0 dBTP", minus + "8.6 dBTP", "+5.6 dB" } },
        { [] (auto& m, auto& r)
          { m.toneDb[2] = -0.54; r.toneDb[2] = -1.46; },
          { "1.0 dB more presence (2.5-5 kHz) than the reference, with the mids matched." },
          { "presence 2.5-5 kHz", minus + "0.5 dB", minus + "1.5 dB", "+1.0 dB" } },
        { [] (auto& m, auto& r)
          { m.toneDb[2] = -0.46; r.toneDb[2] = -1.44; },
          { allTheSame },
          { "presence 2.5-5 kHz", minus + "0.5 dB", minus + "1.4 dB", "+0.9 dB" } },
        { [] (auto& m, auto& r)
          { m.loudness.integratedLufs = -13.96; r.loudness.integratedLufs = -14.44; },
          { "About as loud as the reference (within 0.5 LU)." },
          { "integrated", minus + "14.0 LUFS", minus + "14.4 LUFS", "+0.4 LU" } },
        { [] (auto& m, auto& r)
          { m.lowCorrelation = 0.854; r.lowCorrelation = 0.746; },
          { "More in phase below 100 Hz than the reference: correlation 0.10 higher." },
          { "low-end correlation", "0.85", "0.75", "+0.10" } },
        { [] (auto&, auto& r)
          { r.airMeasured = false; },
          { "Not compared, not measured in the reference: air." } },
        { [] (auto& m, auto&)
          { m.lowEndMeasured = false; },
          { "Not compared, not measured in the mix: low-end phase and low-end width." } },
        { [] (auto& m, auto& r)
          { m.plrMeasured = r.plrMeasured = false; },
          { "Not compared, measured in neither: PLR." } },
        { [] (auto&, auto& r)
          { r.loudness = {}; },
          { "The reference is too quiet to measure: there is no loudness to compare." } },
    };
    for (size_t i = 0; i < std::size (cases); ++i)
    {
        auto mix = base, reference = base;
        cases[i].change (mix, reference);
        const auto sentences = differenceSentences (mix, reference);
        for (const auto& s : cases[i].says)
            EXPECT_TRUE (std::find (sentences.begin(), sentences.end(), s) != sentences.end()) << "case " << i << ": " << s << "\n"
                                                                                               << sentences.front();
        EXPECT_EQ (sentences.front(), loudnessSentence (mix, reference)) << "the loudness comes first";

        // The text: no line ends in the padding of an empty cell ("none" and
        // no difference); the case's row, if any, as its cells.
        const auto text = comparisonText (compare (mix, reference, "/music/reference.wav", false));
        std::istringstream lines (text);
        bool rowFound = cases[i].row.empty();
        for (std::string line; std::getline (lines, line);)
        {
            EXPECT_TRUE (line.empty() || line.back() != ' ') << "case " << i << ": \"" << line << "\"";
            rowFound = rowFound || cellsOf (line) == cases[i].row;
        }
        EXPECT_TRUE (rowFound) << "case " << i << "\n"
                               << text;
    }

    // The table's cells: levels with the minus sign, tone bands signed, the
    // difference signed with its unit.
    const auto& figures = comparedFigures();
    EXPECT_EQ (valueText (figures[0], -14.0), "\xe2\x88\x92"
                                              "14.0 LUFS");
    EXPECT_EQ (valueText (figures[4], 3.0), "+3.0 dB");
    EXPECT_EQ (valueText (figures[9], -55.0), "under \xe2\x88\x92"
                                              "40.0 dB");
    EXPECT_EQ (differenceText (figures[0], -2.1), "\xe2\x88\x92"
                                                  "2.1 LU");
    EXPECT_EQ (differenceText (figures[8], 0.004), "0.00");
}

// The comparison's sections lie under the rest, inside the taller picture,
// apart from each other; the frequency axis is labelled on 1-2-5 steps; the
// spectrum's scale holds both curves. Drawn, both curves and both sides'
// bars show.
TEST (ReferencePicture, SectionsFitUnderTheRestAndBothSidesAreDrawn)
{
    const float tall = static_cast<float> (picture::heightFor (true));
    EXPECT_EQ (picture::heightFor (false), picture::height);
    const juce::Rectangle<float> all { 0.0f, 0.0f, static_cast<float> (picture::width), tall };
    const juce::Rectangle<float> before[] = { picture::header(), picture::panel(), picture::loudnessPlot(), picture::peakPlot(), picture::tone(), picture::figures(), picture::services() };
    const juce::Rectangle<float> added[] = { picture::spectrumPlot(), picture::referenceBands(), picture::referenceFigures(), picture::referenceSentences() };
    for (size_t i = 0; i < std::size (added); ++i)
    {
        EXPECT_TRUE (all.reduced (16.0f).contains (added[i])) << i;
        EXPECT_GE (added[i].getY(), static_cast<float> (picture::height) - 16.0f) << i;
        for (const auto& b : before)
            EXPECT_FALSE (added[i].intersects (b)) << i;
        for (size_t j = i + 1; j < std::size (added); ++j)
            EXPECT_FALSE (added[i].intersects (added[j])) << i << " and " << j;
    }

    const auto frame = picture::frameOf (picture::spectrumPlot());
    EXPECT_FLOAT_EQ (picture::frequencyX (frame, 20.0), frame.getX());
    EXPECT_FLOAT_EQ (picture::frequencyX (frame, 20000.0), frame.getRight());
    EXPECT_NEAR (picture::frequencyX (frame, 632.5), frame.getCentreX(), 0.5f) << "the middle of three decades";
    const auto ticks = picture::frequencyTicks();
    std::vector<std::string> labels;
    for (const auto& t : ticks)
        labels.push_back (t.label);
    EXPECT_EQ (labels, (std::vector<std::string> { "20", "50", "100", "200", "500", "1k", "2k", "5k", "10k", "20k" }));
    for (size_t i = 1; i < ticks.size(); ++i)
        EXPECT_GE (picture::frequencyX (frame, ticks[i].value) - picture::frequencyX (frame, ticks[i - 1].value), 72.0f) << ticks[i].label;

    Comparison c;
    c.finishedMix = true;
    c.referencePath = "/music/reference.wav";
    for (int band = 0; band < 28; ++band)
        c.spectrum.push_back ({ bandCentre (band), -30.0 - band, -33.0 - 0.5 * band });
    const auto [low, high] = picture::spectrumRange (c);
    EXPECT_EQ (high, -24.0) << "a multiple of 6 at least 3 dB over the highest band";
    EXPECT_EQ (low, high - 60.0);

    for (auto* p : { &c.mix, &c.reference })
    {
        p->sampleRate = 44100.0;
        p->channels = 2;
        p->seconds = 30.0;
    }
    c.mix.loudness.integratedLufs = -11.2;
    c.reference.loudness.integratedLufs = -9.4;
    c.mix.toneSeconds = c.reference.toneSeconds = 30.0;
    c.mix.airMeasured = c.reference.airMeasured = true;
    for (int i = 0; i < 4; ++i)
    {
        c.mix.toneDb[i] = 4.0 - 2.0 * i;
        c.reference.toneDb[i] = -3.0 + i;
    }
    c.sentences = differenceSentences (c.mix, c.reference);
    FileReport report;
    report.sampleRate = 48000.0;
    report.channels = 2;
    report.seconds = 30.0;
    report.verdicts = kt07ui::judgeReady (report.in);
    report.reference = c;
    const auto image = drawReport (report, "with reference.wav");
    ASSERT_EQ (image.getHeight(), picture::heightFor (true));
    EXPECT_EQ (writePicture (kalvo::uitest::screenshotDir().getChildFile ("report-with-reference.png"), image, true), "");
    const auto near = [&image] (juce::Rectangle<float> area, juce::Colour colour)
    {
        int n = 0;
        const auto a = area.toNearestInt();
        for (int y = a.getY(); y < a.getBottom(); ++y)
            for (int x = a.getX(); x < a.getRight(); ++x)
            {
                const auto p = image.getPixelAt (x, y);
                n += std::abs (p.getRed() - colour.getRed()) + std::abs (p.getGreen() - colour.getGreen()) + std::abs (p.getBlue() - colour.getBlue()) < 30 ? 1 : 0;
            }
        return n;
    };
    // The finished mix in the output's green, the reference in the panel's ink.
    EXPECT_GT (near (frame, ck::col::vfd), 800) << "the mix's curve and its dots";
    EXPECT_GT (near (frame, ck::col::ink), 150) << "the reference's dashes";
    EXPECT_GT (near (picture::referenceBands(), ck::col::vfd), 1000) << "four bars of the mix";
    EXPECT_GT (near (picture::referenceBands(), ck::col::ink), 1000) << "four bars of the reference";
}

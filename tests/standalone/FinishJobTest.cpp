#include "FinishJob.h"
#include "Tool.h"

#include "processor/Parameters.h"
#include "support/MessagePump.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace kalvo::standalone;

namespace
{
struct FinishFixture : ::testing::Test
{
    juce::TemporaryFile scratch;
    juce::File dir;

    void SetUp() override { ASSERT_TRUE ((dir = scratch.getFile()).createDirectory()); }
    void TearDown() override { dir.deleteRecursively(); }

    juce::File writeMix (const juce::String& name, double fs, double seconds)
    {
        std::vector<float> l, r;
        kalvo::test::musicLike (l, r, fs, seconds, 0.5f);
        juce::AudioBuffer<float> b (2, static_cast<int> (l.size()));
        b.copyFrom (0, 0, l.data(), b.getNumSamples());
        b.copyFrom (1, 0, r.data(), b.getNumSamples());
        const auto f = dir.getChildFile (name);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> w (wav.createWriterFor (f.createOutputStream().release(), fs, 2, 24, {}, 0));
        EXPECT_NE (w, nullptr);
        w->writeFromAudioSampleBuffer (b, 0, b.getNumSamples());
        return f;
    }

    /** Runs the message loop until the job has ended (at most a minute). */
    static void waitFor (const FinishJob& job)
    {
        for (int i = 0; i < 60000 && job.isRunning(); ++i)
            kalvo::test::pumpMessages (1);
    }

    juce::StringArray names() const
    {
        juce::StringArray found;
        for (const auto& f : dir.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
            found.add (f.getFileName());
        found.sort (false);
        return found;
    }
};

void setValue (KT07AudioProcessor& p, const char* id, float value)
{
    auto* param = p.getState().getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}
} // namespace

// Finish… writes exactly what `kalvo render --state` writes for the same mix and
// settings, in each format, and the window's processor then holds the bounce's
// report (LAST BOUNCE), which its saved session keeps.
TEST_F (FinishFixture, WritesWhatTheToolWritesAndHandsOverTheReport)
{
    const juce::ScopedJuceInitialiser_GUI framework;
    const auto mix = writeMix ("mix.wav", 44100.0, 6.0);

    KT07AudioProcessor live;
    setValue (live, kt07::ids::finish, 7.0f);
    setValue (live, kt07::ids::balance, 1.5f);
    juce::MemoryBlock settings;
    live.getStateInformation (settings);
    const auto stateFile = dir.getChildFile ("settings.state");
    ASSERT_TRUE (stateFile.replaceWithData (settings.getData(), settings.getSize()));

    for (const auto format : { FinishFormat::wav24, FinishFormat::wavFloat, FinishFormat::flac })
    {
        SCOPED_TRACE (formatLabel (format));
        const juce::String tag (static_cast<int> (format));
        const auto ours = dir.getChildFile ("finished-" + tag + formatExtension (format));
        const auto tools = dir.getChildFile ("tool-" + tag + formatExtension (format));

        FinishJob job;
        bool ended = false;
        job.onFinished = [&] (FinishJob::Result& r)
        {
            ended = true;
            EXPECT_EQ (r.error, "");
            EXPECT_FALSE (r.cancelled);
            EXPECT_EQ (r.written, ours);
            ASSERT_NE (r.processor, nullptr);
            live.takeBounceFrom (*r.processor);
            EXPECT_EQ (live.report.time.load(), r.processor->report.time.load());
            EXPECT_EQ (live.report.truePeakDb.load(), r.processor->report.truePeakDb.load());
        };
        ASSERT_EQ (job.start (mix, ours, format, settings), "");
        waitFor (job);
        ASSERT_TRUE (ended);
        EXPECT_FLOAT_EQ (job.getProgress(), 1.0f);

        std::ostringstream out, err;
        const char* toolFormat = format == FinishFormat::wavFloat ? "float" : format == FinishFormat::flac ? "flac"
                                                                                                           : "wav24";
        ASSERT_EQ (kalvo::tool::runTool ({ "render", mix.getFullPathName().toStdString(), "-o", tools.getFullPathName().toStdString(), "--format", toolFormat, "--state", stateFile.getFullPathName().toStdString(), "--quiet" }, out, err), 0) << err.str();

        juce::MemoryBlock a, b;
        ASSERT_TRUE (ours.loadFileAsData (a));
        ASSERT_TRUE (tools.loadFileAsData (b));
        EXPECT_GT (a.getSize(), 100000u); // six seconds of audio, not an empty file
        EXPECT_TRUE (a == b) << "the finished file differs from the tool's";
    }

    EXPECT_TRUE (live.reportHeld.load());
    EXPECT_GT (live.report.time.load(), 0);
    EXPECT_NEAR (live.report.seconds.load(), 6.0f, 0.01f);
    EXPECT_EQ (live.learnState.load(), 2) << "the render's learned level is taken over";

    // The session saved afterwards brings the report back.
    juce::MemoryBlock saved;
    live.getStateInformation (saved);
    KT07AudioProcessor reopened;
    reopened.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    EXPECT_TRUE (reopened.reportHeld.load());
    EXPECT_EQ (reopened.report.time.load(), live.report.time.load());
}

// A cancel, or the job dropped (the window closed) mid-render, leaves neither
// the target nor a partial file; an existing target stays as it was.
TEST_F (FinishFixture, ACancelOrAClosedWindowLeavesNoFile)
{
    const juce::ScopedJuceInitialiser_GUI framework;
    const auto mix = writeMix ("mix.wav", 48000.0, 20.0);
    KT07AudioProcessor live;
    juce::MemoryBlock settings;
    live.getStateInformation (settings);
    ASSERT_TRUE (dir.getChildFile ("kept.wav").replaceWithText ("an earlier finish"));

    {
        FinishJob job;
        bool cancelled = false;
        job.onFinished = [&] (FinishJob::Result& r)
        {
            cancelled = r.cancelled;
            EXPECT_EQ (r.written, juce::File());
        };
        ASSERT_EQ (job.start (mix, dir.getChildFile ("kept.wav"), FinishFormat::wav24, settings), "");
        while (job.getProgress() < 0.1f && job.isRunning())
            kalvo::test::pumpMessages (1);
        job.cancel();
        waitFor (job);
        EXPECT_TRUE (cancelled);
    }
    EXPECT_EQ (names(), juce::StringArray ({ "kept.wav", "mix.wav" }));
    EXPECT_EQ (dir.getChildFile ("kept.wav").loadFileAsString(), "an earlier finish");

    {
        FinishJob job;
        ASSERT_EQ (job.start (mix, dir.getChildFile ("new.flac"), FinishFormat::flac, settings), "");
        while (job.getProgress() < 0.1f && job.isRunning())
            kalvo::test::pumpMessages (1);
    } // destroyed mid-render
    EXPECT_EQ (names(), juce::StringArray ({ "kept.wav", "mix.wav" }));

    // Settings that are not a state, and a mix that cannot be read, are one line.
    FinishJob job;
    EXPECT_NE (job.start (mix, dir.getChildFile ("x.wav"), FinishFormat::wav24, juce::MemoryBlock ("junk", 4)), "");
    std::string error;
    job.onFinished = [&] (FinishJob::Result& r)
    { error = r.error; };
    ASSERT_EQ (job.start (dir.getChildFile ("missing.wav"), dir.getChildFile ("x.wav"), FinishFormat::wav24, settings), "");
    waitFor (job);
    EXPECT_NE (error.find ("missing.wav: no such file"), std::string::npos) << error;
    EXPECT_EQ (names(), juce::StringArray ({ "kept.wav", "mix.wav" }));
}

#include "MainContent.h"
#include "Tool.h"

#include "support/MessagePump.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace kalvo::standalone;

// Two different mixes finished one after the other in the window: each is
// learned afresh, so each file is byte for byte what `kalvo render --state`
// writes from the window's settings before the first Finish; the second is
// not finished at the first one's level and trim.
TEST (MainContent, EachMixFinishedIsLearnedAfresh)
{
    const juce::ScopedJuceInitialiser_GUI framework;
    juce::TemporaryFile scratch;
    const auto dir = scratch.getFile();
    ASSERT_TRUE (dir.createDirectory());

    const auto writeMix = [&] (const char* name, float peak, uint32_t seed)
    {
        std::vector<float> l, r;
        kalvo::test::musicLike (l, r, 44100.0, 8.0, peak, seed);
        juce::AudioBuffer<float> b (2, static_cast<int> (l.size()));
        b.copyFrom (0, 0, l.data(), b.getNumSamples());
        b.copyFrom (1, 0, r.data(), b.getNumSamples());
        const auto f = dir.getChildFile (name);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> w (wav.createWriterFor (f.createOutputStream().release(), 44100.0, 2, 24, {}, 0));
        w->writeFromAudioSampleBuffer (b, 0, b.getNumSamples());
        return f;
    };
    const auto quiet = writeMix ("quiet.wav", 0.1f, 3);
    const auto loud = writeMix ("loud.wav", 0.95f, 5);

    KT07AudioProcessor processor;
    juce::MemoryBlock before;
    processor.getStateInformation (before);
    const auto stateFile = dir.getChildFile ("before.state");
    ASSERT_TRUE (stateFile.replaceWithData (before.getData(), before.getSize()));

    {
        MainContent content (processor);
        for (const auto& [mix, out] : { std::pair { quiet, "quiet-finished.wav" }, std::pair { loud, "loud-finished.wav" } })
        {
            ASSERT_EQ (content.openMix (mix), "");
            content.finishTo (dir.getChildFile (out));
            for (int i = 0; i < 60000 && content.isFinishing(); ++i)
                kalvo::test::pumpMessages (1);
            ASSERT_EQ (content.getLastFinished(), dir.getChildFile (out));
        }
    }

    for (const auto& [mix, out] : { std::pair { quiet, "quiet-finished.wav" }, std::pair { loud, "loud-finished.wav" } })
    {
        SCOPED_TRACE (out);
        const auto tools = dir.getChildFile (juce::String ("tool-") + out);
        std::ostringstream o, e;
        ASSERT_EQ (kalvo::tool::runTool ({ "render", mix.getFullPathName().toStdString(), "-o", tools.getFullPathName().toStdString(), "--state", stateFile.getFullPathName().toStdString(), "--quiet" }, o, e), 0) << e.str();
        juce::MemoryBlock a, b;
        ASSERT_TRUE (dir.getChildFile (out).loadFileAsData (a));
        ASSERT_TRUE (tools.loadFileAsData (b));
        EXPECT_TRUE (a == b) << "the window's finish differs from the tool's";
    }
}

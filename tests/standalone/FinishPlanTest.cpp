#include "FinishPlan.h"

#include <gtest/gtest.h>

using namespace kalvo::standalone;

// Each format keeps its label, its extension and the renderer's format together,
// and the finished file lands beside the mix under the mix's own name.
TEST (FinishPlan, FormatsAndTheDefaultName)
{
    struct Case
    {
        FinishFormat format;
        const char* label;
        kalvo::tool::OutputFormat output;
        const char* name;
    };
    const Case cases[] = {
        { FinishFormat::wav24, "24-bit WAV", kalvo::tool::OutputFormat::wav24, "take 3 (finished).wav" },
        { FinishFormat::wavFloat, "32-bit float WAV", kalvo::tool::OutputFormat::wavFloat, "take 3 (finished).wav" },
        { FinishFormat::flac, "FLAC", kalvo::tool::OutputFormat::flac, "take 3 (finished).flac" },
    };
    const juce::File mix ("/music/album/take 3.mp3");
    for (const auto& c : cases)
    {
        EXPECT_EQ (formatLabel (c.format), c.label);
        EXPECT_EQ (toOutputFormat (c.format), c.output);
        EXPECT_EQ (defaultFinishedFile (mix, c.format), juce::File (juce::String ("/music/album/") + c.name));
    }
}

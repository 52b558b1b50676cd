#include "support/ProcessorHelpers.h"

#include <gtest/gtest.h>

using kalvo::test::getParam;
using kalvo::test::setParam;

TEST (Processor, FixedFacts)
{
    KT07AudioProcessor p;
    EXPECT_EQ (p.getName(), "Z5MW Kalvo");
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_TRUE (p.hasEditor());
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p.getMainBusNumInputChannels(), 2);
    EXPECT_EQ (p.getMainBusNumOutputChannels(), 2);
}

TEST (Processor, StartValuesOfTheSharedState)
{
    KT07AudioProcessor p;
    EXPECT_EQ (p.learnState.load(), 0);
    EXPECT_FALSE (p.learnedInBounce.load());
    EXPECT_FLOAT_EQ (p.calTrimDb.load(), 0.0f);
    EXPECT_FLOAT_EQ (p.calSongLufs.load(), -18.0f);
    EXPECT_FALSE (p.reportHeld.load());
    EXPECT_FLOAT_EQ (p.suggestedTrimDb.load(), 1.0f);
    EXPECT_FLOAT_EQ (p.lastSuggestedTrimDb.load(), 1.0f);
    EXPECT_EQ (p.uiWidth.load(), 0);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.report.time.load(), 0);
    for (const auto& f : kt07::BounceReport::floatFields)
        EXPECT_FLOAT_EQ ((p.report.*f.member).load(), f.absentValue) << f.name;
}

TEST (Processor, BusLayouts)
{
    using Set = juce::AudioChannelSet;
    struct Case
    {
        Set in, out;
        bool accepted;
    };
    const Case cases[] = {
        { Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::mono(), true },
        { Set::mono(), Set::stereo(), false },
        { Set::stereo(), Set::mono(), false },
        { Set::create5point1(), Set::create5point1(), false },
        { Set::quadraphonic(), Set::quadraphonic(), false },
        { Set::disabled(), Set::stereo(), false },
        { Set::disabled(), Set::disabled(), false },
    };

    KT07AudioProcessor p;
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (p.checkBusesLayoutSupported (layout), c.accepted) << c.in.getDescription() << " -> " << c.out.getDescription();
    }

    juce::AudioProcessor::BusesLayout noInput;
    noInput.outputBuses.add (Set::stereo());
    EXPECT_FALSE (p.checkBusesLayoutSupported (noInput));
}

TEST (ProcessorTimer, AppliesPostedTrims)
{
    struct Case
    {
        const char* what;
        float trimBefore;
        std::vector<float> posted; // suggestions posted between two ticks
        bool offline; // the host renders offline at the tick
        float trimAfter;
        bool resetRequested;
        float lastSuggested;
        float leftPosted;
    };
    const Case cases[] = {
        { "nothing posted", -2.0f, {}, false, -2.0f, false, 1.0f, 1.0f },
        { "a hot mix is turned down", 0.0f, { -4.5f }, false, -4.5f, true, -4.5f, 1.0f },
        { "within 0.05 dB leaves the trim", -3.0f, { -3.02f }, false, -3.0f, false, -3.02f, 1.0f },
        { "0 dB counts as a suggestion", -6.0f, { 0.0f }, false, 0.0f, true, 0.0f, 1.0f },
        { "the later of two wins", 0.0f, { -3.0f, -7.0f }, false, -7.0f, true, -7.0f, 1.0f },
        { "a render keeps its trim; the suggestion waits", 0.0f, { -4.5f }, true, 0.0f, false, 1.0f, -4.5f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        KT07AudioProcessor p;
        setParam (p, "inTrim", c.trimBefore);
        p.setNonRealtime (c.offline);
        p.reportHeld.store (true); // a held bounce report
        for (float s : c.posted)
            p.suggestedTrimDb.store (s);

        p.applySuggestedTrim();

        EXPECT_NEAR (getParam (p, "inTrim"), c.trimAfter, 1e-4f);
        // The measurements restart, but applying a trim never releases the held report.
        EXPECT_EQ (p.trimResetRequest.load(), c.resetRequested);
        EXPECT_FALSE (p.resetReadyRequest.load());
        EXPECT_TRUE (p.reportHeld.load());
        EXPECT_FLOAT_EQ (p.lastSuggestedTrimDb.load(), c.lastSuggested);
        EXPECT_FLOAT_EQ (p.suggestedTrimDb.load(), c.leftPosted);
    }
}

#include "support/ProcessorHelpers.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <optional>

using kalvo::test::getParam;
using kalvo::test::setParam;

namespace
{
/** The binary wrapper: magic "VC2!", a little-endian length, the text, a zero byte. */
juce::MemoryBlock wrap (const juce::String& xml, std::optional<uint32_t> storedLength = {})
{
    juce::MemoryOutputStream out;
    const auto utf8 = xml.toRawUTF8();
    const auto len = static_cast<uint32_t> (std::strlen (utf8));
    out.writeInt (0x21324356);
    out.writeInt (static_cast<int> (storedLength.value_or (len)));
    out.write (utf8, len);
    out.writeByte (0);
    return out.getMemoryBlock();
}

void load (KT07AudioProcessor& p, const juce::MemoryBlock& b)
{
    p.setStateInformation (b.getData(), static_cast<int> (b.getSize()));
}

juce::String savedXml (KT07AudioProcessor& p)
{
    juce::MemoryBlock b;
    p.getStateInformation (b);
    return juce::String::fromUTF8 (static_cast<const char*> (b.getData()) + 8, static_cast<int> (b.getSize()) - 9);
}

const char* const params = R"(<PARAM id="finish" value="7.5"/><PARAM id="balance" value="-2"/>)";
} // namespace

TEST (SessionState, SavedBlockFormat)
{
    KT07AudioProcessor p;
    p.uiWidth.store (912);
    juce::MemoryBlock b;
    p.getStateInformation (b);

    const auto* bytes = static_cast<const uint8_t*> (b.getData());
    ASSERT_GE (b.getSize(), 9u);
    EXPECT_EQ (juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes), 4), "VC2!");
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), b.getSize() - 9);
    EXPECT_EQ (bytes[b.getSize() - 1], 0);

    const auto xml = savedXml (p);
    EXPECT_TRUE (xml.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    EXPECT_FALSE (xml.containsChar ('\n'));
    EXPECT_TRUE (xml.contains (R"(<KT07 stateVersion="1" uiWidth="912" program="0" learnedInBounce="0">)")) << xml;
    EXPECT_TRUE (xml.contains (R"(<PARAM id="finish" value="5.0"/>)")) << xml;
    EXPECT_FALSE (xml.contains ("calTrimDb"));
    EXPECT_FALSE (xml.contains ("BounceReport"));
}

TEST (SessionState, RoundTripRestoresEverything)
{
    KT07AudioProcessor a;
    a.setCurrentProgram (4);
    setParam (a, "finish", 8.2f);
    setParam (a, "inTrim", -3.4f);
    setParam (a, "saturate", 1.0f);
    a.uiWidth.store (1140);
    a.learnState.store (2);
    a.calTrimDb.store (-4.5f);
    a.calSongLufs.store (-13.5f);
    a.learnedInBounce.store (true);
    a.reportHeld.store (true);
    a.report.time.store (1765432109876);
    int k = 0;
    for (const auto& f : kt07::BounceReport::floatFields)
        (a.report.*f.member).store (0.25f * static_cast<float> (++k) - 3.0f);

    juce::MemoryBlock saved;
    a.getStateInformation (saved);
    EXPECT_TRUE (savedXml (a).contains (R"(calTrimDb="-4.5" calSongLufs="-13.5" learnedInBounce="1">)"));

    KT07AudioProcessor b;
    load (b, saved);
    EXPECT_EQ (b.getCurrentProgram(), 4);
    EXPECT_NEAR (getParam (b, "finish"), 8.2f, 1e-5f);
    EXPECT_NEAR (getParam (b, "balance"), -4.0f, 1e-5f);
    EXPECT_NEAR (getParam (b, "inTrim"), -3.4f, 1e-5f);
    EXPECT_NEAR (getParam (b, "saturate"), 1.0f, 1e-5f);
    EXPECT_EQ (b.uiWidth.load(), 1140);
    EXPECT_EQ (b.learnState.load(), 2);
    EXPECT_FLOAT_EQ (b.calTrimDb.load(), -4.5f);
    EXPECT_FLOAT_EQ (b.calSongLufs.load(), -13.5f);
    EXPECT_TRUE (b.learnedInBounce.load());
    EXPECT_TRUE (b.reportHeld.load());
    EXPECT_EQ (b.report.time.load(), 1765432109876);
    for (const auto& f : kt07::BounceReport::floatFields)
        EXPECT_FLOAT_EQ ((b.report.*f.member).load(), (a.report.*f.member).load()) << f.name;

    // The restored level reaches the engine on the next callback.
    b.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    buffer.clear();
    juce::MidiBuffer midi;
    b.processBlock (buffer, midi);
    EXPECT_EQ (b.getEngine().getLearning().getLearnState(), 2);
    EXPECT_FLOAT_EQ (b.getEngine().getLearning().getTrimDb(), -4.5f);
    EXPECT_FLOAT_EQ (b.getEngine().getLearning().getSongLufs(), -13.5f);
}

TEST (SessionState, LoadingRules)
{
    struct Case
    {
        const char* what;
        juce::String xml;
        std::function<void (KT07AudioProcessor&)> check;
    };
    const Case cases[] = {
        { "program above the range is clamped to 7", juce::String (R"(<KT07 program="12">)") + params + "</KT07>", [] (KT07AudioProcessor& p)
          { EXPECT_EQ (p.getCurrentProgram(), 7); } },
        { "negative program is clamped to 0", juce::String (R"(<KT07 program="-4">)") + params + "</KT07>", [] (KT07AudioProcessor& p)
          { EXPECT_EQ (p.getCurrentProgram(), 0); } },
        { "a learned trim without a song level gives -18", R"(<KT07 calTrimDb="-2.5"/>)", [] (KT07AudioProcessor& p)
          {
              EXPECT_EQ (p.learnState.load(), 2);
              EXPECT_FLOAT_EQ (p.calTrimDb.load(), -2.5f);
              EXPECT_FLOAT_EQ (p.calSongLufs.load(), -18.0f);
          } },
        { "a report with only seconds", R"(<KT07><BounceReport seconds="93.5"/></KT07>)", [] (KT07AudioProcessor& p)
          {
              EXPECT_TRUE (p.reportHeld.load());
              EXPECT_FLOAT_EQ (p.report.seconds.load(), 93.5f);
              EXPECT_FLOAT_EQ (p.report.truePeakDb.load(), -120.0f);
              EXPECT_FLOAT_EQ (p.report.lowCorrelation.load(), 1.0f);
              EXPECT_FLOAT_EQ (p.report.streamedPeakDb.load(), -120.0f);
              EXPECT_FLOAT_EQ (p.report.plrDb.load(), 0.0f);
              EXPECT_EQ (p.report.time.load(), 0);
          } },
        { "parameters are clamped", R"(<KT07><PARAM id="finish" value="42"/><PARAM id="inTrim" value="-99"/></KT07>)", [] (KT07AudioProcessor& p)
          {
              EXPECT_NEAR (getParam (p, "finish"), 10.0f, 1e-5f);
              EXPECT_NEAR (getParam (p, "inTrim"), -12.0f, 1e-5f);
          } },
        { "attributes that are not numbers read as the framework reads them", R"(<KT07 uiWidth="wide" program="two"/>)", [] (KT07AudioProcessor& p)
          {
              EXPECT_EQ (p.uiWidth.load(), 0);
              EXPECT_EQ (p.getCurrentProgram(), 0);
          } },
        { "the tag is compared without regard to case", juce::String (R"(<kt07 uiWidth="700">)") + params + "</kt07>", [] (KT07AudioProcessor& p)
          {
              EXPECT_EQ (p.uiWidth.load(), 700);
              EXPECT_NEAR (getParam (p, "finish"), 7.5f, 1e-5f);
              EXPECT_TRUE (savedXml (p).contains ("<KT07 "));
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        KT07AudioProcessor p;
        p.setCurrentProgram (3);
        load (p, wrap (c.xml));
        c.check (p);
    }
}

TEST (SessionState, AnUnlearnedStateKeepsTheLearningAndTheReport)
{
    KT07AudioProcessor a;
    a.learnState.store (1);
    const auto xml = savedXml (a);
    EXPECT_FALSE (xml.contains ("calTrimDb"));
    EXPECT_FALSE (xml.contains ("calSongLufs"));

    KT07AudioProcessor b;
    b.learnState.store (2);
    b.calTrimDb.store (-6.0f);
    b.reportHeld.store (true);
    b.report.seconds.store (12.0f);
    load (b, wrap (xml));
    EXPECT_EQ (b.learnState.load(), 2);
    EXPECT_FLOAT_EQ (b.calTrimDb.load(), -6.0f);
    EXPECT_TRUE (b.reportHeld.load());
    EXPECT_FLOAT_EQ (b.report.seconds.load(), 12.0f);
}

TEST (SessionState, AStoredLengthBeyondTheBlockReadsToTheEnd)
{
    KT07AudioProcessor p;
    auto block = wrap (R"(<KT07 uiWidth="640"/>)", 100000);
    block.setSize (block.getSize() - 1); // not even the zero byte
    load (p, block);
    EXPECT_EQ (p.uiWidth.load(), 640);
}

TEST (SessionState, MalformedInputChangesNothing)
{
    const auto good = wrap (juce::String (R"(<KT07 uiWidth="800" program="2">)") + params + "</KT07>");

    std::vector<std::pair<const char*, juce::MemoryBlock>> cases;
    cases.emplace_back ("empty", juce::MemoryBlock());
    cases.emplace_back ("too short", juce::MemoryBlock (good.getData(), 8));
    {
        auto b = good;
        static_cast<char*> (b.getData())[0] = 'X';
        cases.emplace_back ("wrong magic", b);
    }
    cases.emplace_back ("zero length", wrap (R"(<KT07 uiWidth="800"/>)", 0));
    cases.emplace_back ("huge length", wrap (R"(<KT07 uiWidth="800"/>)", 0xfffffffbu));
    cases.emplace_back ("not XML", wrap ("this is not xml <<<"));
    {
        // Found by the fuzzer: a header cut short by invalid UTF-8 made the XML parser read past the text.
        juce::MemoryOutputStream decoded;
        juce::Base64::convertFromBase64 (decoded, "VkMyITYBAAA8P3htPSIxNzAiIObm5ubm5ubm5ubm5ubm5ubm5ubm5ubm5ubm5ubm5ubm5ubm5ubm5ubm5ubm5ubm5ubm5ubm5ubm5ubm5ubm5ubm5ubm5ubm5ubm5ubm5ubm5ubm5ubm5ubm5ubm5nRvbmVMb3dEYiIgbGVWQjIhNgFCb3VuY2U9IjEiPjxQQVJBTSBpZD0iZmluaXNoIiB2YWx1ZT0iNy41Ii8+PEJvdW5jZVJlcG9ydCB0aW1lPSIxNzbNNDMyMTA5ODc2IiBzZWNvbmRzPSIxODAuMiIgdHJ1ZVBlYWs8ZGluZz0iVVRGLTgiPz48S1QwNyA=");
        cases.emplace_back ("invalid UTF-8", decoded.getMemoryBlock());
    }
    // Found by the fuzzer: the framework's XML parser loops for ever on a
    // processing instruction followed by text inside an element.
    cases.emplace_back ("an instruction inside the tree", wrap (R"(<KT07 uiWidth="800">"<?pi x?>text</KT07>)"));
    cases.emplace_back ("another plug-in's tree", wrap (R"(<OTHER uiWidth="800" program="2"><PARAM id="finish" value="1"/></OTHER>)"));
    {
        auto b = wrap (R"(X<KT07 uiWidth="800"/>)");
        static_cast<char*> (b.getData())[8] = 0;
        cases.emplace_back ("text starting with a zero byte", b);
    }
    {
        kalvo::test::Lcg r (99);
        for (int k = 0; k < 200; ++k)
        {
            juce::MemoryBlock b (static_cast<size_t> (1 + k * 7));
            for (size_t i = 0; i < b.getSize(); ++i)
                static_cast<uint8_t*> (b.getData())[i] = static_cast<uint8_t> (r.uniform() * 127.0f + 128.0f);
            if (k % 2 == 0 && b.getSize() >= 4)
                std::memcpy (b.getData(), "VC2!", 4); // the magic, then noise
            cases.emplace_back ("random bytes", b);
        }
    }

    for (const auto& [what, block] : cases)
    {
        SCOPED_TRACE (what);
        KT07AudioProcessor p;
        p.uiWidth.store (333);
        p.setCurrentProgram (5);
        setParam (p, "finish", 2.2f);
        load (p, block);
        EXPECT_EQ (p.uiWidth.load(), 333);
        EXPECT_EQ (p.getCurrentProgram(), 5);
        EXPECT_NEAR (getParam (p, "finish"), 2.2f, 1e-5f);
        EXPECT_EQ (p.learnState.load(), 0);
        EXPECT_FALSE (p.reportHeld.load());
    }
}

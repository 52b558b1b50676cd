#include "support/LiveHost.h"
#include "support/ProcessorHelpers.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using kalvo::test::getParam;
using kalvo::test::LiveHost;
using kalvo::test::savedParam;
using kalvo::test::savedState;
using kalvo::test::setParam;
using kalvo::test::steadyTones;

namespace
{
constexpr double fs = 48000.0;
constexpr int blockSize = 512;

/** A saved state written as the host hands it back: the report's values
    depend on `k`, each one exact in a float. */
struct SavedValues
{
    bool level = true;
    bool report = true;
    float trimDb = -7.25f, songLufs = -10.75f;
    float inTrim = -4.2f;
    int k = 0;

    float reportValue (size_t field) const { return 0.25f * static_cast<float> (field + 1) - 3.0f + 0.125f * static_cast<float> (k); }
    int64_t reportTime() const { return 1765432109876 + k; }

    juce::MemoryBlock block() const
    {
        juce::XmlElement root ("KT07");
        root.setAttribute ("stateVersion", 1);
        root.setAttribute ("uiWidth", 900);
        root.setAttribute ("program", 3);
        if (level)
        {
            root.setAttribute ("calTrimDb", trimDb);
            root.setAttribute ("calSongLufs", songLufs);
        }
        root.setAttribute ("learnedInBounce", 1);
        const std::pair<const char*, float> params[] = { { "finish", 6.5f }, { "balance", -1.5f }, { "bounceFor", 1.0f }, { "bypass", 0.0f }, { "inTrim", inTrim }, { "saturate", 1.0f } };
        for (const auto& [id, value] : params)
        {
            auto* e = root.createNewChildElement ("PARAM");
            e->setAttribute ("id", id);
            e->setAttribute ("value", value);
        }
        if (report)
        {
            auto* r = root.createNewChildElement ("BounceReport");
            r->setAttribute ("time", juce::String (reportTime()));
            size_t i = 0;
            for (const auto& f : kt07::BounceReport::floatFields)
                r->setAttribute (f.name, reportValue (i++));
        }
        juce::MemoryBlock b;
        juce::AudioProcessor::copyXmlToBinary (root, b);
        return b;
    }

    /** Expects a saved tree to hold the loaded parameters and report. */
    void expectIn (const juce::ValueTree& saved) const
    {
        EXPECT_NEAR (savedParam (saved, "finish"), 6.5f, 1e-4f);
        EXPECT_NEAR (savedParam (saved, "balance"), -1.5f, 1e-4f);
        EXPECT_NEAR (savedParam (saved, "inTrim"), inTrim, 1e-4f);
        EXPECT_NEAR (savedParam (saved, "saturate"), 1.0f, 1e-4f);
        EXPECT_EQ (static_cast<int> (saved.getProperty ("program")), 3);
        EXPECT_TRUE (static_cast<bool> (saved.getProperty ("learnedInBounce")));
        if (level)
        {
            EXPECT_EQ (static_cast<double> (saved.getProperty ("calTrimDb")), trimDb);
            EXPECT_EQ (static_cast<double> (saved.getProperty ("calSongLufs")), songLufs);
        }
        const auto r = saved.getChildWithName ("BounceReport");
        EXPECT_EQ (r.isValid(), report);
        if (report && r.isValid())
        {
            EXPECT_EQ (static_cast<juce::int64> (r.getProperty ("time")), reportTime());
            size_t i = 0;
            for (const auto& f : kt07::BounceReport::floatFields)
                EXPECT_EQ (static_cast<double> (r.getProperty (f.name)), reportValue (i++)) << f.name;
        }
    }
};

void load (KT07AudioProcessor& p, const juce::MemoryBlock& b)
{
    p.setStateInformation (b.getData(), static_cast<int> (b.getSize()));
}
} // namespace

// A load while the level is idle, being learned or learned, with or without a
// learned level and a report, then playback with the timer running, then a save:
// the save holds what was loaded, and nothing heard before the load moves the
// loaded trim.
TEST (SessionLoad, ASaveAfterALoadHoldsWhatWasLoaded)
{
    enum class Before
    {
        idle,
        learning,
        learned
    };
    const auto tones = steadyTones (fs, 0.9660509f); // −0.3 dBFS: a locking level suggests −1.7 dB
    for (auto before : { Before::idle, Before::learning, Before::learned })
        for (bool level : { false, true })
            for (bool report : { false, true })
            {
                SCOPED_TRACE (testing::Message() << "before " << static_cast<int> (before) << ", level " << level << ", report " << report);
                LiveHost h (fs, blockSize);
                if (before != Before::idle)
                {
                    h.play (tones, 1.5, false);
                    ASSERT_EQ (h.p.learnState.load(), 1);
                }
                if (before == Before::learned)
                {
                    h.p.finishLearningRequest.store (true);
                    h.play (tones, 0.3, false);
                    ASSERT_EQ (h.p.learnState.load(), 2);
                    ASSERT_NEAR (getParam (h.p, "inTrim"), -1.7f, 1e-4f);
                }
                const float learnedTrim = h.p.calTrimDb.load(), learnedSong = h.p.calSongLufs.load();

                SavedValues values;
                values.level = level;
                values.report = report;
                load (h.p, values.block());
                h.play (tones, 1.0, false);

                const auto saved = savedState (h.p);
                values.expectIn (saved);
                EXPECT_NEAR (getParam (h.p, "inTrim"), values.inTrim, 1e-4f);
                EXPECT_FLOAT_EQ (h.p.suggestedTrimDb.load(), 1.0f);
                if (! level)
                {
                    // The learning goes on as it was.
                    EXPECT_EQ (saved.hasProperty ("calTrimDb"), before == Before::learned);
                    if (before == Before::learned)
                    {
                        EXPECT_EQ (static_cast<float> (static_cast<double> (saved.getProperty ("calTrimDb"))), learnedTrim);
                        EXPECT_EQ (static_cast<float> (static_cast<double> (saved.getProperty ("calSongLufs"))), learnedSong);
                    }
                }
            }
}

// The host loads from a thread of its own while the audio thread runs; a save
// straight after the load writes exactly the loaded values, never the callback's
// own learned level or live report, nor a mix.
TEST (SessionLoad, ALoadFromAnotherThreadWhileAudioRuns)
{
    // The audio thread works as a device drives it: a block, then a pause until the
    // next one is due, so what a callback publishes stays there until the next.
    KT07AudioProcessor p;
    p.setRateAndBufferSizeDetails (fs, blockSize);
    p.prepareToPlay (fs, blockSize);

    std::vector<float> l, r;
    kalvo::test::musicLike (l, r, fs, 4.0, 0.8f);
    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::thread audio ([&]
                       {
                           juce::AudioBuffer<float> block (2, blockSize);
                           juce::MidiBuffer midi;
                           size_t pos = 0;
                           while (! stop.load())
                           {
                               for (int i = 0; i < blockSize; ++i, pos = (pos + 1) % l.size())
                               {
                                   block.setSample (0, i, l[pos]);
                                   block.setSample (1, i, r[pos]);
                               }
                               p.processBlock (block, midi);
                               ++blocks;
                               std::this_thread::sleep_for (std::chrono::milliseconds (1));
                           } });

    const auto waitFor = [] (const std::function<bool()>& done)
    {
        for (int i = 0; i < 4000 && ! done(); ++i)
            std::this_thread::sleep_for (std::chrono::microseconds (500));
        return done();
    };

    kalvo::test::Lcg random (5);
    for (int k = 0; k < 60; ++k)
    {
        SCOPED_TRACE (k);
        // Live figures flow again, so the callback writes the report while the load runs.
        p.resetReadyRequest.store (true);
        ASSERT_TRUE (waitFor ([&]
                              { return ! p.reportHeld.load(); }));
        const int seen = blocks.load();
        ASSERT_TRUE (waitFor ([&]
                              { return blocks.load() > seen + 1; }));
        std::this_thread::sleep_for (std::chrono::microseconds (static_cast<int> (1000.0f + 1000.0f * random.uniform())));

        SavedValues values;
        values.k = k;
        values.trimDb = -6.0f - 0.25f * static_cast<float> (k);
        values.songLufs = -12.0f + 0.125f * static_cast<float> (k);
        values.inTrim = -0.1f * static_cast<float> (k % 12);
        const int beforeLoad = blocks.load();
        load (p, values.block());
        values.expectIn (savedState (p));

        // Once the callback that ran during the load has published, the save is
        // still the loaded state.
        ASSERT_TRUE (waitFor ([&]
                              { return blocks.load() > beforeLoad; }));
        values.expectIn (savedState (p));
    }

    stop.store (true);
    audio.join();
}

// "nan", "inf" or a number beyond the float range in a loaded state is a
// malformed value: it counts as absent, is never saved back, and the sound goes on.
TEST (SessionLoad, NonFiniteValuesAreIgnored)
{
    struct Case
    {
        juce::String what, attributes, children;
        std::function<void (KT07AudioProcessor&)> check;
    };
    std::vector<Case> cases = {
        { "finish nan", "", R"(<PARAM id="finish" value="nan"/>)", [] (KT07AudioProcessor& p)
          { EXPECT_NEAR (getParam (p, "finish"), 5.0f, 1e-4f); } },
        { "balance -inf", "", R"(<PARAM id="balance" value="-inf"/>)", [] (KT07AudioProcessor& p)
          { EXPECT_NEAR (getParam (p, "balance"), 0.0f, 1e-4f); } },
        { "inTrim inf", "", R"(<PARAM id="inTrim" value="inf"/>)", [] (KT07AudioProcessor& p)
          { EXPECT_NEAR (getParam (p, "inTrim"), 0.0f, 1e-4f); } },
        { "inTrim beyond the float range", "", R"(<PARAM id="inTrim" value="-1e39"/>)", [] (KT07AudioProcessor& p)
          { EXPECT_NEAR (getParam (p, "inTrim"), 0.0f, 1e-4f); } },
        { "calTrimDb nan", R"(calTrimDb="nan" calSongLufs="-12")", "", [] (KT07AudioProcessor& p)
          { EXPECT_EQ (p.learnState.load(), 0); } },
        { "calTrimDb -inf", R"(calTrimDb="-inf")", "", [] (KT07AudioProcessor& p)
          { EXPECT_EQ (p.learnState.load(), 0); } },
        { "calSongLufs inf", R"(calTrimDb="-3" calSongLufs="inf")", "", [] (KT07AudioProcessor& p)
          {
              EXPECT_EQ (p.learnState.load(), 2);
              EXPECT_FLOAT_EQ (p.calTrimDb.load(), -3.0f);
              EXPECT_FLOAT_EQ (p.calSongLufs.load(), -18.0f);
          } },
    };
    for (const auto& field : kt07::BounceReport::floatFields)
        for (const char* bad : { "nan", "-inf" })
        {
            juce::String report = R"(<BounceReport time="1765432109876")";
            for (const auto& f : kt07::BounceReport::floatFields)
                report << " " << f.name << "=\"" << (&f == &field ? juce::String (bad) : juce::String ("2.5")) << "\"";
            report << "/>";
            cases.push_back ({ juce::String ("report ") + field.name + " " + bad, "", report, [&field] (KT07AudioProcessor& p)
                               {
                                   EXPECT_TRUE (p.reportHeld.load());
                                   for (const auto& f : kt07::BounceReport::floatFields)
                                       EXPECT_EQ ((p.report.*f.member).load(), &f == &field ? f.absentValue : 2.5f) << f.name;
                               } });
        }
    // A host may hand a parameter a non-finite value too.
    cases.push_back ({ "host sets finish and inTrim to nan", "", "", [] (KT07AudioProcessor& p)
                       {
                           for (const char* id : { "finish", "inTrim" })
                               kalvo::test::param (p, id).setValueNotifyingHost (std::numeric_limits<float>::quiet_NaN());
                       } });

    const auto tones = steadyTones (fs, 0.5f);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        LiveHost h (fs, blockSize);
        setParam (h.p, "finish", 2.2f);
        const juce::String xml = "<KT07 " + c.attributes + ">" + c.children + "</KT07>";
        const auto parsed = juce::parseXML (xml);
        ASSERT_NE (parsed, nullptr);
        juce::MemoryBlock b;
        juce::AudioProcessor::copyXmlToBinary (*parsed, b);
        load (h.p, b);
        c.check (h.p);

        float peak = 0.0f;
        bool finite = true;
        h.play (tones, 0.3, false, [&] (const juce::AudioBuffer<float>& out)
                {
                    for (int ch = 0; ch < 2; ++ch)
                        for (int i = 0; i < out.getNumSamples(); ++i)
                        {
                            finite = finite && std::isfinite (out.getSample (ch, i));
                            peak = std::max (peak, std::abs (out.getSample (ch, i)));
                        } });
        EXPECT_TRUE (finite);
        EXPECT_GT (peak, 0.2f) << "the output is not silenced";
        const auto& engine = h.p.getEngine();
        EXPECT_TRUE (std::isfinite (engine.finish) && std::isfinite (engine.balance) && std::isfinite (engine.inputGain));
        EXPECT_TRUE (std::isfinite (engine.getLearning().getTrimDb()) && std::isfinite (engine.getLearning().getSongLufs()));

        juce::MemoryBlock saved;
        h.p.getStateInformation (saved);
        const auto text = juce::String::fromUTF8 (static_cast<const char*> (saved.getData()) + 8, static_cast<int> (saved.getSize()) - 9);
        EXPECT_FALSE (text.containsIgnoreCase ("nan") || text.containsIgnoreCase ("inf")) << text;
    }
}

// The learning locks in the same block as a load from the host's thread, after
// the block took its requests: what was heard before the load is posted by no
// one, so the timer, ticking between the blocks, leaves the loaded trim alone.
TEST (SessionLoad, ALoadDuringTheBlockInWhichTheLearningLocks)
{
    constexpr int bigBlock = 16384; // one long sub-block: the load lands inside it
    const auto tones = steadyTones (fs, 0.9660509f); // −0.3 dBFS: a lock suggests −1.7 dB
    SavedValues values;
    values.inTrim = -4.2f;
    const auto state = values.block();

    for (int attempt = 0; attempt < 12; ++attempt)
    {
        SCOPED_TRACE (attempt);
        LiveHost h (fs, bigBlock);
        h.play (tones, 1.5, false);
        ASSERT_EQ (h.p.learnState.load(), 1);

        juce::AudioBuffer<float> block (2, bigBlock);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < bigBlock; ++i)
                block.setSample (ch, i, tones.getSample (ch, i % tones.getNumSamples()));

        // The finish request is taken at the start of the block and the learning
        // locks in its first sub-block; the load comes a little later.
        h.p.finishLearningRequest.store (true);
        std::atomic<bool> go { false };
        std::thread host ([&]
                          {
                              while (! go.load())
                                  std::this_thread::yield();
                              std::this_thread::sleep_for (std::chrono::microseconds (100 + 150 * attempt));
                              load (h.p, state); });
        go.store (true);
        h.p.processBlock (block, h.midi);
        host.join();

        for (int tick = 0; tick < 3; ++tick)
        {
            h.p.applySuggestedTrim();
            h.play (tones, 0.1, false);
        }
        h.p.applySuggestedTrim();
        EXPECT_NEAR (getParam (h.p, "inTrim"), values.inTrim, 1e-4f);
        values.expectIn (savedState (h.p));
    }
}

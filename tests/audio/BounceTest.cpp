#include "support/LiveHost.h"
#include "support/ProcessorHelpers.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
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

int64_t nowMillis()
{
    using namespace std::chrono;
    return duration_cast<milliseconds> (system_clock::now().time_since_epoch()).count();
}

/** The report's fields, as the processor holds them now. */
struct ReportCopy
{
    bool held = false;
    int64_t time = 0;
    std::vector<float> values;

    explicit ReportCopy (const KT07AudioProcessor& p)
        : held (p.reportHeld.load())
        , time (p.report.time.load())
    {
        for (const auto& f : kt07::BounceReport::floatFields)
            values.push_back ((p.report.*f.member).load());
    }
};

/** Expects the saved "BounceReport" to be exactly `r`. */
void expectSavedReport (const juce::ValueTree& saved, const ReportCopy& r)
{
    const auto element = saved.getChildWithName ("BounceReport");
    ASSERT_TRUE (element.isValid());
    EXPECT_EQ (static_cast<juce::int64> (element.getProperty ("time")), r.time);
    size_t k = 0;
    for (const auto& f : kt07::BounceReport::floatFields)
        EXPECT_EQ (static_cast<float> (static_cast<double> (element.getProperty (f.name))), r.values[k++]) << f.name;
}

/** A state that holds a report from an earlier bounce, learned at −3 dB. */
juce::MemoryBlock earlierBounceState()
{
    KT07AudioProcessor a;
    a.learnState.store (2);
    a.calTrimDb.store (-3.0f);
    a.reportHeld.store (true);
    a.report.time.store (1700000000000);
    int k = 0;
    for (const auto& f : kt07::BounceReport::floatFields)
        (a.report.*f.member).store (0.5f * static_cast<float> (++k) - 4.0f);
    juce::MemoryBlock b;
    a.getStateInformation (b);
    return b;
}
} // namespace

// A host that keeps its window live runs the 8 Hz timer while it renders. Whatever
// the learning does during the render, the render keeps one input trim; a trim
// suggested by it is applied after the render and keeps the bounce's report.
// One test per row, so that the long renders run side by side.
namespace
{
enum class AtStart
{
    idle,
    learning,
    learned
};

struct RenderCase
{
    const char* name;
    AtStart start;
    float peakDb;
    float trimAfter; // inTrim once the render is over and the timer has run
};

void PrintTo (const RenderCase& c, std::ostream* os) { *os << c.name; }

class BounceRender : public testing::TestWithParam<RenderCase>
{
};
} // namespace

TEST_P (BounceRender, OneInputTrimPerRenderAndTheReportIsKept)
{
    const auto& c = GetParam();
    constexpr double renderSeconds = 90.0;

    LiveHost h (fs, blockSize);
    const auto tones = steadyTones (fs, std::pow (10.0f, c.peakDb / 20.0f));

    if (c.start != AtStart::idle)
    {
        h.play (tones, 5.0, false);
        ASSERT_EQ (h.p.learnState.load(), 1);
    }
    if (c.start == AtStart::learned)
    {
        h.p.finishLearningRequest.store (true);
        h.play (tones, 0.5, false);
        ASSERT_EQ (h.p.learnState.load(), 2);
        ASSERT_NEAR (getParam (h.p, "inTrim"), c.trimAfter, 1e-4f) << "applied before the render";
    }

    // The render: the trim seen after every block, the output's RMS per second.
    const float trimAtStart = getParam (h.p, "inTrim");
    float trimLow = trimAtStart, trimHigh = trimAtStart;
    std::vector<double> secondDb;
    double sum = 0.0;
    int count = 0;
    const auto startMillis = nowMillis();
    h.play (tones, renderSeconds, true, [&] (const juce::AudioBuffer<float>& out)
            {
                const float t = getParam (h.p, "inTrim");
                trimLow = std::min (trimLow, t);
                trimHigh = std::max (trimHigh, t);
                const float* const l = out.getReadPointer (0);
                const float* const r = out.getReadPointer (1);
                for (int i = 0; i < out.getNumSamples(); ++i)
                {
                    sum += double (l[i]) * l[i] + double (r[i]) * r[i];
                    if (++count == static_cast<int> (fs))
                    {
                        secondDb.push_back (10.0 * std::log10 (sum / count));
                        sum = 0.0;
                        count = 0;
                    }
                } });
    const auto endMillis = nowMillis();

    EXPECT_EQ (trimLow, trimAtStart);
    EXPECT_EQ (trimHigh, trimAtStart);
    EXPECT_EQ (h.p.learnState.load(), 2) << "the learning locked by the end of the render";

    // No level step: once the learning has settled (about 12 s in), every
    // second of the steady input comes out at the same level.
    ASSERT_EQ (secondDb.size(), static_cast<size_t> (renderSeconds));
    const auto [lo, hi] = std::minmax_element (secondDb.begin() + 15, secondDb.end());
    EXPECT_LE (*hi - *lo, 0.1) << "level step in the written output";

    // The report covers the whole render.
    const ReportCopy bounced (h.p);
    EXPECT_TRUE (bounced.held);
    EXPECT_NEAR (h.p.report.seconds.load(), renderSeconds, 0.02);
    EXPECT_NEAR (h.p.report.toneSeconds.load(), renderSeconds, 0.02);
    EXPECT_GT (h.p.report.streamedSeconds.load(), renderSeconds - 1.0);
    EXPECT_GE (bounced.time, startMillis);
    EXPECT_LE (bounced.time, endMillis);
    EXPECT_EQ (h.p.learnedInBounce.load(), c.start != AtStart::learned);

    // The first realtime block ends the bounce; a suggestion kept from the
    // render is posted now and applied by the timer.
    h.play (tones, double (blockSize) / fs, false);
    h.p.applySuggestedTrim();
    EXPECT_NEAR (getParam (h.p, "inTrim"), c.trimAfter, 1e-4f);
    EXPECT_FLOAT_EQ (h.p.suggestedTrimDb.load(), 1.0f);

    // The saved state is the bounced one.
    const auto saved = savedState (h.p);
    expectSavedReport (saved, bounced);
    EXPECT_NEAR (savedParam (saved, "inTrim"), c.trimAfter, 1e-4f);
    EXPECT_EQ (static_cast<float> (static_cast<double> (saved.getProperty ("calTrimDb"))), h.p.getEngine().getLearning().getTrimDb());
    EXPECT_EQ (static_cast<bool> (saved.getProperty ("learnedInBounce")), c.start != AtStart::learned);

    // Playback goes on: the report stays the bounce's.
    h.play (tones, 1.0, false);
    EXPECT_EQ (ReportCopy (h.p).values, bounced.values);
    EXPECT_TRUE (h.p.reportHeld.load());
}

namespace
{
const RenderCase renderCases[] = {
    { "idleAtMinus6", AtStart::idle, -6.0f, 0.0f },
    { "idleAtMinus0p3", AtStart::idle, -0.3f, -1.7f },
    { "learningAtMinus6", AtStart::learning, -6.0f, 0.0f },
    { "learningAtMinus0p3", AtStart::learning, -0.3f, -1.7f },
    { "learnedAtMinus6", AtStart::learned, -6.0f, 0.0f },
    { "learnedAtMinus0p3", AtStart::learned, -0.3f, -1.7f },
};

std::string renderCaseName (const testing::TestParamInfo<RenderCase>& row) { return row.param.name; }
} // namespace

INSTANTIATE_TEST_SUITE_P (Bounce, BounceRender, testing::ValuesIn (renderCases), renderCaseName);

// Renders back to back (a queue, stems): each one the host starts after it
// signalled that processing stopped is a bounce of its own.
TEST (Bounce, RendersBackToBack)
{
    struct Case
    {
        const char* what;
        std::function<void (KT07AudioProcessor&)> between;
        bool newBounce;
    };
    const Case cases[] = {
        { "no signal: one bounce goes on", [] (KT07AudioProcessor&) {}, false },
        { "reset()", [] (KT07AudioProcessor& p)
          { p.reset(); },
          true },
        { "a new preparation", [] (KT07AudioProcessor& p)
          { p.prepareToPlay (fs, blockSize); },
          true },
        { "the non-realtime flag off and on", [] (KT07AudioProcessor& p)
          {
              p.setNonRealtime (false);
              p.setNonRealtime (true);
          },
          true },
    };

    const auto state = earlierBounceState();
    const auto tones = steadyTones (fs, 0.5f);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        LiveHost h (fs, blockSize);
        h.p.setStateInformation (state.getData(), static_cast<int> (state.getSize()));

        h.play (tones, 1.0, true);
        const auto first = ReportCopy (h.p);
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
        c.between (h.p);
        const auto secondStart = nowMillis();
        h.play (tones, 0.5, true);

        EXPECT_TRUE (h.p.reportHeld.load());
        EXPECT_NEAR (h.p.report.seconds.load(), c.newBounce ? 0.5 : 1.5, 0.02);
        if (c.newBounce)
            EXPECT_GE (h.p.report.time.load(), secondStart);
        else
            EXPECT_EQ (h.p.report.time.load(), first.time);
    }
}

// However the host starts the next render, the report measures that render
// alone: its length, its input's peak, its output's true peak and what the
// after-streaming check heard of it, with nothing left from a louder render
// before it. A host that prepares for the render has restarted every
// measurement already; one that only flips the non-realtime flag leaves the
// render's first block to restart them.
TEST (Bounce, EachRenderMeasuresItselfAlone)
{
    struct Case
    {
        const char* what;
        std::function<void (KT07AudioProcessor&)> between;
    };
    const Case cases[] = {
        { "prepared again, as the VST3 wrappers do", [] (KT07AudioProcessor& p)
          {
              p.reset();
              p.releaseResources();
              p.setNonRealtime (true);
              p.setRateAndBufferSizeDetails (fs, blockSize);
              p.prepareToPlay (fs, blockSize);
          } },
        { "the flag off and on, as a freewheeling LV2 host does", [] (KT07AudioProcessor& p)
          {
              p.setNonRealtime (false);
              p.setNonRealtime (true);
          } },
        { "processing stopped in between", [] (KT07AudioProcessor& p)
          { p.reset(); } },
    };

    const auto state = earlierBounceState();
    const auto loud = steadyTones (fs, 0.9f);
    const auto quiet = steadyTones (fs, 0.25f);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        LiveHost h (fs, blockSize);
        h.p.setStateInformation (state.getData(), static_cast<int> (state.getSize()));

        h.play (loud, 2.0, true);
        const float loudTruePeak = h.p.report.truePeakDb.load();
        c.between (h.p);
        h.play (quiet, 1.0, true);

        EXPECT_NEAR (h.p.report.seconds.load(), 1.0, 0.02);
        EXPECT_NEAR (h.p.report.inputPeakDb.load(), 20.0f * std::log10 (0.25f), 0.05);
        EXPECT_LT (h.p.report.truePeakDb.load(), loudTruePeak - 3.0f);
        EXPECT_NEAR (h.p.report.streamedSeconds.load(), 1.0, 0.02);
    }
}

// The host's bypass (or the compare) during a render writes the dry signal: the
// report from before the render stands, since the processed figures describe
// nothing that was written.
TEST (Bounce, ABypassedRenderKeepsTheEarlierReport)
{
    struct Case
    {
        const char* what;
        bool bypassAtStart, bypassHalfway, compare;
        bool keepsEarlier;
    };
    const Case cases[] = {
        { "processed throughout", false, false, false, false },
        { "bypassed throughout", true, true, false, true },
        { "bypassed halfway through", false, true, false, true },
        { "compare engaged", false, false, true, true },
    };

    const auto state = earlierBounceState();
    const auto tones = steadyTones (fs, 0.5f);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        LiveHost h (fs, blockSize);
        h.p.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
        h.play (tones, 0.2, false);
        const ReportCopy earlier (h.p);
        ASSERT_TRUE (earlier.held);

        h.p.compareOn.store (c.compare);
        setParam (h.p, "bypass", c.bypassAtStart ? 1.0f : 0.0f);
        h.play (tones, 0.5, true);
        setParam (h.p, "bypass", c.bypassHalfway ? 1.0f : 0.0f);
        h.play (tones, 0.5, true);
        setParam (h.p, "bypass", 0.0f);
        h.p.compareOn.store (false);
        h.play (tones, 0.1, false);

        const ReportCopy after (h.p);
        EXPECT_TRUE (after.held);
        if (c.keepsEarlier)
        {
            EXPECT_EQ (after.time, earlier.time);
            EXPECT_EQ (after.values, earlier.values);
            expectSavedReport (savedState (h.p), earlier);
        }
        else
        {
            EXPECT_NE (after.time, earlier.time);
            EXPECT_NEAR (h.p.report.seconds.load(), 1.0, 0.02);
        }
    }
}

// A tool that only renders may measure the after-streaming check on the check's
// worker, alongside the rendering: the written audio and every figure are the same
// as when the audio thread measures it, for two renders back to back too (the
// second's reset acts between the two renders' audio, never inside either).
TEST (Bounce, TheCheckAlongsideTheRenderMeasuresTheSame)
{
    for (const double rate : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE (rate);
        std::vector<float> l, r;
        kalvo::test::musicLike (l, r, rate, 5.0, 1.2f);
        const int n = static_cast<int> (l.size());

        const auto renderTwice = [&] (bool onWorker)
        {
            auto p = std::make_unique<KT07AudioProcessor>();
            p->setOfflineCheckOnWorker (onWorker);
            p->setRateAndBufferSizeDetails (rate, blockSize);
            p->prepareToPlay (rate, blockSize);
            juce::MidiBuffer midi;
            std::vector<float> written;
            std::vector<float> figures;
            juce::AudioBuffer<float> block (2, blockSize);
            for (const double seconds : { 5.0, 3.0 })
            {
                p->setNonRealtime (true);
                const int length = std::min (n, static_cast<int> (seconds * rate));
                for (int at = 0; at < length; at += blockSize)
                {
                    const int len = std::min (blockSize, length - at);
                    block.copyFrom (0, 0, l.data() + at, len);
                    block.copyFrom (1, 0, r.data() + at, len);
                    juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), 2, len);
                    p->processBlock (view, midi);
                    written.insert (written.end(), block.getReadPointer (0), block.getReadPointer (0) + len);
                    written.insert (written.end(), block.getReadPointer (1), block.getReadPointer (1) + len);
                }
                p->finishOfflineCheck();
                for (const auto& f : kt07::BounceReport::floatFields)
                    figures.push_back ((p->report.*f.member).load());
                p->setNonRealtime (false); // the next render is a new bounce
            }
            return std::pair { written, figures };
        };

        const auto [writtenHere, figuresHere] = renderTwice (false);
        const auto [writtenAlongside, figuresAlongside] = renderTwice (true);
        ASSERT_EQ (writtenHere.size(), writtenAlongside.size());
        EXPECT_EQ (std::memcmp (writtenHere.data(), writtenAlongside.data(), sizeof (float) * writtenHere.size()), 0);
        ASSERT_EQ (figuresHere.size(), figuresAlongside.size());
        EXPECT_EQ (std::memcmp (figuresHere.data(), figuresAlongside.data(), sizeof (float) * figuresHere.size()), 0);
        const size_t streamedSeconds = std::size (kt07::BounceReport::floatFields) - 1;
        EXPECT_GT (figuresAlongside[streamedSeconds], 4.9f) << "the first render measured whole";
        EXPECT_GT (figuresAlongside.back(), 2.9f) << "the second render measured whole, and only it";
        EXPECT_LT (figuresAlongside.back(), 3.1f);
    }
}

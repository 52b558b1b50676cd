#include "processor/undo/ParamUndo.h"
#include "support/MessagePump.h"
#include "support/ProcessorHelpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <thread>

using kalvo::test::drainMessages;
using kalvo::test::getParam;
using kalvo::test::param;
using kalvo::test::setParam;

namespace
{
/** A user drag: one gesture through the given values. */
void drag (KT07AudioProcessor& p, const char* id, std::initializer_list<float> path)
{
    auto& r = param (p, id);
    r.beginChangeGesture();
    for (float v : path)
        r.setValueNotifyingHost (r.convertTo0to1 (v));
    r.endChangeGesture();
}

/** What the host hears: gestures begun and ended per parameter index. */
struct HostLog : juce::AudioProcessorListener
{
    std::map<int, int> begun, ended;

    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { ++begun[index]; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { ++ended[index]; }
};

class ParamUndoTest : public ::testing::Test
{
protected:
    KT07AudioProcessor p;
    z5mw::ParamUndo& undo = *p.getUndo();

    int indexOf (const char* id) { return param (p, id).getParameterIndex(); }
};
} // namespace

TEST_F (ParamUndoTest, OneStepPerGestureUndoneAndRedoneAsHostGestures)
{
    EXPECT_EQ (undo.getNumWatched(), 5) << "every parameter but bypass";

    drag (p, "finish", { 5.5f, 6.0f, 6.2f });
    drainMessages();
    EXPECT_TRUE (undo.getUndoManager().canUndo());

    HostLog host;
    p.addListener (&host);

    EXPECT_TRUE (undo.undo());
    EXPECT_NEAR (getParam (p, "finish"), 5.0f, 1e-5f);
    EXPECT_EQ (host.begun[indexOf ("finish")], 1);
    EXPECT_EQ (host.ended[indexOf ("finish")], 1);
    drainMessages();
    EXPECT_FALSE (undo.undo()) << "the undo itself made no step";

    EXPECT_TRUE (undo.redo());
    EXPECT_NEAR (getParam (p, "finish"), 6.2f, 1e-5f);
    EXPECT_EQ (host.begun[indexOf ("finish")], 2);
    EXPECT_EQ (host.ended[indexOf ("finish")], 2);
    drainMessages();
    EXPECT_FALSE (undo.redo());

    EXPECT_TRUE (undo.undo());
    EXPECT_NEAR (getParam (p, "finish"), 5.0f, 1e-5f);
    p.removeListener (&host);
}

TEST_F (ParamUndoTest, AProgramChangeIsOneStep)
{
    p.setCurrentProgram (7); // To Mastering: finish 4, balance 0, Mastering
    drainMessages();
    p.setCurrentProgram (4); // Hip-Hop: finish 6, balance -4, Streaming
    drainMessages();

    EXPECT_TRUE (undo.undo());
    EXPECT_NEAR (getParam (p, "finish"), 4.0f, 1e-5f);
    EXPECT_NEAR (getParam (p, "balance"), 0.0f, 1e-5f);
    EXPECT_NEAR (getParam (p, "bounceFor"), 1.0f, 1e-5f);

    EXPECT_TRUE (undo.undo());
    EXPECT_NEAR (getParam (p, "finish"), 5.0f, 1e-5f);
    EXPECT_NEAR (getParam (p, "bounceFor"), 0.0f, 1e-5f);
    EXPECT_FALSE (undo.undo());
}

TEST_F (ParamUndoTest, TheAutomaticTrimIsAStep)
{
    p.suggestedTrimDb.store (-3.0f);
    p.applySuggestedTrim();
    drainMessages();
    EXPECT_NEAR (getParam (p, "inTrim"), -3.0f, 1e-4f);

    EXPECT_TRUE (undo.undo());
    EXPECT_NEAR (getParam (p, "inTrim"), 0.0f, 1e-4f);
}

TEST (ParamUndo, ActionsThatRecordNothing)
{
    struct Case
    {
        const char* name;
        std::function<void (KT07AudioProcessor&)> act;
    };
    const Case cases[] = {
        { "a click without movement", [] (KT07AudioProcessor& p)
          { drag (p, "finish", {}); } },
        { "a drag that ends where it began", [] (KT07AudioProcessor& p)
          { drag (p, "balance", { 2.0f, 0.0f }); } },
        { "bypass", [] (KT07AudioProcessor& p)
          { drag (p, "bypass", { 1.0f }); } },
        { "a change without a gesture", [] (KT07AudioProcessor& p)
          { setParam (p, "finish", 8.0f); } },
        { "a gesture on another thread",
          [] (KT07AudioProcessor& p)
          { std::thread ([&p]
                         { drag (p, "finish", { 7.0f }); })
                .join(); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        KT07AudioProcessor p;
        c.act (p);
        drainMessages();
        const float bypass = getParam (p, "bypass");
        EXPECT_FALSE (p.getUndo()->isCommitPending());
        EXPECT_FALSE (p.getUndo()->undo());
        EXPECT_EQ (getParam (p, "bypass"), bypass);
    }
}

TEST_F (ParamUndoTest, UndoBeforeTheDeferredCommitUndoesTheLastGesture)
{
    drag (p, "finish", { 7.0f });
    EXPECT_TRUE (undo.isCommitPending());

    EXPECT_TRUE (undo.undo());
    EXPECT_NEAR (getParam (p, "finish"), 5.0f, 1e-5f);

    drainMessages(); // the deferred commit finds nothing pending
    EXPECT_TRUE (undo.getUndoManager().canRedo());
    EXPECT_FALSE (undo.undo());
}

TEST_F (ParamUndoTest, AGestureDuringAPendingCommitJoinsTheAction)
{
    auto& balance = param (p, "balance");
    drag (p, "finish", { 7.0f });
    balance.beginChangeGesture();
    drainMessages(); // the deferred commit runs while a gesture is open: nothing is committed
    EXPECT_TRUE (undo.isCommitPending());

    balance.setValueNotifyingHost (balance.convertTo0to1 (2.0f));
    balance.endChangeGesture();
    drainMessages(); // that end posted no new commit
    EXPECT_TRUE (undo.isCommitPending());

    EXPECT_TRUE (undo.undo());
    EXPECT_NEAR (getParam (p, "finish"), 5.0f, 1e-5f);
    EXPECT_NEAR (getParam (p, "balance"), 0.0f, 1e-5f);
    EXPECT_FALSE (undo.undo());
}

TEST_F (ParamUndoTest, ASessionLoadMakesTheHistoryStale)
{
    drag (p, "finish", { 7.0f });
    drainMessages();
    juce::MemoryBlock saved;
    p.getStateInformation (saved);

    // A block that is not a state changes nothing, not even the history.
    const char junk[] = "not a session at all";
    p.setStateInformation (junk, static_cast<int> (sizeof junk));
    EXPECT_TRUE (undo.undo());
    EXPECT_TRUE (undo.redo());

    p.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    EXPECT_FALSE (undo.undo());
    EXPECT_NEAR (getParam (p, "finish"), 7.0f, 1e-5f);

    // The first action after a load that ends before any undo request is not recorded...
    p.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    drag (p, "finish", { 3.0f });
    drainMessages();
    EXPECT_FALSE (undo.undo());
    EXPECT_NEAR (getParam (p, "finish"), 3.0f, 1e-5f);

    // ...and the next one is.
    drag (p, "finish", { 4.0f });
    drainMessages();
    EXPECT_TRUE (undo.undo());
    EXPECT_NEAR (getParam (p, "finish"), 3.0f, 1e-5f);
}

TEST (ParamUndo, ADeferredCommitAfterDestructionTouchesNothing)
{
    KT07AudioProcessor p;

    // The recorder lives in storage the test can inspect after its destruction.
    alignas (z5mw::ParamUndo) unsigned char storage[sizeof (z5mw::ParamUndo)];
    auto* recorder = new (storage) z5mw::ParamUndo (p);
    drag (p, "finish", { 7.0f });
    ASSERT_TRUE (recorder->isCommitPending());
    recorder->~ParamUndo();
    std::memset (storage, 0x5a, sizeof storage);

    drainMessages(); // the queued commit runs
    drag (p, "balance", { 1.0f }); // and the parameters no longer call the recorder
    drainMessages();
    EXPECT_TRUE (std::all_of (std::begin (storage), std::end (storage), [] (unsigned char b)
                              { return b == 0x5a; }));

    // The processor's own recorder, destroyed with a commit queued.
    auto q = std::make_unique<KT07AudioProcessor>();
    drag (*q, "finish", { 2.0f });
    ASSERT_TRUE (q->getUndo()->isCommitPending());
    q.reset();
    drainMessages();
}

// The editor over a real processor: window size and scaling, the component
// tree and its bindings, the pills and their clicks, the Ready panel's mouse
// actions, the refresh, the keys, and opening and closing while audio runs.

#include "editor/PluginEditor.h"
#include "processor/PluginProcessor.h"
#include "support/AllocationCounter.h"
#include "support/ProcessorHelpers.h"
#include "ui/Palette.h"
#include "ui/UiTestSupport.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <malloc.h>

#include <atomic>
#include <thread>

namespace juce
{
// The framework's own message pump (the test runner has no modal loops).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

using kalvo::test::getParam;

namespace
{
/** Lets X protocol errors pass, as a host does: without a window manager some
    of the atoms the framework asks for when it opens a window do not exist,
    which Xlib's default handler would end the process for. */
void forgiveXErrors()
{
    using Handler = int (*) (void*, void*);
    // RTLD_NOLOAD yields a handle only if the library is already in the process. Before the
    // framework has opened the display this does nothing, so the caller has to open it first.
    if (auto* xlib = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD))
    {
        using SetHandler = Handler (*) (Handler);
        // The handler's arguments are declared as plain pointers, so no X11 header is needed. The
        // lambda captures nothing and so converts to a function pointer; it stays installed after
        // this function returns, for the rest of the process.
        if (auto set = reinterpret_cast<SetHandler> (dlsym (xlib, "XSetErrorHandler")))
            set ([] (void*, void*)
                 { return 0; });
        // Gives back only the reference taken above; the framework's own keeps the library loaded.
        dlclose (xlib);
    }
}

/** Delivers the messages the framework has queued (the test runner has no message loop). */
void deliverPendingMessages()
{
    // True makes the call return when the queue is empty instead of blocking for the next message.
    // Messages posted while others are handled are delivered in the same loop.
    while (juce::dispatchNextMessageOnSystemQueue (true))
    {
    }
}
} // namespace
using kalvo::test::setParam;

/** Reaches the editor's insides for the tests. */
struct EditorProbe
{
    /** Waits for the fonts' background warm-up (started here if nothing started it yet). */
    static void warmFonts()
    {
        kt07ui::warmFontsAsync();
        kt07ui::waitForFontWarmUp();
    }

    using Editor = KT07AudioProcessorEditor;

    // Runs one refresh by hand. Nothing pumps the timer in these tests, so they can count ticks
    // exactly.
    static void tick (Editor& e) { e.timerCallback(); }
    static bool shown (Editor& e) { return e.windowShown; }
    // Returned by reference so that a test can move the start of the wait into the past instead of
    // sleeping.
    static double& waitStart (Editor& e) { return e.waitStartMs; }
    static juce::Component& content (Editor& e) { return e.content; }
    static kt07ui::Knob& finishKnob (Editor& e) { return e.finishKnob; }
    static kt07ui::Knob& balanceKnob (Editor& e) { return e.balanceKnob; }
    static kt07ui::Meter& inMeter (Editor& e) { return e.inMeter; }
    static kt07ui::Meter& outMeter (Editor& e) { return e.outMeter; }
    static kt07ui::ActivityStrip& strip (Editor& e) { return e.strip; }
    static kt07ui::StatusPill& learnPill (Editor& e) { return e.learnPill; }
    static kt07ui::StatusPill& readyPill (Editor& e) { return e.readyPill; }
    static kt07ui::StatusPill& comparePill (Editor& e) { return e.comparePill; }
    static Editor::ReadyPanel& panel (Editor& e) { return e.readyPanel; }
    static bool readyOpen (Editor& e) { return e.readyOpen; }
    static int32_t ticks (Editor& e) { return e.ticks; }
    static int32_t hover (Editor::ReadyPanel& p) { return p.hover; }
    static juce::Rectangle<float> closeBox (Editor::ReadyPanel& p) { return p.closeBox; }
    static juce::Rectangle<float> startAgainBox (Editor::ReadyPanel& p) { return p.startAgainBox; }
    // The boxes are laid out by painting, so paint the panel first. A row out of range throws
    // through at() instead of reading past the end.
    static juce::Rectangle<float> hearBox (Editor::ReadyPanel& p, size_t row) { return p.hearBoxes.at (row); }

    /** Shows the window at once (the fonts are warm after the wait). */
    static void show (Editor& e)
    {
        warmFonts();
        // One tick is enough: with the fonts warm, the first one shows the window and also runs
        // the first refresh. Tests that count ticks therefore start from 1 after this call.
        tick (e);
    }

    static juce::MouseEvent eventAt (juce::Component& c, juce::Point<float> p)
    {
        const auto now = juce::Time::getCurrentTime();
        // The component is both the event's target and its originator, so the point is in its own
        // coordinates. Press and current position are the same, with one click and no drag.
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(),
                                 p,
                                 {},
                                 0.0f,
                                 0.0f,
                                 0.0f,
                                 0.0f,
                                 0.0f,
                                 &c,
                                 &c,
                                 now,
                                 p,
                                 now,
                                 1,
                                 false);
    }

    /** A press on a child as the editor's click-focus listener hears it. */
    static void pressOn (Editor& e, juce::Component& child)
    {
        // Calls the listener directly with the child as the event's component. The child's own
        // mouse handling does not run, so a press on a knob cannot change its value.
        e.clickFocus.mouseDown (eventAt (child, child.getLocalBounds().getCentre().toFloat()));
    }

    static void clickPanel (Editor::ReadyPanel& p, juce::Point<float> at)
    {
        // The move comes first, as with a real mouse, so that the hover state belongs to the key
        // being released. A test can read it after the click.
        p.mouseMove (eventAt (p, at));
        p.mouseUp (eventAt (p, at));
    }

    /** Paints the panel once, so that its keys have their places. */
    static void paint (juce::Component& c)
    {
        // The picture is thrown away; the paint is run for what it leaves behind, such as the
        // panel's key boxes. It needs no window.
        juce::Image img (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
        juce::Graphics g (img);
        c.paintEntireComponent (g, false);
    }
};

namespace
{
using Editor = KT07AudioProcessorEditor;
using P = EditorProbe;

const juce::String minus (juce::CharPointer_UTF8 ("\xe2\x88\x92"));

/** Figures that every row judges as OK. */
void reportAllOk (KT07AudioProcessor& p)
{
    // The counting tests expect 6/6 from these figures and then spoil truePeakDb alone to get 5/6.
    // A value moved out of its row's OK range here would therefore break those counts as well.
    auto& r = p.report;
    r.seconds = 45.0f;
    r.truePeakDb = -3.5f;
    r.lowCorrelation = 0.9f;
    r.lowSideDb = -20.0f;
    r.harshPerMinute = 1.0f;
    r.harshHz = 3000.0f;
    r.plrDb = 11.0f;
    r.inputPeakDb = -6.0f;
    r.guardMaxDb = 0.2f;
    r.toneSeconds = 45.0f;
    r.tonePeakDb = -100.0f;
    r.streamedPeakDb = -1.5f;
    r.streamedSeconds = 45.0f;
}

/** The processor's trace lines, kept in memory. */
struct TraceLines
{
    // Needs a processor that has a trace, since the pointer is dereferenced unchecked, and must
    // not outlive it. The output is attached in the body, when the block it writes to has been
    // constructed.
    explicit TraceLines (KT07AudioProcessor& p)
        : trace (*p.getTrace())
    {
        trace.attachOutput (std::make_unique<juce::MemoryOutputStream> (block, true));
    }
    // Detaches the stream before the block is destroyed; otherwise the trace would keep writing
    // into freed memory.
    ~TraceLines() { trace.attachOutput (nullptr); }
    juce::String text() const { return block.toString(); }

    z5mwdiag::StartupTrace& trace;
    juce::MemoryBlock block;
};

/** Counts the change gestures of one parameter. */
struct GestureCounter : juce::AudioProcessorParameter::Listener
{
    // Registers for its own lifetime, so it has to be declared after the processor that owns the
    // parameter: the destructor still uses it to unregister.
    explicit GestureCounter (juce::AudioProcessorParameter& p)
        : param (p) { param.addListener (this); }
    ~GestureCounter() override { param.removeListener (this); }
    void parameterValueChanged (int, float) override {}
    // One callback reports both ends of a gesture. Two separate counts show a gesture that was
    // begun and never ended, which a single total would hide.
    void parameterGestureChanged (int, bool starting) override { (starting ? begun : ended)++; }
    juce::AudioProcessorParameter& param;
    int begun = 0, ended = 0;
};
} // namespace

TEST (PluginEditor, WindowSizeFromTheSavedWidth)
{
    struct Case
    {
        int saved, w, h;
    };
    for (const auto& c : { Case { 0, 760, 460 }, Case { 1140, 1140, 690 }, Case { 400, 570, 345 }, Case { 5000, 1520, 920 } })
    {
        KT07AudioProcessor p;
        // Set before the editor is made, because its constructor reads the width.
        p.uiWidth = c.saved;
        Editor e (p);
        EXPECT_EQ (e.getWidth(), c.w) << c.saved;
        EXPECT_EQ (e.getHeight(), c.h) << c.saved;
        // The fitted width is written back, not the saved one: 400 is stored as 570, and 0 as 760.
        EXPECT_EQ (p.uiWidth.load(), c.w) << "the width is stored for the session";
        // The content keeps its design size and a transform scales it, so 1140 gives 1140 / 760 =
        // 1.5. Both axes use the width's factor, which keeps the rounding of the height from
        // distorting the picture.
        EXPECT_FLOAT_EQ (P::content (e).getTransform().mat00, static_cast<float> (c.w) / 760.0f);
        EXPECT_FLOAT_EQ (P::content (e).getTransform().mat11, static_cast<float> (c.w) / 760.0f);
        EXPECT_EQ (P::content (e).getBounds(), juce::Rectangle<int> (0, 0, 760, 460));
        EXPECT_TRUE (e.isResizable());
    }
}

TEST (PluginEditor, ResizingKeepsTheProportionAndReopeningRestoresIt)
{
    KT07AudioProcessor p;
    {
        Editor e (p);
        auto* constrainer = e.getConstrainer();
        ASSERT_NE (constrainer, nullptr);
        EXPECT_EQ (constrainer->getMinimumWidth(), 570);
        EXPECT_EQ (constrainer->getMinimumHeight(), 345);
        EXPECT_EQ (constrainer->getMaximumWidth(), 1520);
        EXPECT_EQ (constrainer->getMaximumHeight(), 920);
        EXPECT_DOUBLE_EQ (constrainer->getFixedAspectRatio(), 760.0 / 460.0);

        // Dragging the right edge to 1000 keeps the proportion.
        constrainer->setBoundsForComponent (&e, { 0, 0, 1000, 1000 }, false, false, false, true);
        EXPECT_EQ (e.getWidth(), 1000);
        EXPECT_NEAR (e.getHeight(), 605, 1);
        EXPECT_FLOAT_EQ (P::content (e).getTransform().mat00, 1000.0f / 760.0f);

        // Beyond the limits it stops at them.
        constrainer->setBoundsForComponent (&e, { 0, 0, 3000, 3000 }, false, false, true, true);
        EXPECT_EQ (e.getWidth(), 1520);
        EXPECT_EQ (e.getHeight(), 920);
        // Leaves a width that is neither the default nor a limit, so the reopened editor can only
        // have got it from the stored value.
        constrainer->setBoundsForComponent (&e, { 0, 0, 1000, 605 }, false, false, true, true);
    }
    // The first editor is gone by now; the processor alone carried the width over.
    Editor again (p);
    EXPECT_EQ (again.getWidth(), 1000);
}

TEST (PluginEditor, HostScaleFactorScalesTheWholeWindow)
{
    KT07AudioProcessor p;
    Editor e (p);
    // This factor is a transform on the editor itself, apart from the one on its content. The
    // stored width must stay unscaled: if 1140 were saved, the window would come back larger and
    // then be scaled again.
    e.setScaleFactor (1.5f);
    EXPECT_FLOAT_EQ (e.getTransform().mat00, 1.5f);
    EXPECT_FLOAT_EQ (e.getTransform().mat11, 1.5f);
    EXPECT_EQ (e.getWidth(), 760) << "the design width stays; the host scales it";
    EXPECT_EQ (p.uiWidth.load(), 760);
    EXPECT_EQ (e.getScreenBounds().getWidth(), 1140);
}

TEST (PluginEditor, ComponentTreeBindingsAndTooltips)
{
    KT07AudioProcessor p;
    Editor e (p);
    auto& content = P::content (e);

    EXPECT_FALSE (content.isVisible()) << "hidden until the fonts are warm";
    EXPECT_EQ (content.getParentComponent(), &e);
    // Positions are in the 760 x 460 design space and do not depend on the window's size. The
    // selector's are relative to the panel, which starts at x = 368.
    EXPECT_EQ (P::finishKnob (e).getBounds(), juce::Rectangle<int> (172, 54, 192, 212));
    EXPECT_EQ (P::balanceKnob (e).getBounds(), juce::Rectangle<int> (418, 88, 140, 152));
    EXPECT_EQ (P::inMeter (e).getBounds(), juce::Rectangle<int> (22, 26, 92, 250));
    EXPECT_EQ (P::outMeter (e).getBounds(), juce::Rectangle<int> (646, 26, 92, 250));
    EXPECT_EQ (P::strip (e).getBounds(), juce::Rectangle<int> (24, 302, 712, 50));
    EXPECT_EQ (P::learnPill (e).getBounds(), juce::Rectangle<int> (270, 390, 128, 30));
    EXPECT_EQ (P::readyPill (e).getBounds(), juce::Rectangle<int> (408, 390, 190, 30));
    EXPECT_EQ (P::comparePill (e).getBounds(), juce::Rectangle<int> (608, 390, 128, 30));
    EXPECT_EQ (P::panel (e).getBounds(), juce::Rectangle<int> (368, 0, 392, 460));
    EXPECT_EQ (P::panel (e).selector.getBounds(), juce::Rectangle<int> (124, 58, 248, 32));
    EXPECT_FALSE (P::panel (e).isVisible());
    // The casts give the list one common element type; without them it would not compile.
    for (auto* c : { (juce::Component*) &P::finishKnob (e), (juce::Component*) &P::strip (e), (juce::Component*) &P::panel (e) })
        EXPECT_EQ (c->getParentComponent(), &content);

    EXPECT_EQ (static_cast<int> (P::finishKnob (e).getProperties()["dia"]), 172);
    EXPECT_EQ (static_cast<int> (P::balanceKnob (e).getProperties()["dia"]), 112);
    EXPECT_DOUBLE_EQ (static_cast<double> (P::finishKnob (e).getProperties()["valueSize"]), 20.0);
    EXPECT_DOUBLE_EQ (static_cast<double> (P::balanceKnob (e).getProperties()["valueSize"]), 15.0);
    EXPECT_EQ (P::finishKnob (e).getTitle(), "Finish");
    EXPECT_EQ (P::balanceKnob (e).getTitle(), "Weight and Shine");
    EXPECT_EQ (P::inMeter (e).getTitle(), "In");
    EXPECT_EQ (P::panel (e).selector.getTitle(), "Bouncing for");
    EXPECT_DOUBLE_EQ (P::finishKnob (e).getDoubleClickReturnValue(), 5.0);
    EXPECT_DOUBLE_EQ (P::balanceKnob (e).getDoubleClickReturnValue(), 0.0);
    EXPECT_TRUE (P::finishKnob (e).getTooltip().startsWith ("How much finishing."));
    EXPECT_TRUE (P::outMeter (e).getTooltip().startsWith ("OUT: what leaves the Kalvo"));
    EXPECT_TRUE (P::strip (e).getTooltip().startsWith ("What each stage is doing right now."));
    EXPECT_TRUE (P::readyPill (e).getTooltip().startsWith ("Is this mix ready to send?"));
    EXPECT_TRUE (P::panel (e).selector.getTooltip().startsWith ("What you're bouncing for."));

    // The knobs follow their parameters, and back.
    setParam (p, "finish", 7.5f);
    EXPECT_DOUBLE_EQ (P::finishKnob (e).getValue(), 7.5);
    P::balanceKnob (e).setValue (-2.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (getParam (p, "balance"), -2.0f);

    // Value texts.
    setParam (p, "balance", -2.5f);
    // Asks the knob for its text instead of calling the rule directly, so this fails if the knob
    // is not connected to the rule.
    EXPECT_EQ (P::balanceKnob (e).getTextFromValue (P::balanceKnob (e).getValue()), "Weight 2.5");
    setParam (p, "balance", 0.0f);
    EXPECT_EQ (P::balanceKnob (e).getTextFromValue (P::balanceKnob (e).getValue()), "Centre");
    setParam (p, "inTrim", -2.5f);
    // No tick is run between the parameter change and this check: the readout follows the
    // parameter itself, not the refresh.
    EXPECT_EQ (P::inMeter (e).readout, minus + "2.5 dB");
    EXPECT_FLOAT_EQ (P::inMeter (e).trimDb, -2.5f);
    setParam (p, "inTrim", 0.0f);
    EXPECT_EQ (P::inMeter (e).readout, "0.0 dB");

    // Only text fields take the keyboard focus on a click; the editor wants it.
    EXPECT_TRUE (e.getWantsKeyboardFocus());
    // If a control took the focus on a click, the undo keys would go to it and not to the editor.
    EXPECT_FALSE (P::finishKnob (e).getMouseClickGrabsKeyboardFocus());
    EXPECT_FALSE (P::panel (e).selector.getMouseClickGrabsKeyboardFocus());
}

TEST (PluginEditor, CreatedByTheProcessorItsKeysStepTheUndoHistoryWithTraceMarks)
{
    KT07AudioProcessor p;
    TraceLines trace (p);
    // Goes through createEditor, as a host does, because the trace marks around the creation are
    // checked below.
    std::unique_ptr<Editor> e (dynamic_cast<Editor*> (p.createEditor()));
    ASSERT_NE (e, nullptr);
    using K = juce::KeyPress;
    using M = juce::ModifierKeys;
    const K undo ('z', M::commandModifier, 0), redo ('z', M::commandModifier | M::shiftModifier, 0), redoY ('y', M::commandModifier, 0);

    // A knob gesture, undone and redone.
    auto& finish = kalvo::test::param (p, "finish");
    // The gesture brackets the change so that it forms one undo step, as a drag on the knob would.
    finish.beginChangeGesture();
    P::finishKnob (*e).setValue (8.0, juce::sendNotificationSync);
    finish.endChangeGesture();
    EXPECT_FLOAT_EQ (getParam (p, "finish"), 8.0f);

    EXPECT_TRUE (e->keyPressed (undo));
    EXPECT_FLOAT_EQ (getParam (p, "finish"), 5.0f);
    EXPECT_DOUBLE_EQ (P::finishKnob (*e).getValue(), 5.0) << "the knob follows";
    // The key is reported as used although nothing changed, so the host does not run its own undo
    // for the same key press. It also leaves the "nothing to undo" mark looked for below.
    EXPECT_TRUE (e->keyPressed (undo)) << "consumed even with nothing to undo";
    EXPECT_TRUE (e->keyPressed (redo));
    EXPECT_FLOAT_EQ (getParam (p, "finish"), 8.0f);
    // The redo before this one used up the only step, so this tests the second redo key and
    // produces the "nothing to redo" mark.
    EXPECT_TRUE (e->keyPressed (redoY));

    // Each SATURATE click is one step.
    P::strip (*e).onSaturateClick();
    EXPECT_FLOAT_EQ (getParam (p, "saturate"), 1.0f);
    EXPECT_TRUE (e->keyPressed (undo));
    EXPECT_FLOAT_EQ (getParam (p, "saturate"), 0.0f);

    // Keys that are not ours pass to the host.
    EXPECT_FALSE (e->keyPressed (K ('z', 0, 0)));
    EXPECT_FALSE (e->keyPressed (K ('z', M::commandModifier | M::altModifier, 0)));
    EXPECT_FALSE (e->keyPressed (K ('a', M::commandModifier, 0)));

    // The line ends are part of the searched texts. Without them " undo" would also match "undo
    // (nothing to undo)", and a missing mark for a real step would go unnoticed.
    const auto log = trace.text();
    const auto creating = log.indexOf ("  editor: creating\n"), body = log.indexOf ("  editor: constructor body done\n"),
               created = log.indexOf ("  editor: created\n");
    // indexOf returns -1 for a missing mark. Checking the first one against zero covers all three,
    // since the others have to be greater.
    EXPECT_TRUE (creating >= 0 && creating < body && body < created) << log;
    EXPECT_TRUE (log.contains (" undo\n"));
    EXPECT_TRUE (log.contains (" undo (nothing to undo)\n"));
    EXPECT_TRUE (log.contains (" redo\n"));
    EXPECT_TRUE (log.contains (" redo (nothing to redo)\n"));

    e.reset();
    EXPECT_TRUE (trace.text().contains ("editor: closed"));
    // Searches only what follows the first mark, so the order of the two is tested as well as
    // their presence.
    EXPECT_TRUE (trace.text().fromFirstOccurrenceOf ("editor: closed", false, false).contains ("editor: fully destroyed"));
}

TEST (PluginEditor, AClickKeepsTheKeysWithTheEditorOnceTheWindowIsShown)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "opens a window: needs a display";

    KT07AudioProcessor p;
    auto& finish = kalvo::test::param (p, "finish");
    Editor e (p);
    // Has to come before forgiveXErrors, which finds the X library only once it is loaded, and
    // that in turn before the window is opened.
    juce::Desktop::getInstance().getDisplays(); // opens the display
    forgiveXErrors();
    e.addToDesktop (0);
    e.setVisible (true);
    deliverPendingMessages();
    auto& knob = P::finishKnob (e);

    // The editor is on the desktop, but its content still waits for the first tick. The click
    // listener must not take the focus at this stage.
    P::pressOn (e, knob);
    EXPECT_FALSE (e.hasKeyboardFocus (false)) << "a click while the window is still hidden leaves the focus";

    P::show (e);
    P::pressOn (e, knob);
    // The change of focus may arrive as a queued message, so the queue is emptied before the
    // check.
    deliverPendingMessages();
    ASSERT_TRUE (e.hasKeyboardFocus (false)) << "a click on a control gives the editor the keys";

    // A knob gesture, then the undo key as the window delivers it.
    finish.beginChangeGesture();
    knob.setValue (8.0, juce::sendNotificationSync);
    finish.endChangeGesture();
    auto* peer = e.getPeer();
    ASSERT_NE (peer, nullptr);
    // Enters at the window and not at the editor's keyPressed, so it reaches the editor only if
    // the focus is really there.
    EXPECT_TRUE (peer->handleKeyPress (juce::KeyPress ('z', juce::ModifierKeys::commandModifier, 0)));
    EXPECT_FLOAT_EQ (getParam (p, "finish"), 5.0f);

    // Typing a value: the knob's text field keeps the keys while it is clicked.
    knob.showTextBox();
    juce::TextEditor* field = nullptr;
    for (auto* child : knob.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            field = label->getCurrentTextEditor();
    ASSERT_NE (field, nullptr);
    field->grabKeyboardFocus();
    ASSERT_TRUE (field->hasKeyboardFocus (false));
    P::pressOn (e, *field);
    EXPECT_TRUE (field->hasKeyboardFocus (false)) << "a text field keeps its focus";
    // True discards the field's contents, so closing it does not set the knob.
    knob.hideTextBox (true);

    e.removeFromDesktop();
}

TEST (PluginEditor, FontWaitShowsTheWindowWhenWarmOrAfterOneAndAHalfSeconds)
{
    KT07AudioProcessor p;
    P::warmFonts();
    ASSERT_EQ (kt07ui::fontWarmState.load(), 2);

    {
        // Declared before the editor so that it also outlives it and catches everything the editor
        // writes.
        TraceLines trace (p);
        Editor warm (p);
        P::tick (warm);
        EXPECT_TRUE (P::shown (warm)) << "warm fonts: shown at the first tick";
        EXPECT_TRUE (P::content (warm).isVisible());
        EXPECT_EQ (P::ticks (warm), 1) << "the first refresh runs in the same tick";
        EXPECT_TRUE (trace.text().contains ("editor: fonts warm after ")) << trace.text();
        EXPECT_TRUE (trace.text().contains ("editor: text input context unchanged (no window yet); background preload: ")) << trace.text();
        EXPECT_FALSE (trace.text().contains ("still warming"));
    }

    // This state is shared by the whole process, so it is put back at the end of the test. Only
    // EXPECT checks stand in between: a failing ASSERT would return early and leave the state at 1
    // for later tests.
    kt07ui::fontWarmState = 1; // as if the warm-up were still running
    {
        Editor cold (p);
        P::tick (cold);
        EXPECT_FALSE (P::shown (cold));
        EXPECT_FALSE (P::content (cold).isVisible());
        EXPECT_GT (P::waitStart (cold), 0.0) << "the wait counts from the first tick";

        // The start is moved back instead of sleeping. At about 1400 ms the limit is not reached;
        // setting it back by 1500 ms below guarantees that it is, as the clock only moves on
        // before the tick reads it.
        P::waitStart (cold) = juce::Time::getMillisecondCounterHiRes() - 1400.0;
        P::tick (cold);
        EXPECT_FALSE (P::shown (cold));

        // Attached only now, so the trace holds what the deciding tick writes and nothing from the
        // earlier ones.
        TraceLines trace (p);
        P::waitStart (cold) = juce::Time::getMillisecondCounterHiRes() - 1500.0;
        P::tick (cold);
        EXPECT_TRUE (P::shown (cold)) << "shown anyway after 1.5 s";
        EXPECT_TRUE (P::content (cold).isVisible());
        EXPECT_TRUE (trace.text().contains ("editor: fonts still warming after 1.5 s; showing the window anyway")) << trace.text();
        EXPECT_TRUE (trace.text().contains ("editor: text input context"));
        EXPECT_FALSE (trace.text().contains ("fonts warm after"));
    }
    kt07ui::fontWarmState = 2;
}

TEST (PluginEditor, LearningPillFollowsTheStateAndItsClicksRequest)
{
    KT07AudioProcessor p;
    Editor e (p);
    auto& pill = P::learnPill (e);

    EXPECT_EQ (pill.text, "WAITING");
    EXPECT_EQ (pill.ledColour, kt07ui::colours::mute);
    // The pill is already filled in by the constructor. A click while waiting must request
    // nothing, as there is no learning to finish or to reset.
    pill.onClick();
    EXPECT_FALSE (p.finishLearningRequest.load());
    EXPECT_FALSE (p.resetLearningRequest.load());

    p.learnState = 1;
    // Updates the pill directly, without waiting for the third tick that would normally do it.
    e.updateStatus();
    EXPECT_EQ (pill.text, "LISTENING");
    EXPECT_EQ (pill.ledColour, kt07ui::colours::orange);
    EXPECT_TRUE (pill.pulsing);
    pill.onClick();
    // Reads and clears the request in one step, so the later check that it is not set speaks about
    // the next click. No audio runs here that could take the request first.
    EXPECT_TRUE (p.finishLearningRequest.exchange (false));
    EXPECT_FALSE (p.resetLearningRequest.load());

    p.learnState = 2;
    p.calTrimDb = -2.5f;
    e.updateStatus();
    EXPECT_EQ (pill.text, "LOCKED");
    EXPECT_EQ (pill.ledColour, kt07ui::colours::teal);
    EXPECT_FALSE (pill.pulsing);
    EXPECT_TRUE (pill.getTooltip().contains ("(trim " + minus + "2.5 dB)")) << pill.getTooltip();
    pill.onClick();
    EXPECT_TRUE (p.resetLearningRequest.exchange (false));
    EXPECT_FALSE (p.finishLearningRequest.load());

    // Both flags are set, so this also checks the priority: being louder hides the note about the
    // bounce.
    p.louderThanLearned = true;
    p.learnedInBounce = true;
    e.updateStatus();
    EXPECT_EQ (pill.text, "RELEARN?");
    EXPECT_EQ (pill.ledColour, kt07ui::colours::amber);
}

TEST (PluginEditor, ReadyPillCountsTheRowsForTheDestination)
{
    KT07AudioProcessor p;
    Editor e (p);
    auto& pill = P::readyPill (e);

    // Nothing has been measured yet, so the pill names the destination without a count.
    EXPECT_EQ (pill.text, "STREAMING");
    EXPECT_EQ (pill.ledColour, kt07ui::colours::mute);
    setParam (p, "bounceFor", 1.0f);
    e.updateStatus();
    EXPECT_EQ (pill.text, "MASTERING");

    setParam (p, "bounceFor", 0.0f);
    reportAllOk (p);
    e.updateStatus();
    EXPECT_EQ (pill.text, "STREAMING   6/6 OK");
    EXPECT_EQ (pill.ledColour, kt07ui::colours::teal);
    EXPECT_FALSE (pill.pulsing);

    // One row of six is spoiled and the other five stay as they were, which gives 5/6. It counts
    // as judged and not OK, so the colour turns amber.
    p.report.truePeakDb = -0.5f; // Peaks needs a check
    e.updateStatus();
    EXPECT_EQ (pill.text, "STREAMING   5/6 OK");
    EXPECT_EQ (pill.ledColour, kt07ui::colours::amber);
}

TEST (PluginEditor, StripAndCompareClicks)
{
    KT07AudioProcessor p;
    Editor e (p);
    auto& saturate = kalvo::test::param (p, "saturate");
    // Declared after the processor, so it unregisters while the parameter still exists.
    GestureCounter gestures (saturate);

    P::strip (e).onSaturateClick();
    EXPECT_FLOAT_EQ (getParam (p, "saturate"), 1.0f);
    P::strip (e).onSaturateClick();
    EXPECT_FLOAT_EQ (getParam (p, "saturate"), 0.0f);
    EXPECT_EQ (gestures.begun, 2) << "each click is one complete gesture";
    EXPECT_EQ (gestures.ended, 2);

    // COMPARE: two clicks return it; bypass alone also reads BYPASSED and is never touched.
    P::show (e);
    auto& pill = P::comparePill (e);
    EXPECT_EQ (pill.text, "COMPARE");
    pill.onClick();
    EXPECT_TRUE (p.compareOn.load());
    // One tick is enough for this pill. The show was tick 1 and this is tick 2, so the update does
    // not come from the status cadence, which runs at tick 3.
    P::tick (e);
    EXPECT_EQ (pill.text, "BYPASSED");
    EXPECT_EQ (pill.ledColour, kt07ui::colours::amber);
    pill.onClick();
    EXPECT_FALSE (p.compareOn.load());
    P::tick (e);
    EXPECT_EQ (pill.text, "COMPARE");
    EXPECT_EQ (pill.ledColour, kt07ui::colours::mute);

    setParam (p, "bypass", 1.0f);
    P::tick (e);
    EXPECT_EQ (pill.text, "BYPASSED");
    // Under bypass this click still switches compare on and the next one switches it off again.
    // The text stays BYPASSED throughout, since either flag is enough, and the bypass parameter
    // keeps its value.
    pill.onClick();
    P::tick (e);
    EXPECT_EQ (pill.text, "BYPASSED");
    pill.onClick();
    EXPECT_FALSE (p.compareOn.load());
    EXPECT_FLOAT_EQ (getParam (p, "bypass"), 1.0f);
}

TEST (PluginEditor, ReadyPanelOpensHearsClosesAndStartsAgain)
{
    KT07AudioProcessor p;
    reportAllOk (p);
    auto e = std::make_unique<Editor> (p);
    auto& panel = P::panel (*e);

    // Nothing can be hit before the first paint.
    P::clickPanel (panel, { 364.0f, 28.0f });
    EXPECT_EQ (P::hover (panel), -1);

    P::readyPill (*e).onClick();
    EXPECT_TRUE (P::readyOpen (*e));
    EXPECT_TRUE (panel.isVisible());
    ASSERT_EQ (panel.rows.size(), 6u);
    // Places the keys. The later clicks, also those after closing and reopening, use the positions
    // from this one paint.
    P::paint (panel);

    const auto lowEnd = P::hearBox (panel, 1).getCentre();
    const auto harsh = P::hearBox (panel, 3).getCentre();
    EXPECT_TRUE (P::hearBox (panel, 0).isEmpty()) << "Peaks has no HEAR key";

    P::clickPanel (panel, lowEnd);
    // 11 is the hover value of the HEAR key in row 1; -1 means that the mouse is over no key.
    EXPECT_EQ (P::hover (panel), 11);
    EXPECT_EQ (p.hearMode.load(), 1);
    EXPECT_TRUE (juce::String (panel.rows[1].message).startsWith ("Hearing the low end on its own.")) << panel.rows[1].message;

    // Going from one HEAR key to another switches the mode directly from 1 to 2. The first row
    // must drop its "Hearing" message and show its result again, while a second click on the same
    // key goes back to 0.
    P::clickPanel (panel, harsh);
    EXPECT_EQ (p.hearMode.load(), 2);
    EXPECT_EQ (panel.rows[1].message, "Mono and in phase below 100 Hz.");
    P::clickPanel (panel, harsh);
    EXPECT_EQ (p.hearMode.load(), 0);

    // Only asks the processor to start again: the request is set and the panel stays open.
    P::clickPanel (panel, P::startAgainBox (panel).getCentre());
    EXPECT_TRUE (p.resetReadyRequest.exchange (false));
    EXPECT_TRUE (panel.isVisible());

    // Closing with the close box while hearing stops listening.
    P::clickPanel (panel, lowEnd);
    EXPECT_EQ (p.hearMode.load(), 1);
    P::clickPanel (panel, P::closeBox (panel).getCentre());
    EXPECT_FALSE (P::readyOpen (*e));
    EXPECT_FALSE (panel.isVisible());
    // Each way of closing has to end the listening. Otherwise the user would go on hearing one
    // part of the mix with no key in sight to switch it off.
    EXPECT_EQ (p.hearMode.load(), 0);

    // Closing with the READY pill while hearing, too.
    P::readyPill (*e).onClick();
    P::clickPanel (panel, lowEnd);
    EXPECT_EQ (p.hearMode.load(), 1);
    P::readyPill (*e).onClick();
    EXPECT_FALSE (panel.isVisible());
    EXPECT_EQ (p.hearMode.load(), 0);

    // The selector rewrites the rows at once.
    P::readyPill (*e).onClick();
    p.report.truePeakDb = -2.0f;
    // No tick follows this change, so the new texts have to come from the parameter change itself,
    // not from the slower refresh of the rows.
    setParam (p, "bounceFor", 1.0f);
    EXPECT_TRUE (juce::String (panel.rows[0].message).contains ("so mastering has room")) << panel.rows[0].message;

    // Closing the window while hearing stops listening.
    P::clickPanel (panel, harsh);
    EXPECT_EQ (p.hearMode.load(), 2);
    // Destroys the editor with the panel still open and a mode active, so the destructor has to
    // clear it: the processor lives on and would keep the mode.
    e.reset();
    EXPECT_EQ (p.hearMode.load(), 0);
}

TEST (PluginEditor, RefreshMovesTheMetersStripAndPills)
{
    KT07AudioProcessor p;
    Editor e (p);
    P::show (e);
    auto& strip = P::strip (e);

    // Activity: half the way up per tick, 12 % of the way down.
    p.stageActivity[2] = 1.0f;
    // The show already ran one tick with no activity, so the strip starts from 0. The level set
    // above stays in place between ticks: 0.5, then 0.75, and after it is cleared 0.75 * 0.88 =
    // 0.66.
    P::tick (e);
    EXPECT_FLOAT_EQ (strip.activity[2], 0.5f);
    P::tick (e);
    EXPECT_FLOAT_EQ (strip.activity[2], 0.75f);
    p.stageActivity[2] = 0.0f;
    P::tick (e);
    EXPECT_NEAR (strip.activity[2], 0.66f, 1e-6f);

    // Live only with signal, compare off and bypass off.
    EXPECT_FALSE (strip.live);
    p.signalPresent = true;
    P::tick (e);
    EXPECT_TRUE (strip.live);
    p.compareOn = true;
    P::tick (e);
    EXPECT_FALSE (strip.live);
    p.compareOn = false;

    // SATURATE follows the parameters.
    setParam (p, "saturate", 1.0f);
    setParam (p, "finish", 7.0f);
    P::tick (e);
    EXPECT_TRUE (strip.saturateOn);
    // The parameter runs to 10 and the strip's amount to 1, so 7.0 becomes 0.7.
    EXPECT_NEAR (strip.saturateAmount, 0.7f, 1e-6f);

    // Meters: the peaks are taken, the OUT ceiling follows the destination.
    p.inPeak = 1.0f;
    P::tick (e);
    // The refresh takes the peak and leaves zero, so each peak is counted once. A linear 1.0 is 0
    // dB, which is above the -1 dB limit for the hot text.
    EXPECT_FLOAT_EQ (p.inPeak.load(), 0.0f);
    EXPECT_FLOAT_EQ (P::inMeter (e).hotDb, 0.0f);
    EXPECT_TRUE (P::inMeter (e).getTooltip().startsWith ("Too hot going in: peaks are reaching 0.0 dB.")) << P::inMeter (e).getTooltip();
    EXPECT_FLOAT_EQ (P::outMeter (e).markDb, -1.0f);
    EXPECT_EQ (P::outMeter (e).readout, minus + "1.0 dBTP");
    setParam (p, "bounceFor", 1.0f);
    P::tick (e);
    EXPECT_FLOAT_EQ (P::outMeter (e).markDb, -0.5f);
    EXPECT_EQ (P::outMeter (e).readout, minus + "0.5 dB");

    // After 120 quiet ticks the hot level lets go and the tooltip explains the learned trim.
    p.lastSuggestedTrimDb = -3.0f;
    // The hot text has priority over the learned one, so the held level must run out first. No new
    // peak arrives during the loop, and the one tick beyond 120 gets past the end of the hold.
    for (int i = 0; i < 121; ++i)
        P::tick (e);
    EXPECT_TRUE (P::inMeter (e).getTooltip().startsWith ("IN: the Kalvo set this to -3.0 dB")) << P::inMeter (e).getTooltip();

    // The pulse advances on both status pills.
    const float phase = P::learnPill (e).phase;
    P::tick (e);
    // The phase may wrap at a full turn, so the difference is taken modulo 2 pi. From 6.2 a step
    // of 0.25 may end near 0.167; the plain difference is then -6.033, and less 0.25 it is a full
    // turn, whose remainder is 0.
    EXPECT_NEAR (std::remainder (P::learnPill (e).phase - phase - 0.25f, juce::MathConstants<float>::twoPi), 0.0f, 1e-4f);
    EXPECT_FLOAT_EQ (P::readyPill (e).phase, P::learnPill (e).phase);

    // The status update comes on every third tick.
    while (P::ticks (e) % 3 != 0)
        P::tick (e);
    p.learnState = 1;
    P::tick (e);
    P::tick (e);
    EXPECT_EQ (P::learnPill (e).text, "WAITING") << "ticks 1 and 2 after a status update leave it";
    P::tick (e);
    EXPECT_EQ (P::learnPill (e).text, "LISTENING");
}

TEST (PluginEditor, OpeningAndClosingWhileAudioRunsLeaksNothingAndNeverHoldsTheAudioThread)
{
    KT07AudioProcessor p;
    p.setRateAndBufferSizeDetails (48000.0, 256);
    // Done before the thread starts, because processBlock needs a prepared processor and must not
    // overlap with the preparation.
    p.prepareToPlay (48000.0, 256);
    P::warmFonts();

    std::atomic<bool> stop { false };
    std::atomic<long> blocks { 0 };
    std::atomic<long> audioAllocations { 0 };
    std::thread audio ([&]
                       {
                           // The buffers are created outside the counter's scope, so their own
                           // allocations are not charged to processBlock.
                           juce::AudioBuffer<float> buffer (2, 256);
                           juce::MidiBuffer midi;
                           // The fixed seed gives the same noise in each run. It is written once,
                           // within -0.3 to 0.3, and each block then processes the result of the
                           // block before it in place.
                           juce::Random noise (7);
                           for (int i = 0; i < 256; ++i)
                               for (int ch = 0; ch < 2; ++ch)
                                   buffer.setSample (ch, i, 0.3f * (noise.nextFloat() * 2.0f - 1.0f));
                           while (! stop.load())
                           {
                               long n = 0;
                               {
                                   kalvo::test::AllocationCounter counter;
                                   p.processBlock (buffer, midi);
                                   // Read while the counter still exists; the sum is updated after
                                   // its scope has ended, so only processBlock is measured.
                                   n = counter.count();
                               }
                               audioAllocations += n;
                               ++blocks;
                           } });

    const auto cycle = [&p] (bool paint)
    {
        {
            auto e = std::make_unique<Editor> (p);
            P::show (*e);
            P::readyPill (*e).onClick();
            // With the tick from the show this makes 17, so both the status update and the refresh
            // of the open panel at tick 15 run in each cycle.
            for (int t = 0; t < 16; ++t)
                P::tick (*e);
            if (paint)
                P::paint (*e);
        }
        // Delivered after the editor is gone. Messages it left in the queue are handled and freed
        // here; otherwise they would show up as heap growth.
        deliverPendingMessages();
    };

    /** The audio thread gets through blocks while the editor comes and goes. */
    const auto audioMoves = [&blocks]
    {
        const long before = blocks.load();
        // Waits for two blocks because one may have been running already when the count was read:
        // the second must have begun afterwards. It gives up after 2000 sleeps of 1 ms, so a
        // blocked audio thread counts as a stall and does not hang the test.
        for (int i = 0; i < 2000 && blocks.load() < before + 2; ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        return blocks.load() >= before + 2;
    };

    // The first windows fill the framework's glyph and image caches, which
    // then keep their size as long as nothing new is painted. (Painting in the
    // measured cycles would show the caches growing, not a leak.)
    for (int i = 0; i < 5; ++i)
        cycle (true);
    // Bytes in use according to glibc's allocator, read after the warm-up cycles so that the
    // caches they filled belong to the starting level.
    const auto heapBefore = mallinfo2().uordblks;

    int stalls = 0;
    for (int i = 0; i < 100; ++i)
    {
        cycle (false);
        if (! audioMoves())
            ++stalls;
    }
    const auto heapAfter = mallinfo2().uordblks;

    stop = true;
    // Joined before any check is made. Leaving the test with the thread still joinable would end
    // the process in std::thread's destructor.
    audio.join();

    EXPECT_EQ (stalls, 0) << "the audio thread kept running through every open and close";
    // A count of zero proves something only where allocations are really counted, so the check is
    // left out elsewhere.
    if (kalvo::test::AllocationCounter::available())
    {
        EXPECT_EQ (audioAllocations.load(), 0) << "the audio thread never allocates";
    }
    // One editor holds about 11 kB of the heap: a leaked editor per cycle would be over 1 MB.
    const auto grown = static_cast<long long> (heapAfter) - static_cast<long long> (heapBefore);
    EXPECT_LT (grown, 32 * 1024) << "100 editors came and went: heap grew by " << grown << " bytes";
    EXPECT_EQ (p.hearMode.load(), 0);
}

TEST (PluginEditor, RendersThePanelKnobsMetersAndReadyRows)
{
    KT07AudioProcessor p;
    reportAllOk (p);
    p.report.truePeakDb = -0.4f; // one row to check
    p.reportHeld = true;
    // A fixed time, so the held report does not show a different moment in each run.
    p.report.time = 1700000000000;
    Editor e (p);
    P::show (e);
    for (int i = 0; i < 10; ++i)
    {
        // Set again in each pass because a refresh takes the peak and leaves zero. Ten ticks bring
        // the strip close to its target: half the distance each time leaves about a thousandth of
        // 0.6.
        p.inPeak = 0.5f;
        p.outPeak = 0.6f;
        p.stageActivity[0] = 0.6f;
        p.stageActivity[2] = 0.3f;
        p.signalPresent = true;
        P::tick (e);
    }
    // The eleven ticks so far end between two status updates, so the pills are brought up to date
    // by hand before the picture is taken.
    e.updateStatus();

    // The pictures are saved for looking at and compared with nothing, so a change in the drawing
    // does not fail this test.
    const auto closed = e.createComponentSnapshot (e.getLocalBounds());
    kalvo::uitest::savePng (closed, "editor-760");
    P::readyPill (e).onClick();
    const auto open = e.createComponentSnapshot (e.getLocalBounds());
    kalvo::uitest::savePng (open, "editor-760-ready");
}

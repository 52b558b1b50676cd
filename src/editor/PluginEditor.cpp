/*
 * Builds the plug-in window and keeps it current from one timer on the message thread. The
 * constructor wires controls to parameters and leaves the content hidden; the first timer ticks
 * wait for the fonts, then show it. From then on each tick runs refresh(), which pulls the
 * processor's atomics into the meters, strip and pills and, at a slower cadence, rebuilds the
 * status texts and Ready rows. Clicks go the other way, as parameter gestures or as flags stored
 * in the processor. Controls are laid out once in design coordinates, and resizing only changes
 * the scale of the surface that holds them.
 */
#include "PluginEditor.h"

#include "FrameRules.h"
#include "ReadyPanelRules.h"
#include "RefreshRules.h"
#include "platform/InputContext.h"
#include "processor/PluginProcessor.h"
#include "ui/Palette.h"
#include "ui/Panel.h"

#include <functional>

namespace
{
const char* const finishTip = "How much finishing. Everything comes in together: tighter low end, glue, de-harsh and shine. 5 is the sweet spot.";
const char* const balanceTip = "Left for a heavier, tighter low end. Right for more air and shine. The middle is where it's voiced.";
const char* const inTip = "IN: your mix as it arrives. Aim for peaks around the -3 mark. Amber above it, red near 0: drag here to turn IN down until the peaks sit at the mark. Double-click for 0 dB.";
const char* const outTip = "OUT: what leaves the Kalvo, before your channel fader (your DAW's meter on this strip is after the fader, so it can read lower). The marked line is the ceiling it never goes past: -1 dB true peak for Streaming, -0.5 dB for Mastering.";
const char* const stripTip = "What each stage is doing right now. The two knobs move all of them together. Saturate is optional: click it for a little extra density above the low end. Off by default.";
const char* const readyTip = "Is this mix ready to send? Opens the checks, and Bouncing for: Streaming or Mastering.";

/** A change the editor makes by itself, as one complete host gesture. */
void setAsGesture (juce::RangedAudioParameter& param, float value)
{
    // The value is in the parameter's own units and is normalised here. The begin and end calls
    // bracket the change so that the host can record it as one finished edit.
    param.beginChangeGesture();
    param.setValueNotifyingHost (param.convertTo0to1 (value));
    param.endChangeGesture();
}
} // namespace

// Relies on `gone` being the editor's first data member: members are destroyed in reverse order,
// so this runs after all the others. Moving the declaration down would record the mark too early.
// It keeps its own processor reference and does not reach back into the editor.
KT07AudioProcessorEditor::GoneMark::~GoneMark()
{
    if (auto* trace = processor.getTrace())
        trace->mark ("editor: fully destroyed");
}

// Receives clicks on nested controls too, so originalComponent may lie deep in the tree, and the
// walk climbs from it to the editor. hasKeyboardFocus (false) asks about the editor alone: focus
// held by a child does not count, and the editor then takes it back.
void KT07AudioProcessorEditor::ClickFocus::mouseDown (const juce::MouseEvent& e)
{
    if (! editor.windowShown || ! editor.isShowing() || editor.hasKeyboardFocus (false))
        return;

    // A text field keeps its focus.
    for (auto* c = e.originalComponent; c != nullptr && c != &editor; c = c->getParentComponent())
        if (dynamic_cast<juce::TextEditor*> (c) != nullptr)
            return;

    // Taking focus is a synchronous call on the message thread, so it is timed, and only one that
    // lasts over 2 ms leaves a trace line.
    const double t0 = juce::Time::getMillisecondCounterHiRes();
    editor.grabKeyboardFocus();
    const double took = juce::Time::getMillisecondCounterHiRes() - t0;
    if (took > 2.0)
        editor.mark ("editor: taking keyboard focus took " + juce::String (took, 1) + " ms");
}

// Takes the geometry from the live controls, so the painted panel follows whatever layout()
// placed. The "dia" properties are set there too, so layout() has to run before the first paint.
void KT07AudioProcessorEditor::Content::paint (juce::Graphics& g)
{
    kt07ui::PanelLayout l;
    l.finishKnob = editor.finishKnob.getBounds();
    l.finishDia = static_cast<int> (editor.finishKnob.getProperties()["dia"]);
    l.balanceKnob = editor.balanceKnob.getBounds();
    l.balanceDia = static_cast<int> (editor.balanceKnob.getProperties()["dia"]);
    l.learnPill = editor.learnPill.getBounds();
    l.readyPill = editor.readyPill.getBounds();
    l.comparePill = editor.comparePill.getBounds();
    l.version = kt07ui::pluginVersion();
    kt07ui::paintPanel (g, l);
}

// The order matters in several places: attachments before the knobs' own settings, the saved width
// read before the first resize, and the focus walk after all controls are added. The timer starts
// last, when everything it touches exists.
KT07AudioProcessorEditor::KT07AudioProcessorEditor (KT07AudioProcessor& p)
    : juce::AudioProcessorEditor (p)
    , gone (p)
    , clickFocus (*this)
    , processor (p)
    , content (*this)
    , tooltipWindow (this, 650)
    , finishKnob (false, finishTip)
    , balanceKnob (true, balanceTip)
    , inMeter (true)
    , outMeter (false)
    , readyPanel (*this)
{
    strip.setTooltip (stripTip);

    setLookAndFeel (&look);
    addAndMakeVisible (content);
    for (auto* c : std::initializer_list<juce::Component*> { &finishKnob, &balanceKnob, &inMeter, &outMeter, &strip, &learnPill, &readyPill, &comparePill })
        content.addAndMakeVisible (c);
    content.addChildComponent (readyPanel);

    auto& state = processor.getState();
    finishKnob.getProperties().set ("valueSize", 20);
    balanceKnob.getProperties().set ("valueSize", 15);
    finishAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (state, "finish", finishKnob);
    balanceAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (state, "balance", balanceKnob);

    inMeter.attachment = std::make_unique<juce::ParameterAttachment> (
        *state.getParameter ("inTrim"),
        [this] (float v)
        {
            inMeter.trimDb = v;
            inMeter.readout = kt07ui::inReadoutText (v);
            inMeter.repaint();
        },
        nullptr);
    // Calls the lambda above with the current trim, so the meter has its readout before the
    // parameter first changes.
    inMeter.attachment->sendInitialUpdate();
    inMeter.setMouseCursor (juce::MouseCursor::UpDownResizeCursor);
    inMeter.setTitle ("In");
    inMeter.setTooltip (inTip);
    outMeter.setTooltip (outTip);

    // These settings must follow the creation of the attachments, because a SliderAttachment
    // installs its own double-click value and text function on the slider and would overwrite
    // them.
    finishKnob.setDoubleClickReturnValue (true, 5.0);
    balanceKnob.setDoubleClickReturnValue (true, 0.0);
    finishKnob.setTitle ("Finish");
    balanceKnob.setTitle ("Weight and Shine");
    balanceKnob.textFromValueFunction = [] (double v)
    { return kt07ui::balanceValueText (v); };
    // Replacing the text function does not change the text already shown, so it is rebuilt here.
    balanceKnob.updateText();

    // A click only raises a request flag in the processor: state 1 asks to finish learning, state
    // 2 to reset it, and in other states the click does nothing.
    learnPill.onClick = [this]
    {
        const int s = processor.learnState.load();
        if (s == 1)
            processor.finishLearningRequest.store (true);
        else if (s == 2)
            processor.resetLearningRequest.store (true);
    };
    // Closing returns hearMode to 0 before updateReady() reads it, so the rows are judged with the
    // new mode. On opening, the rows are rebuilt before the panel becomes visible, so it does not
    // appear with old ones.
    readyPill.onClick = [this]
    {
        readyOpen = ! readyOpen;
        if (! readyOpen)
            processor.hearMode.store (0);
        updateReady();
        readyPanel.setVisible (readyOpen);
        if (readyOpen)
            readyPanel.toFront (false);
    };
    strip.onSaturateClick = [this]
    {
        auto& saturate = *processor.getState().getParameter ("saturate");
        setAsGesture (saturate, saturate.getValue() > 0.5f ? 0.0f : 1.0f);
    };
    comparePill.onClick = [this]
    { processor.compareOn.exchange (! processor.compareOn.load()); };
    readyPill.setTooltip (readyTip);

    // The window: the saved width within the limits, at the design's aspect ratio.
    const auto size = kt07ui::windowBoundsFor (processor.uiWidth.load());
    setResizable (true, true);
    setResizeLimits (kt07ui::design::minWidth, kt07ui::design::minHeight, kt07ui::design::maxWidth, kt07ui::design::maxHeight);
    if (auto* limits = getConstrainer())
        limits->setFixedAspectRatio (static_cast<double> (kt07ui::design::width) / kt07ui::design::height);
    // Leads to resized(), which overwrites uiWidth with the current width. The saved width
    // therefore has to be read before this point.
    setSize (size.getWidth(), size.getHeight());

    layout();

    updateStatus();
    updateReady();
    sendLookAndFeelChange();

    mark ("editor: constructor body done");

    // Only text fields take the keyboard focus on a click: the editor keeps it
    // for the undo keys.
    std::function<void (juce::Component&)> noClickFocus = [&noClickFocus] (juce::Component& c)
    {
        if (dynamic_cast<juce::TextEditor*> (&c) == nullptr)
            c.setMouseClickGrabsKeyboardFocus (false);
        for (auto* child : c.getChildren())
            noClickFocus (*child);
    };
    // Visits only the components that exist now. A control added later would keep the default and
    // take the focus when clicked.
    noClickFocus (*this);
    setWantsKeyboardFocus (true);
    // The second argument asks for events from all nested children as well; without it a click on
    // a knob would not reach clickFocus.
    addMouseListener (&clickFocus, true);

    // Until timerCallback() shows the content, the window is just the plain background from
    // paint().
    content.setVisible (false);
    startTimerHz (30);
}

// The timer stops first so that no refresh runs during teardown. The listener and the look are
// members, gone before the base component is destroyed, so both are detached here. hearMode
// returns to 0 as it does when the panel closes.
KT07AudioProcessorEditor::~KT07AudioProcessorEditor()
{
    stopTimer();
    removeMouseListener (&clickFocus);
    mark ("editor: closed");
    processor.hearMode.store (0);
    setLookAndFeel (nullptr);
}

// Positions are in the 760 x 460 design space and do not depend on the window size, so one call
// from the constructor is enough. The sides mirror each other: IN starts at 22, and OUT ends at
// 646 + 92 = 738, which is 22 short of 760.
void KT07AudioProcessorEditor::layout()
{
    const auto placeKnob = [] (kt07ui::Knob& knob, int centreX, int top, int dial, int box)
    {
        knob.getProperties().set ("dia", dial);
        knob.setTextBoxStyle (juce::Slider::TextBoxBelow, false, box, 28);
        knob.setBounds (kt07ui::knobBounds (centreX, top, dial, box));
    };
    placeKnob (finishKnob, 268, 54, 172, 120);
    placeKnob (balanceKnob, 488, 88, 112, 140);

    inMeter.setBounds (22, 26, 92, 250);
    outMeter.setBounds (646, 26, 92, 250);
    strip.setBounds (24, 302, 712, 50);
    learnPill.setBounds (270, 390, 128, 30);
    readyPill.setBounds (408, 390, 190, 30);
    comparePill.setBounds (608, 390, 128, 30);
    readyPanel.setBounds (368, 0, kt07ui::readyPanel::width, kt07ui::readyPanel::height);
}

void KT07AudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (kt07ui::colours::bg);
}

// The content keeps its design size and only its transform changes: a 1140 wide window gives 1140
// / 760 = 1.5. The height is not consulted, which relies on the fixed aspect ratio. The stored
// width is what the next editor opens with.
void KT07AudioProcessorEditor::resized()
{
    const float s = static_cast<float> (getWidth()) / static_cast<float> (kt07ui::design::width);
    content.setTransform (juce::AffineTransform::scale (s));
    content.setBounds (0, 0, kt07ui::design::width, kt07ui::design::height);
    processor.uiWidth.store (getWidth());
}

// Returns true for an undo or redo key even when the history had nothing to step, so the key is
// not passed on to the host. Without an undo manager the request counts as not done and is still
// marked.
bool KT07AudioProcessorEditor::keyPressed (const juce::KeyPress& key)
{
    const auto request = kt07ui::undoKeyFor (key.getKeyCode(), key.getModifiers());
    if (request == kt07ui::UndoKey::none)
        return false;

    // Each request first commits any action still pending, then steps the history.
    auto* undo = processor.getUndo();
    const bool done = undo != nullptr && (request == kt07ui::UndoKey::redo ? undo->redo() : undo->undo());
    mark (kt07ui::undoMarkText (request, done));
    return true;
}

void KT07AudioProcessorEditor::mark (const juce::String& text)
{
    if (auto* trace = processor.getTrace())
        trace->mark (text);
}

// The value is converted to the parameter's own units before the comparison with 0.5. An unknown
// identifier reads as off.
bool KT07AudioProcessorEditor::isOn (const char* parameterId) const
{
    // The parameter's own value: inside its change callbacks (the selector's)
    // it is already the new one.
    const auto* param = processor.getState().getParameter (parameterId);
    return param != nullptr && param->convertFrom0to1 (param->getValue()) > 0.5f;
}

// Repaints only when text, LED colour or pulsing differ, so callers may pass the wanted look on
// every tick. Tooltips are not part of the comparison and are set by the callers.
void KT07AudioProcessorEditor::setPill (kt07ui::StatusPill& pill, const kt07ui::PillLook& wanted)
{
    const kt07ui::PillLook shown { pill.text, pill.ledColour, pill.pulsing };
    if (! kt07ui::pillNeedsUpdate (shown, wanted))
        return;

    pill.text = wanted.text;
    pill.ledColour = wanted.led;
    pill.pulsing = wanted.pulsing;
    pill.repaint();
}

void KT07AudioProcessorEditor::updateStatus()
{
    const auto learn = kt07ui::learnPillStatus (processor.learnState.load(),
                                                processor.louderThanLearned.load(),
                                                processor.learnedInBounce.load(),
                                                processor.calTrimDb.load());
    setPill (learnPill, learn.look);
    learnPill.setTooltip (learn.tooltip);

    // Has to come before the READY pill is set, because its look is derived from a count of the
    // rows rebuilt here.
    updateReady();

    setPill (readyPill, kt07ui::readyPillLook (kt07ui::countRows (readyPanel.rows), isOn ("bounceFor")));
}

// Gathers the inputs first, then has them judged in one go. The rows are replaced even while the
// panel is closed, since the READY pill counts them; only the repaint depends on the panel being
// open.
void KT07AudioProcessorEditor::updateReady()
{
    kt07ui::ReadyInputs in;
    in.report = kt07ui::snapshotOf (processor.report);
    in.reportHeld = processor.reportHeld.load();
    in.mastering = isOn ("bounceFor");
    in.hearMode = processor.hearMode.load();

    auto verdicts = kt07ui::judgeReady (in);
    readyPanel.rows = std::move (verdicts.rows);
    readyPanel.statusLine = juce::String::fromUTF8 (verdicts.statusLine.c_str());

    if (readyOpen)
        readyPanel.repaint();
}

// Runs in two phases. While the window is not shown, a tick either returns early to keep waiting
// for the fonts or shows the content; the tick that shows it goes straight on to refresh(), so the
// controls have current values when first painted.
void KT07AudioProcessorEditor::timerCallback()
{
    // Tried again on each tick until it reports success, even after the window is shown.
    if (! inputContextDone)
        inputContextDone = z5mwmac::removeInputContext (*this);

    if (! windowShown)
    {
        const double now = juce::Time::getMillisecondCounterHiRes();
        // Zero means the wait has not begun. The clock starts at the first tick, so time spent in
        // the constructor is not counted as waiting.
        if (waitStartMs == 0.0)
            waitStartMs = now;
        const double elapsed = now - waitStartMs;

        const auto wait = kt07ui::fontWaitAt (kt07ui::fontWarmState.load(), elapsed);
        if (wait == kt07ui::FontWait::wait)
            return;

        if (wait == kt07ui::FontWait::showAnyway)
            mark (kt07ui::fontsStillWarmingMark());

        if (! inputContextDone)
            inputContextDone = z5mwmac::removeInputContext (*this);
        mark (kt07ui::textInputMark (inputContextDone, kt07ui::readPreloadResult()));

        if (wait == kt07ui::FontWait::showWarm)
            mark (kt07ui::fontsWarmMark (elapsed));

        // Also enables ClickFocus, which ignores clicks until this is set.
        windowShown = true;
        content.setVisible (true);
    }

    refresh();
}

void KT07AudioProcessorEditor::refresh()
{
    const bool compare = processor.compareOn.load();
    const bool bypass = isOn ("bypass");
    const bool mastering = isOn ("bounceFor");

    // Each stage is smoothed from its own previous value, which is why the array is a member and
    // not local to this call.
    for (size_t k = 0; k < activity.size(); ++k)
        activity[k] = kt07ui::smoothActivity (activity[k], processor.stageActivity[k].load());

    strip.live = kt07ui::stripLive (processor.signalPresent.load(), compare, bypass);
    strip.activity = activity;
    strip.repaint();

    const bool saturate = isOn ("saturate");
    const float finish = processor.getState().getRawParameterValue ("finish")->load();
    if (kt07ui::stripSaturateChanged (strip.saturateOn, strip.saturateAmount, saturate, finish))
    {
        strip.saturateOn = saturate;
        // Scales the finish value down by ten, so 5 becomes 0.5.
        strip.saturateAmount = finish / 10.0f;
        strip.repaint();
    }

    outMeter.markDb = kt07ui::outCeilingDb (mastering);

    // The exchange takes the peak and clears it in one step. With a separate load and store, a
    // peak written between the two would be lost. The output peak below is taken the same way.
    inMeter.feed (processor.inPeak.exchange (0.0f));
    inMeter.repaint();
    outMeter.feed (processor.outPeak.exchange (0.0f));
    outMeter.repaint();

    outMeter.readout = kt07ui::outReadoutText (mastering);
    inMeter.setTooltip (kt07ui::inTooltipText (inMeter.hotDb, processor.lastSuggestedTrimDb.load()));

    // The pulse phase is kept within one turn, so that it never loses precision.
    const auto advance = [] (float phase)
    { return std::fmod (phase + 0.25f, juce::MathConstants<float>::twoPi); };
    // At 0.25 radians per tick one turn takes about 25 ticks, or roughly 0.84 s at 30 ticks a
    // second.
    learnPill.phase = advance (learnPill.phase);
    readyPill.phase = advance (readyPill.phase);

    const auto cmp = kt07ui::comparePillStatus (compare, bypass);
    setPill (comparePill, cmp.look);
    comparePill.setTooltip (cmp.tooltip);

    // Incremented before use, so the first refresh asks for the cadence of tick 1, not 0.
    ++ticks;
    const auto cadence = kt07ui::cadenceAt (ticks, readyOpen);
    if (cadence.status)
        updateStatus();
    if (cadence.ready)
        updateReady();
}

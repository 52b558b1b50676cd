#include "PluginProcessor.h"

#include "Parameters.h"
#include "Programs.h"
#include "editor/PluginEditor.h"

KT07AudioProcessor::KT07AudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    , trace (z5mwdiag::StartupTrace::createFromEnvironment())
    , state (*this, nullptr, "KT07", layout())
{
    finishValue = state.getRawParameterValue (kt07::ids::finish);
    balanceValue = state.getRawParameterValue (kt07::ids::balance);
    bounceForValue = state.getRawParameterValue (kt07::ids::bounceFor);
    bypassValue = state.getRawParameterValue (kt07::ids::bypass);

    startTimerHz (8);

    inTrimValue = state.getRawParameterValue (kt07::ids::inTrim);
    saturateValue = state.getRawParameterValue (kt07::ids::saturate);
    bypassParam = state.getParameter (kt07::ids::bypass);

    undoRecorder = std::make_unique<z5mw::ParamUndo> (*this);

    fontShare = std::make_unique<juce::SharedResourcePointer<kt07ui::Fonts>>();
    kt07ui::warmFontsAsync();

    trace->mark ("processor: constructed");
}

KT07AudioProcessor::~KT07AudioProcessor()
{
    trace->mark ("closing: processor destructor starts");

    // The recorder detaches from the parameters while they still exist.
    undoRecorder.reset();

    // The warm-up draws with the shared fonts on its own thread: give it up
    // to 3 s to finish before the rest is torn down.
    const double fontWaitMs = kt07ui::waitForFontWarmUp();
    trace->mark ("closing: font warm-up wait " + juce::String (fontWaitMs, 1)
                 + " ms (the rest of closing follows; 'trace end' is the last line)");

    stopTimer();
}

juce::AudioProcessorValueTreeState::ParameterLayout KT07AudioProcessor::layout()
{
    return kt07::createParameterLayout();
}

bool KT07AudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    return in == layouts.getMainOutputChannelSet()
           && (in == juce::AudioChannelSet::mono() || in == juce::AudioChannelSet::stereo());
}

juce::AudioProcessorEditor* KT07AudioProcessor::createEditor()
{
    trace->mark ("editor: creating");
    auto* editor = new KT07AudioProcessorEditor (*this);
    trace->mark ("editor: created");
    return editor;
}

int KT07AudioProcessor::getNumPrograms() { return kt07::numPrograms; }

int KT07AudioProcessor::getCurrentProgram() { return currentProgram.load(); }

const juce::String KT07AudioProcessor::getProgramName (int index)
{
    if (index <= 0)
        return "Default";
    if (index < kt07::numPrograms)
        return kt07::presets()[static_cast<size_t> (index - 1)].name;
    return {};
}

namespace
{
/** A change the plug-in makes by itself, as one complete host gesture. */
void setAsGesture (juce::RangedAudioParameter* param, float value)
{
    if (param == nullptr)
        return;
    param->beginChangeGesture();
    param->setValueNotifyingHost (param->convertTo0to1 (value));
    param->endChangeGesture();
}
} // namespace

void KT07AudioProcessor::setCurrentProgram (int index)
{
    if (static_cast<unsigned> (index) >= static_cast<unsigned> (getNumPrograms()))
        return;
    if (index == currentProgram.load())
        return;

    currentProgram.store (index);

    const auto values = kt07::programValues (index);
    setAsGesture (state.getParameter (kt07::ids::finish), values.finish);
    setAsGesture (state.getParameter (kt07::ids::balance), values.balance);
    setAsGesture (state.getParameter (kt07::ids::bounceFor), static_cast<float> (values.bounceFor));
}

void KT07AudioProcessor::applySuggestedTrim()
{
    // A render under way keeps its input trim: the suggestion waits for the end.
    if (isNonRealtime())
        return;

    const float s = suggestedTrimDb.exchange (1.0f);
    if (s > 0.0f)
        return;

    auto* trim = state.getParameter (kt07::ids::inTrim);
    if (trim == nullptr)
        return;

    const float current = trim->convertFrom0to1 (trim->getValue());
    if (! (std::abs (current - s) <= 0.05f))
    {
        setAsGesture (trim, s);
        trimResetRequest.store (true);
    }
    lastSuggestedTrimDb.store (s);
}

void KT07AudioProcessor::reset()
{
    processingStopped.store (true);
}

void KT07AudioProcessor::setNonRealtime (bool offline) noexcept
{
    if (! offline && isNonRealtime())
        processingStopped.store (true);
    juce::AudioProcessor::setNonRealtime (offline);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new KT07AudioProcessor();
}

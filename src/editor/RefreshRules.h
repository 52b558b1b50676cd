#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace kt07ui
{

/** One step of the strip's smoothing towards a stage's activity: quick to
    rise (half the distance per tick), slow to fall (12 % per tick). */
float smoothActivity (float shown, float target) noexcept;

/** The strip shows its segments at full strength only while the mix is
    heard through the Kalvo: signal present, compare off, bypass off. */
bool stripLive (bool signalPresent, bool compareOn, bool bypassOn) noexcept;

/** Whether the strip's SATURATE cell must be told the parameters again. */
bool stripSaturateChanged (bool shownOn, float shownAmount, bool saturateOn, float finish) noexcept;

/** What a refresh tick runs besides the fast work, for the tick count after
    its increment: the status every 3rd tick, the Ready panel every 15th
    while it is open. */
struct Cadence
{
    bool status = false;
    bool ready = false;
};

Cadence cadenceAt (int32_t ticks, bool readyOpen) noexcept;

/** Before the window is shown: wait for the fonts' warm-up (state 2 means
    finished) for at most 1.5 s from the first tick. */
enum class FontWait
{
    wait, // nothing to show yet: end the tick
    showWarm, // the fonts are warm
    showAnyway // 1.5 s have passed without them
};

constexpr double fontWaitLimitMs = 1500.0;

FontWait fontWaitAt (int fontWarmState, double elapsedMs) noexcept;

/** The trace lines of the font wait. */
juce::String fontsWarmMark (double elapsedMs);
juce::String fontsStillWarmingMark();
juce::String textInputMark (bool inputContextDone, const juce::String& preloadResult);

/** The OUT meter's ceiling line in dB and its readout ("−1.0 dBTP", "−0.5 dB"). */
float outCeilingDb (bool mastering) noexcept;
juce::String outReadoutText (bool mastering);

/** The IN meter's tooltip, from its held hot level and the trim the level
    learning last set (1.0: none posted yet). */
juce::String inTooltipText (float hotDb, float lastSuggestedTrimDb);

} // namespace kt07ui

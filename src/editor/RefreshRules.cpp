#include "RefreshRules.h"

#include "FrameRules.h"

#include <cmath>

namespace kt07ui
{

float smoothActivity (float shown, float target) noexcept
{
    const float c = shown < target ? 0.5f : 0.12f;
    return shown + (target - shown) * c;
}

bool stripLive (bool signalPresent, bool compareOn, bool bypassOn) noexcept
{
    return signalPresent && ! compareOn && ! bypassOn;
}

bool stripSaturateChanged (bool shownOn, float shownAmount, bool saturateOn, float finish) noexcept
{
    return shownOn != saturateOn || std::abs (shownAmount - finish / 10.0f) > 0.004f;
}

Cadence cadenceAt (int32_t ticks, bool readyOpen) noexcept
{
    Cadence c;
    c.status = ticks % 3 == 0;
    c.ready = readyOpen && ticks % 15 == 0;
    return c;
}

FontWait fontWaitAt (int fontWarmState, double elapsedMs) noexcept
{
    if (fontWarmState == 2)
        return FontWait::showWarm;
    return elapsedMs < fontWaitLimitMs ? FontWait::wait : FontWait::showAnyway;
}

juce::String fontsWarmMark (double elapsedMs)
{
    return "editor: fonts warm after " + juce::String (std::llround (elapsedMs)) + " ms waiting; showing the window";
}

juce::String fontsStillWarmingMark()
{
    return "editor: fonts still warming after 1.5 s; showing the window anyway";
}

juce::String textInputMark (bool inputContextDone, const juce::String& preloadResult)
{
    return juce::String ("editor: text input context ")
           + (inputContextDone ? "off (only text fields have one)" : "unchanged (no window yet)")
           + "; background preload: " + preloadResult;
}

float outCeilingDb (bool mastering) noexcept
{
    return mastering ? -0.5f : -1.0f;
}

juce::String outReadoutText (bool mastering)
{
    return juce::String (juce::CharPointer_UTF8 ("\xe2\x88\x92")) + oneDecimal (-static_cast<double> (outCeilingDb (mastering)))
           + (mastering ? " dB" : " dBTP");
}

juce::String inTooltipText (float hotDb, float lastSuggestedTrimDb)
{
    if (hotDb > -1.0f)
        return "Too hot going in: peaks are reaching " + oneDecimal (hotDb)
               + " dB. The Kalvo has to hold them back, which can pump. Drag IN down about "
               + juce::String (static_cast<int> (std::ceil (hotDb + 3.0f)))
               + " dB. This is measured BEFORE your channel fader (inserts always are), so it reads hotter than the meter on the strip. Turning the fader down will not help the Kalvo: use IN.";

    if (lastSuggestedTrimDb < -0.05f)
        return "IN: the Kalvo set this to " + oneDecimal (lastSuggestedTrimDb)
               + " dB when it learned your mix, because it arrived hotter than -2 dB, which leaves the Kalvo no room to work. Drag to change it: lower gives the Kalvo more room and a quieter result. Double-click for 0 dB. COMPARE plays your mix at this same level.";

    return "IN: your mix as it arrives at the Kalvo, before your channel fader. The Kalvo only turns it down by itself if the mix arrives hotter than -2 dB. Drag down to give the Kalvo more room (and a quieter result). Double-click for 0 dB.";
}

} // namespace kt07ui

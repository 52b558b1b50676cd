#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace kt07ui
{

/** A hardware key with a caption and an LED that can pulse. The owner sets
    the caption, the LED's colour and the pulsing, and repaints it. */
class StatusPill : public juce::Component, public juce::SettableTooltipClient
{
public:
    StatusPill() = default;

    std::function<void()> onClick;
    float phase = 0.0f; // radians; the owner advances it
    juce::String text;
    juce::Colour ledColour { juce::Colours::transparentBlack }; // mute or transparent: off
    bool pulsing = false;

    /** The LED's brightness: 0.45 ... 1 following the phase while pulsing, else 1. */
    static float pulse (bool pulsing, float phase) noexcept;

    /** The LED is on unless its colour is mute or fully transparent. */
    static bool ledOn (juce::Colour colour) noexcept;

    /** The colour the LED's solid disc is drawn in. */
    static juce::Colour shownColour (juce::Colour colour, bool pulsing, float phase) noexcept;

    void paint (juce::Graphics&) override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StatusPill)
};

} // namespace kt07ui

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kt07ui
{

/** The rotary control of the two main parameters: a slider with a fixed feel
    and travel. Its look comes from the look-and-feel; its binding, position
    and size from the editor. */
class Knob : public juce::Slider
{
public:
    /** The travel: 270 degrees clockwise from the lower left to the lower right. */
    static constexpr float startAngle = juce::MathConstants<float>::pi * 1.25f;
    static constexpr float endAngle = juce::MathConstants<float>::pi * 2.75f;
    static constexpr int dragPixels = 260; // vertical pixels for the full range

    Knob (bool bipolar, const juce::String& tooltip);

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Knob)
};

} // namespace kt07ui

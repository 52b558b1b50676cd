/*
 * Sets a rotary slider's fixed drag feel and travel in its constructor, and redraws it as the
 * pointer enters or leaves.
 */
#include "Knob.h"

namespace kt07ui
{

Knob::Knob (bool bipolar, const juce::String& tooltip)
{
    setSliderStyle (juce::Slider::RotaryVerticalDrag);
    setRotaryParameters (startAngle, endAngle, true);
    setTextBoxStyle (juce::Slider::TextBoxBelow, false, 120, 26);
    setMouseDragSensitivity (dragPixels);
    // Shift switches to the velocity-sensitive response while it is held.
    setVelocityBasedMode (false);
    setVelocityModeParameters (0.6, 1, 0.08, true, juce::ModifierKeys::shiftModifier);
    getProperties().set ("bipolar", bipolar);
    setTooltip (tooltip);
}

void Knob::mouseEnter (const juce::MouseEvent& e)
{
    juce::Slider::mouseEnter (e);
    // Look draws the pointer bar and the value text brighter under the mouse, so a hover change
    // needs a repaint.
    repaint();
}

void Knob::mouseExit (const juce::MouseEvent& e)
{
    juce::Slider::mouseExit (e);
    repaint();
}

} // namespace kt07ui

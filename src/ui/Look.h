#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kt07ui
{

/** Where and how large a knob's dial is drawn inside the slider's area. */
struct DialGeometry
{
    juce::Point<float> centre;
    float diameter = 0.0f;
    float radius = 0.0f;
    float body = 0.0f; // R: the pointer bar's reach
    float cap = 0.0f; // the round cap's radius
    float barWidth = 0.0f;
};

/** A "dia" greater than 0 fixes the diameter and hangs the dial 3 pixels
    below the area's top; otherwise the dial fills the smaller side less 6 and
    is centred. */
DialGeometry dialGeometry (float x, float y, float width, float height, int dia) noexcept;

/** The pointer's angle for a slider position (0 ... 1; anything else is held
    to that range, NaN counts as 0). */
float dialAngle (float sliderPos, float startAngle, float endAngle) noexcept;

/** The angle of scale mark i (0 ... 10). */
float scaleMarkAngle (int i, float startAngle, float endAngle) noexcept;

/** The unit vector of a rotary angle: 0 is straight up, clockwise. */
juce::Point<float> unitOf (float angle) noexcept;

/** The tooltip's box for a laid-out text of tw x th, the pointer at `mouse`,
    within `parent`: above the pointer in the lower half, below it in the
    upper half, left of it in the right half, right of it in the left half. */
juce::Rectangle<int> tooltipBounds (int tw, int th, juce::Point<int> mouse, juce::Rectangle<int> parent) noexcept;

/** The tooltip's text laid out in lines of balanced length, at most 280 wide. */
juce::TextLayout tooltipLayout (const juce::String& text);

/** Every "-" replaced by the typographic minus U+2212. */
juce::String withMinusSign (const juce::String& text);

/** The look-and-feel the editor installs on itself: the dark hardware
    scheme for the framework's own widgets and the knob's dial. */
class Look : public juce::LookAndFeel_V4
{
public:
    Look();

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour, bool isMouseOverButton, bool isButtonDown) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    juce::Font getAlertWindowTitleFont() override;
    juce::Font getAlertWindowMessageFont() override;
    juce::Font getAlertWindowFont() override;
    void drawBubble (juce::Graphics&, juce::BubbleComponent&, const juce::Point<float>& tip, const juce::Rectangle<float>& body) override;
    void drawLabel (juce::Graphics&, juce::Label&) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
    juce::Label* createSliderTextBox (juce::Slider&) override;
    juce::Font getSliderPopupFont (juce::Slider&) override;
    int getSliderPopupPlacement (juce::Slider&) override;
    juce::Rectangle<int> getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos, juce::Rectangle<int> parentArea) override;
    void drawTooltip (juce::Graphics&, const juce::String& text, int width, int height) override;
    void drawCornerResizer (juce::Graphics&, int w, int h, bool isMouseOver, bool isMouseDragging) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Look)
};

} // namespace kt07ui

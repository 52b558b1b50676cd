#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>

namespace kt07ui
{

/** Six cells, one per finishing stage, each a name over a small window of 14
    red segments lit by the stage's activity. The last cell, SATURATE, has an
    LED and switches the optional saturation stage when clicked. */
class ActivityStrip : public juce::Component, public juce::SettableTooltipClient
{
public:
    static constexpr int cells = 6;
    static constexpr int segmentsPerCell = 14;
    static const char* const names[cells];

    ActivityStrip() = default;

    std::function<void()> onSaturateClick;
    bool saturateOn = false;
    bool saturateHover = false;
    float saturateAmount = 0.0f; // 0 ... 1, shown while saturateOn
    std::array<float, 5> activity {}; // TIGHTEN, WEIGHT, GLUE, DE-HARSH, SHINE; 0 ... 1
    bool live = false; // false dims the lit segments

    /** The width of one cell: six cells and five gaps of 20 fill the strip. */
    static float cellWidth (float stripWidth) noexcept { return (stripWidth - 100.0f) / 6.0f; }

    /** Where cell i starts. */
    static float cellLeft (int i, float stripWidth) noexcept { return static_cast<float> (i) * (cellWidth (stripWidth) + 20.0f); }

    /** Whether a point of the strip lies in the SATURATE cell. */
    static bool inSaturateCell (juce::Point<float> p, float stripWidth, float stripHeight) noexcept;

    /** How many of a cell's 14 segments a value lights: none up to 0.005,
        then at least one. Values are held to 0 ... 1; NaN lights none. */
    static int litSegments (float value) noexcept;

    /** The width of one segment in a cell of width c (gaps of 2). */
    static float segmentWidth (float c) noexcept { return (juce::jmax (c - 14.0f, 0.0f) - 26.0f) / 14.0f; }

    /** The segments' top and height in a strip of height h. */
    static juce::Range<float> segmentRows (float stripHeight) noexcept;

    /** The SATURATE cell's caption: "SATURATE", or "SATURATE  OFF" while off. */
    static const char* saturateCaption (bool on) noexcept { return on ? "SATURATE" : "SATURATE  OFF"; }

    /** The value cell i shows: the stage's activity, or the saturation amount
        while saturation is on. */
    float valueOf (int i) const noexcept;

    void paint (juce::Graphics&) override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ActivityStrip)
};

} // namespace kt07ui

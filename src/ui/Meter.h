#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace kt07ui
{

/** The meter's rules, apart from any drawing. */
namespace meter
{
    constexpr int segments = 32;
    constexpr int peakHoldRefreshes = 45; // 1.5 s at 30 refreshes a second
    constexpr int hotHoldRefreshes = 120; // 4 s
    constexpr float fallPerRefresh = 1.2f; // dB: 36 dB a second
    constexpr float silenceDb = -120.0f;
    constexpr float minTrimDb = -12.0f; // the inTrim parameter's range
    constexpr float maxTrimDb = 0.0f;

    /** A level as a fraction of the bar's height: -36 dB and below at 0,
        -12 dB at 0.4, 0 dB and above at 1. NaN counts as silence. */
    float fractionOf (float db) noexcept;

    /** The level a fraction of the height stands for (the inverse). */
    float levelOf (float fraction) noexcept;

    /** The middle fraction of segment k (1 at the bottom to 32 at the top). */
    float segmentMiddle (int k) noexcept;

    enum class Zone
    {
        green,
        amber,
        red
    };

    /** The colour zone of segment k: on the IN meter red above -1 dB, amber
        above the mark; on the OUT meter red from 0.3 dB below the ceiling. */
    Zone zoneOf (bool isIn, int k, float markDb) noexcept;

    /** Whether segment k lights for the bar and the peak marker. */
    bool segmentLit (int k, float barDb, float peakDb) noexcept;

    /** A linear peak as a level: 20 log10 x held to -100 ... +100 dB,
        -120 for silence (x at or below 0.000001, or NaN). */
    float levelFromPeak (float x) noexcept;

    /** Rounds to the nearest 0.1, halves away from zero. */
    float roundToTenth (float v) noexcept;

    /** The trim after a drag of `pixelsDown` (down is positive) from a trim of
        `startDb`: 0.1 dB per pixel, 0.02 with Shift, rounded to 0.1 dB and
        held to the trim's range. */
    float dragTrim (float startDb, float pixelsDown, bool fine) noexcept;

    /** The trim after one wheel step: +0.5 dB up, -0.5 dB down, unchanged for
        no vertical movement; held to the trim's range. */
    float wheelTrim (float trimDb, float deltaY) noexcept;

    /** HOT: the held level above the mark; TOO HOT: above -1 dB. */
    bool isHot (float hotDb, float markDb) noexcept;
    bool isTooHot (float hotDb) noexcept;

    /** The scale numbers a meter prints: 0, -3, -6, -12, -24 dB on the IN
        meter; 0, -6, -12, -24 dB on the OUT meter, less any within 2 dB of
        its ceiling (whose own value is printed there instead). */
    std::vector<float> shownScale (bool isIn, float markDb);

    /** A scale number: "0", else the typographic minus and the whole number. */
    juce::String scaleText (float v);

    /** The OUT meter's ceiling value, e.g. "−1.0". */
    juce::String ceilingText (float markDb);
} // namespace meter

/** A vertical level meter behind glass: 32 segments, a scale, a marked line,
    a readout and, on the IN meter, a HOT warning. The IN meter is also the
    input trim control: drag or turn the wheel to set it, double-click for
    0 dB. The editor feeds it and keeps its texts. */
class Meter : public juce::Component, public juce::SettableTooltipClient
{
public:
    explicit Meter (bool isInMeter);

    float markDb = -3.0f; // the marked line: the target on IN, the ceiling on OUT
    float hotDb = meter::silenceDb; // held 120 refreshes; decides HOT
    juce::String readout; // the text under the glass
    std::unique_ptr<juce::ParameterAttachment> attachment; // IN only: inTrim
    float trimDb = 0.0f; // IN only: the current inTrim
    bool isIn = false;
    float barDb = meter::silenceDb; // what the segments show
    float peakDb = meter::silenceDb; // the peak marker, held 45 refreshes
    int peakTicks = 0;
    int hotTicks = 0;
    float dragStartDb = 0.0f;

    /** One refresh: the linear peak collected since the last one. Does not repaint. */
    void feed (float peak) noexcept;

    /** The meter column's left edge for a meter of width w. */
    static float columnLeft (bool isIn, float w) noexcept { return isIn ? w - 30.0f : 18.0f; }

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;

private:
    bool trims() const noexcept { return isIn && attachment != nullptr; }
    void setTrim (float db);

    bool gestureOpen = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Meter)
};

} // namespace kt07ui

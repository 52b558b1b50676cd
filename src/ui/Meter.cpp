/*
 * Turns successive peak values into a segmented level column with a scale and, on the IN meter, a
 * trim control. The functions in the meter namespace hold the rules apart from the component:
 * decibels to column height and back, zones, lit segments, trim steps and texts. feed() keeps a
 * falling bar and two held maxima, timed in calls, and paint() reads them. The mouse handlers
 * write the trim through the attachment, with a drag wrapped in one gesture.
 */
#include "Meter.h"

#include "DrawingKit.h"
#include "Fonts.h"
#include "Look.h"
#include "Palette.h"

#include <cmath>

namespace kt07ui
{

namespace meter
{
    // Two straight pieces: -36 to -12 dB fill the lower 0.4, -12 to 0 dB the upper 0.6. So -24
    // gives 0.2 and -6 gives 0.7; levels past either end stay at 0 or 1, and NaN reads as an empty
    // column.
    float fractionOf (float db) noexcept
    {
        if (std::isnan (db))
            return 0.0f;
        if (db >= -12.0f)
            return 0.4f + 0.6f * juce::jmin (1.0f, (db + 12.0f) / 12.0f);
        return juce::jmax (0.0f, 0.4f * juce::jmin (1.0f, (db + 36.0f) / 24.0f));
    }

    // The inverse of fractionOf() within 0 to 1, so both must change together: 0.7 gives 0.3 / 0.6
    // * 12 - 12 = -6.
    float levelOf (float fraction) noexcept
    {
        if (fraction < 0.4f)
            return fraction / 0.4f * 24.0f - 36.0f;
        return (fraction - 0.4f) / 0.6f * 12.0f - 12.0f;
    }

    float segmentMiddle (int k) noexcept
    {
        return (static_cast<float> (k) - 0.5f) / static_cast<float> (segments);
    }

    // A segment's colour depends on its place, not on the current level. On IN, amber runs from
    // the mark up to -1 dB; on OUT, red starts 0.3 dB early, so a mark of -1 reddens segments
    // whose middle lies above -1.3.
    Zone zoneOf (bool isIn, int k, float markDb) noexcept
    {
        const float level = levelOf (segmentMiddle (k));
        if (isIn)
        {
            if (level > -1.0f)
                return Zone::red;
            return level > markDb ? Zone::amber : Zone::green;
        }
        return level > markDb - 0.3f ? Zone::red : Zone::green;
    }

    bool segmentLit (int k, float barDb, float peakDb) noexcept
    {
        const float middle = segmentMiddle (k);
        const float bar = barDb > -36.0f ? fractionOf (barDb) : 0.0f;
        // The bar lights a segment once it reaches its middle; at -36 dB or below it is 0, under
        // the lowest middle.
        if (bar >= middle)
            return true;
        if (k < 2 || ! (peakDb > -36.0f))
            return false;
        const float peak = fractionOf (peakDb);
        const float f0 = static_cast<float> (k - 1) / static_cast<float> (segments);
        const float f1 = static_cast<float> (k) / static_cast<float> (segments);
        // The range is half open, so a peak on the border of two segments lights the upper one
        // only.
        return peak >= f0 && peak < f1;
    }

    float levelFromPeak (float x) noexcept
    {
        // Written as a negated test so that NaN counts as silence along with zero and tiny peaks.
        // Above the limit, 1.0 gives 0 dB and 0.5 about -6.
        if (! (x > 0.000001f))
            return silenceDb;
        // An infinite peak would pin the bar at the top for good: hold it to +100.
        return juce::jlimit (-100.0f, 100.0f, 20.0f * std::log10 (x));
    }

    float roundToTenth (float v) noexcept
    {
        return static_cast<float> (std::round (static_cast<double> (v) * 10.0) / 10.0);
    }

    float dragTrim (float startDb, float pixelsDown, bool fine) noexcept
    {
        const float d = std::round (pixelsDown);
        const float step = fine ? 0.02f : 0.1f;
        // Counted from the drag's start, so rounding errors do not add up from move to move. 30
        // pixels down from 0 gives -3.0, or -0.6 when fine; the fine step is smaller than the
        // rounding, so the value then moves about every 5 pixels.
        const float v = roundToTenth (startDb - d * step);
        return std::isnan (v) ? startDb : juce::jlimit (minTrimDb, maxTrimDb, v);
    }

    float wheelTrim (float trimDb, float deltaY) noexcept
    {
        if (deltaY > 0.0f)
            return juce::jlimit (minTrimDb, maxTrimDb, trimDb + 0.5f);
        if (deltaY < 0.0f)
            return juce::jlimit (minTrimDb, maxTrimDb, trimDb - 0.5f);
        return trimDb;
    }

    bool isHot (float hotDb, float markDb) noexcept { return hotDb > markDb; }
    bool isTooHot (float hotDb) noexcept { return hotDb > -1.0f; }

    // A ceiling of -1 drops the OUT mark 0 and keeps -6, -12 and -24; a mark exactly 2 dB away
    // stays. A NaN ceiling drops nothing, as the comparison is then false.
    std::vector<float> shownScale (bool isIn, float markDb)
    {
        static const float inScale[] = { 0.0f, -3.0f, -6.0f, -12.0f, -24.0f };
        static const float outScale[] = { 0.0f, -6.0f, -12.0f, -24.0f };
        std::vector<float> shown;
        if (isIn)
            shown.assign (std::begin (inScale), std::end (inScale));
        else
            for (const float v : outScale)
                if (! (std::abs (v - markDb) < 2.0f))
                    shown.push_back (v);
        return shown;
    }

    juce::String scaleText (float v)
    {
        const int whole = juce::roundToInt (-v);
        if (whole == 0)
            return "0";
        return juce::String (juce::CharPointer_UTF8 ("\xe2\x88\x92")) + juce::String (whole);
    }

    juce::String ceilingText (float markDb)
    {
        return juce::String (juce::CharPointer_UTF8 ("\xe2\x88\x92")) + juce::String (-markDb, 1);
    }
} // namespace meter

namespace
{
    juce::Colour colourOf (meter::Zone zone)
    {
        switch (zone)
        {
            case meter::Zone::red:
                return ck::col::hot;
            case meter::Zone::amber:
                return colours::amber;
            case meter::Zone::green:
                break;
        }
        return ck::col::vfd;
    }
} // namespace

Meter::Meter (bool isInMeter)
    : isIn (isInMeter)
{
}

// Expects one call per refresh, since the fall and the hold times are counted in calls.
void Meter::feed (float peak) noexcept
{
    const float level = meter::levelFromPeak (peak);

    // The bar jumps up at once and falls 1.2 dB a refresh; a level that is not
    // a number or beyond +100 dB (only ever set from outside) lets go at once.
    const float fallen = barDb - meter::fallPerRefresh;
    // From -6 dB the next value is -7.2, unless the new level is higher. A NaN bar fails both
    // comparisons and takes the level.
    barDb = (fallen > level && fallen <= 100.0f) ? fallen : level;

    // A level equal to the held one restarts the hold. With a count of 3, the third lower level in
    // a row replaces the held value directly, without a gradual fall.
    auto hold = [level] (float& held, int& ticks, int refreshes)
    {
        if (level >= held || ! (held <= 100.0f))
        {
            held = level;
            ticks = refreshes;
            return;
        }
        const int before = ticks--;
        if (before <= 1)
        {
            held = level;
            ticks = refreshes;
        }
    };
    hold (peakDb, peakTicks, meter::peakHoldRefreshes);
    hold (hotDb, hotTicks, meter::hotHoldRefreshes);
}

void Meter::paint (juce::Graphics& g)
{
    g.reduceClipRegion (getLocalBounds());

    const float W = static_cast<float> (getWidth());
    const float H = static_cast<float> (getHeight());
    const float c = columnLeft (isIn, W);
    // The scale's bottom and height: a meter 274 high has B = 234 and S = 200, so 0 dB sits at y
    // 34, -12 at 154 and -36 at 234.
    const float B = H - 40.0f;
    const float S = H - 74.0f;
    auto yOf = [B, S] (float db)
    { return B - meter::fractionOf (db) * S; };
    const bool hovered = isMouseOverOrDragging();

    g.setFont (caps (12.0f));
    g.setColour (ck::col::ink);
    g.drawText (isIn ? "IN" : "OUT", juce::Rectangle<float> (c - 44.0f, 0.0f, 100.0f, 16.0f), juce::Justification::centred, false);

    if (isIn)
    {
        const bool tooHot = meter::isTooHot (hotDb);
        ck::led (g, { c + 22.0f, 8.0f }, 5.0f, tooHot, ck::col::led);
        if (meter::isHot (hotDb, markDb))
        {
            g.setFont (legend (8.5f));
            g.setColour (tooHot ? ck::col::led : colours::amber);
            g.drawText (tooHot ? "TOO HOT" : "HOT", juce::Rectangle<float> (c - 44.0f, 16.0f, 100.0f, 12.0f), juce::Justification::centred, false);
        }
    }

    // The scale; on the OUT meter the ceiling's own value takes the place of
    // any mark within 2 dB of it.
    for (const float v : meter::shownScale (isIn, markDb))
    {
        const bool target = isIn && v == markDb;
        g.setFont (legend (target ? 9.5f : 8.5f));
        g.setColour (target ? ck::col::ink : ck::col::legend);
        const juce::Rectangle<float> box = isIn ? juce::Rectangle<float> (c - 40.0f, yOf (v) - 6.0f, 28.0f, 12.0f)
                                                : juce::Rectangle<float> (c + 22.0f, yOf (v) - 6.0f, 30.0f, 12.0f);
        g.drawText (meter::scaleText (v), box, isIn ? juce::Justification::centredRight : juce::Justification::centredLeft, false);
    }

    // Without this test a mark that is not a number would be drawn at the bottom, since
    // fractionOf() gives 0 for it.
    const bool markShown = std::isfinite (markDb);
    if (! isIn && markShown)
    {
        g.setFont (legend (9.5f));
        g.setColour (ck::col::ink);
        g.drawText (meter::ceilingText (markDb), juce::Rectangle<float> (c + 22.0f, yOf (markDb) - 6.0f, 34.0f, 12.0f), juce::Justification::centredLeft, false);
    }

    ck::window (g, { c - 5.0f, 28.0f, 22.0f, S + 12.0f });

    // The height of one segment; on a very low meter it is zero or negative and the segments are
    // left out.
    const float p = (S - 46.5f) / static_cast<float> (meter::segments);
    if (p > 0.0f)
    {
        for (int k = 1; k <= meter::segments; ++k)
        {
            const float kf = static_cast<float> (k);
            const juce::Rectangle<float> seg (c, B - kf * p - 1.5f * (kf - 1.0f), 12.0f, p);
            const auto colour = colourOf (meter::zoneOf (isIn, k, markDb));
            if (meter::segmentLit (k, barDb, peakDb))
            {
                g.setColour (colour.withAlpha (static_cast<juce::uint8> (0x2e)));
                g.fillRoundedRectangle (seg.expanded (1.5f), 2.0f);
                g.setColour (colour);
            }
            else
            {
                g.setColour (colour.withAlpha (static_cast<juce::uint8> (0x1a)));
            }
            g.fillRoundedRectangle (seg, 1.0f);
        }
    }

    if (markShown)
    {
        const float y = yOf (markDb);
        g.setColour (ck::col::ink.withAlpha (static_cast<juce::uint8> (0xe6)));
        g.fillRect (juce::Rectangle<float> (c - 10.0f, y - 0.75f, 4.0f, 1.5f));
        g.fillRect (juce::Rectangle<float> (c + 18.0f, y - 0.75f, 4.0f, 1.5f));
    }

    // The limit is half a tenth below 0, so a tiny rounding residue does not count as a trim.
    const bool inked = isIn && (hovered || trimDb < -0.05f);
    g.setFont (mono (14.0f, false));
    g.setColour (inked ? ck::col::ink : ck::col::label);
    g.drawText (withMinusSign (readout), juce::Rectangle<float> (c - 38.0f, B + 14.0f, 88.0f, 18.0f), juce::Justification::centred, false);

    if (isIn)
    {
        g.setFont (legend (7.5f));
        g.setColour (ck::col::legend.withAlpha (static_cast<juce::uint8> (hovered ? 255 : 153)));
        g.drawText ("DRAG", juce::Rectangle<float> (c - 38.0f, B + 30.0f, 88.0f, 10.0f), juce::Justification::centred, false);
    }
}

void Meter::setTrim (float db)
{
    // Inside a drag's gesture (a double-click or a wheel step while the button
    // is down) the value joins that gesture instead of nesting a second one.
    if (gestureOpen)
        attachment->setValueAsPartOfGesture (db);
    else
        attachment->setValueAsCompleteGesture (db);
}

void Meter::mouseDown (const juce::MouseEvent&)
{
    if (! trims())
        return;
    // dragTrim() works from this value for the whole drag, so it is taken before the gesture can
    // change the trim.
    dragStartDb = trimDb;
    attachment->beginGesture();
    gestureOpen = true;
}

void Meter::mouseDrag (const juce::MouseEvent& e)
{
    // A move without a gesture opened by mouseDown() is ignored; the same test in mouseUp() keeps
    // begin and end paired.
    if (! trims() || ! gestureOpen)
        return;
    const float down = e.position.y - e.mouseDownPosition.y;
    attachment->setValueAsPartOfGesture (meter::dragTrim (dragStartDb, down, e.mods.isShiftDown()));
}

void Meter::mouseUp (const juce::MouseEvent&)
{
    if (! trims() || ! gestureOpen)
        return;
    gestureOpen = false;
    attachment->endGesture();
}

void Meter::mouseDoubleClick (const juce::MouseEvent&)
{
    if (! trims())
        return;
    setTrim (0.0f);
    // If a drag is still open, its next move is then worked out from 0 dB and not from the old
    // start.
    dragStartDb = 0.0f;
}

void Meter::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    if (! trims() || wheel.deltaY == 0.0f || std::isnan (wheel.deltaY))
        return;
    setTrim (meter::wheelTrim (trimDb, wheel.deltaY));
}

void Meter::mouseEnter (const juce::MouseEvent&) { repaint(); }
void Meter::mouseExit (const juce::MouseEvent&) { repaint(); }

} // namespace kt07ui

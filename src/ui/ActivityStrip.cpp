#include "ActivityStrip.h"

#include "DrawingKit.h"
#include "Fonts.h"
#include "Palette.h"

#include <cmath>

namespace kt07ui
{

const char* const ActivityStrip::names[cells] = { "TIGHTEN", "WEIGHT", "GLUE", "DE-HARSH", "SHINE", "SATURATE" };

bool ActivityStrip::inSaturateCell (juce::Point<float> p, float stripWidth, float stripHeight) noexcept
{
    const float left = cellLeft (5, stripWidth);
    const float right = left + cellWidth (stripWidth);
    return p.x >= left && p.x < right && p.y >= 0.0f && p.y < stripHeight;
}

int ActivityStrip::litSegments (float value) noexcept
{
    if (! (value > 0.005f))
        return 0;
    const float a = juce::jmin (1.0f, value);
    return juce::jmax (1, static_cast<int> (std::lround (static_cast<float> (segmentsPerCell) * a)));
}

juce::Range<float> ActivityStrip::segmentRows (float stripHeight) noexcept
{
    const float g = stripHeight - 20.0f;
    const float m = juce::jmax (4.0f, (g - 8.0f) / 2.0f - 1.0f);
    return { 20.0f + m, 20.0f + m + juce::jmax (0.0f, g - 2.0f * m) };
}

float ActivityStrip::valueOf (int i) const noexcept
{
    if (i < 5)
        return activity[static_cast<size_t> (i)];
    return saturateOn ? saturateAmount : 0.0f;
}

void ActivityStrip::paint (juce::Graphics& g)
{
    g.reduceClipRegion (getLocalBounds());

    const float W = static_cast<float> (getWidth());
    const float H = static_cast<float> (getHeight());
    const float c = cellWidth (W);
    if (c <= 0.0f)
        return;

    const auto rows = segmentRows (H);
    const float w = segmentWidth (c);
    const float strength = live ? 1.0f : 0.4f;
    const auto captionFont = caps (10.0f);

    for (int i = 0; i < cells; ++i)
    {
        const float x = cellLeft (i, W);

        g.setFont (captionFont);
        if (i < 5)
        {
            g.setColour (ck::col::label);
            g.drawText (names[i], juce::Rectangle<float> (x, 0.0f, c, 14.0f), juce::Justification::centredLeft, false);
        }
        else
        {
            ck::led (g, { x + 4.0f, 7.0f }, 5.0f, saturateOn, ck::col::led);
            g.setColour (saturateOn || saturateHover ? ck::col::ink : ck::col::legend);
            g.drawText (saturateCaption (saturateOn), juce::Rectangle<float> (x + 12.0f, 0.0f, juce::jmax (c - 12.0f, 0.0f), 14.0f), juce::Justification::centredLeft, false);
        }

        ck::window (g, { x, 20.0f, c, H - 20.0f });

        if (w <= 0.0f || rows.isEmpty())
            continue;

        const int lit = litSegments (valueOf (i));
        for (int j = 0; j < segmentsPerCell; ++j)
        {
            const juce::Rectangle<float> seg (x + 7.0f + static_cast<float> (j) * (w + 2.0f), rows.getStart(), w, rows.getLength());
            if (j < lit)
            {
                g.setColour (ck::col::hot.withAlpha (alphaOf (0.18f * strength)));
                g.fillRoundedRectangle (seg.expanded (1.5f), 2.0f);
                g.setColour (ck::col::hot.withAlpha (alphaOf (strength)));
            }
            else
            {
                g.setColour (ck::col::hot.withAlpha (alphaOf (0.1f)));
            }
            g.fillRoundedRectangle (seg, 1.0f);
        }
    }
}

void ActivityStrip::mouseMove (const juce::MouseEvent& e)
{
    const bool hover = inSaturateCell (e.position, static_cast<float> (getWidth()), static_cast<float> (getHeight()));
    if (hover == saturateHover)
        return;
    saturateHover = hover;
    setMouseCursor (hover ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
    repaint();
}

void ActivityStrip::mouseExit (const juce::MouseEvent&)
{
    if (! saturateHover)
        return;
    saturateHover = false;
    repaint();
}

void ActivityStrip::mouseUp (const juce::MouseEvent& e)
{
    if (inSaturateCell (e.position, static_cast<float> (getWidth()), static_cast<float> (getHeight())) && onSaturateClick)
        onSaturateClick();
}

} // namespace kt07ui

#include "BounceSelector.h"

#include "DrawingKit.h"
#include "Fonts.h"
#include "Palette.h"

#include <cmath>

namespace kt07ui
{

const char* const BounceSelector::captions[2] = { "STREAMING", "MASTERING" };

BounceSelector::BounceSelector (juce::RangedAudioParameter& parameter)
    : attachment (
        parameter,
        [this] (float v)
        { follow (v); },
        nullptr)
{
    attachment.sendInitialUpdate();
}

void BounceSelector::follow (float value)
{
    selected = value > 0.5f ? 1 : 0; // the nearest of the two choices; NaN is the first
    repaint();
    if (onChange)
        onChange();
}

BounceSelector::KeyLayout BounceSelector::keyLayout (int i, float w, float h, bool isSelected) noexcept
{
    KeyLayout key;
    key.gap = h >= 23.0f ? 5.0f : 3.0f;
    key.ledZone = h >= 17.0f ? 10.0f : 0.0f;
    const float keyWidth = (w - key.gap) / 2.0f;
    const float x = static_cast<float> (i) * (keyWidth + key.gap);
    const float kw = juce::jmax (keyWidth - 1.0f, 0.0f);
    const float kh = juce::jmax (juce::jmax (h - 1.0f, 0.0f) - 1.5f, 0.0f);
    key.face = { x + 0.5f, 0.5f + (isSelected ? 1.0f : 0.0f), kw, kh };
    return key;
}

juce::Font BounceSelector::captionFont (const juce::String& caption, const KeyLayout& key)
{
    return ck::shrinkToFit (caption, caps (10.0f), key.face.getWidth() - 10.0f - key.ledZone);
}

void BounceSelector::paint (juce::Graphics& g)
{
    g.reduceClipRegion (getLocalBounds());
    const float W = static_cast<float> (getWidth());
    const float H = static_cast<float> (getHeight());

    for (int i = 0; i < 2; ++i)
    {
        const bool isSelected = i == selected;
        const bool isHovered = i == hovered;
        const auto key = keyLayout (i, W, H, isSelected);
        const auto f = key.face;
        const float kw = f.getWidth(), kh = f.getHeight();

        g.setColour (ck::col::lip);
        g.fillRoundedRectangle (f.translated (0.0f, isSelected ? 0.5f : 1.5f), 3.0f);

        if (isSelected)
            g.setGradientFill (juce::ColourGradient::vertical (ck::col::keyBot.darker (0.3f), f.getY(), ck::col::keyBot.darker (0.05f), f.getBottom()));
        else
            g.setGradientFill (juce::ColourGradient::vertical (isHovered ? ck::col::keyTop.brighter (0.07f) : ck::col::keyTop, f.getY(), ck::col::keyBot, f.getBottom()));
        g.fillRoundedRectangle (f, 3.0f);

        g.setColour (ck::col::keyEdge.withAlpha (static_cast<juce::uint8> (isSelected ? 0x80 : 0xcc)));
        g.drawRoundedRectangle (f.getX() + 0.5f, f.getY() + 0.5f, juce::jmax (0.0f, kw - 1.0f), juce::jmax (0.0f, kh - 1.0f), 3.0f, 1.0f);

        if (isSelected)
        {
            // The shadow of the pressed-in rim.
            g.setColour (juce::Colours::black.withAlpha (static_cast<juce::uint8> (0x59)));
            g.fillRect (juce::Rectangle<float> (f.getX() + 3.0f, f.getY() + 0.5f, juce::jmax (kw - 6.0f, 0.0f), 1.5f));
        }
        else
        {
            g.setColour (juce::Colours::white.withAlpha (static_cast<juce::uint8> (0x1a)));
            g.drawLine (f.getX() + 3.0f, f.getY() + 1.5f, f.getX() + kw - 3.0f, f.getY() + 1.5f, 1.0f);
        }

        const auto font = captionFont (captions[i], key);
        const float s = font.getStringWidthFloat (captions[i]);
        const float z = key.ledZone;
        const float left = f.getX() + kw / 2.0f - (s + z) / 2.0f;

        if (z > 0.0f)
            ck::led (g, { left + 2.5f, f.getY() + kh / 2.0f }, 4.5f, isSelected, ck::col::led);

        g.setFont (font);
        g.setColour (isSelected || isHovered ? ck::col::ink : ck::col::legend);
        g.drawText (captions[i], juce::Rectangle<float> (left + z, f.getY(), s + 2.0f, kh), juce::Justification::centredLeft, false);
    }
}

void BounceSelector::mouseMove (const juce::MouseEvent& e)
{
    const int key = keyAt (e.getPosition().x, getWidth());
    if (key == hovered)
        return;
    hovered = key;
    repaint();
}

void BounceSelector::mouseExit (const juce::MouseEvent&)
{
    hovered = -1;
    repaint();
}

void BounceSelector::mouseDown (const juce::MouseEvent& e)
{
    const int key = keyAt (e.getPosition().x, getWidth());
    if (key != selected)
        attachment.setValueAsCompleteGesture (static_cast<float> (key));
}

} // namespace kt07ui

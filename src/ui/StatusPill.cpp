#include "StatusPill.h"

#include "DrawingKit.h"
#include "Palette.h"

#include <cmath>

namespace kt07ui
{

float StatusPill::pulse (bool isPulsing, float atPhase) noexcept
{
    if (! isPulsing || ! std::isfinite (atPhase))
        return 1.0f;
    return 0.45f + 0.55f * (0.5f + 0.5f * std::sin (atPhase));
}

bool StatusPill::ledOn (juce::Colour colour) noexcept
{
    return colour != colours::mute && colour.getAlpha() != 0;
}

juce::Colour StatusPill::shownColour (juce::Colour colour, bool isPulsing, float atPhase) noexcept
{
    const float k = pulse (isPulsing, atPhase);
    const int alpha = juce::jmin (255, juce::roundToInt (static_cast<float> (colour.getAlpha()) * k));
    return colour.withAlpha (static_cast<juce::uint8> (alpha));
}

void StatusPill::paint (juce::Graphics& g)
{
    g.reduceClipRegion (getLocalBounds());
    const bool on = ledOn (ledColour);
    ck::Key::paintKey (g, getLocalBounds().toFloat(), text, isMouseOver (true), false, true, on, 10.0f, on ? shownColour (ledColour, pulsing, phase) : ledColour);
}

void StatusPill::mouseEnter (const juce::MouseEvent&) { repaint(); }
void StatusPill::mouseExit (const juce::MouseEvent&) { repaint(); }

void StatusPill::mouseUp (const juce::MouseEvent& e)
{
    const auto p = e.getPosition();
    if (onClick && p.x >= 0 && p.y >= 0 && p.x < getWidth() && p.y < getHeight())
        onClick();
}

} // namespace kt07ui

#include "DrawingKit.h"

#include "Fonts.h"
#include "Palette.h"

#include <cmath>

namespace ck
{

namespace
{
    /** A rectangle reduced by `inset` on every side, never below zero size. */
    juce::Rectangle<float> inset (float x, float y, float w, float h) noexcept
    {
        return { x, y, juce::jmax (0.0f, w), juce::jmax (0.0f, h) };
    }

    bool drawable (juce::Rectangle<float> r) noexcept
    {
        return std::isfinite (r.getX()) && std::isfinite (r.getY()) && std::isfinite (r.getWidth()) && std::isfinite (r.getHeight())
               && r.getWidth() >= 0.0f && r.getHeight() >= 0.0f;
    }

    float finiteOr (float v, float fallback) noexcept { return std::isfinite (v) ? v : fallback; }
} // namespace

juce::Image makeGrain()
{
    juce::Image image (juce::Image::ARGB, 128, 128, true, juce::SoftwareImageType());
    juce::Random random (grainSeed);
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x)
        {
            const float v = random.nextFloat();
            // Darker specks up to alpha 0.06, lighter ones up to 0.025.
            image.setPixelAt (x, y, v < 0.5f ? juce::Colours::black.withAlpha (0.12f * v) : juce::Colours::white.withAlpha (0.05f * (v - 0.5f)));
        }
    return image;
}

const juce::Image& grain()
{
    static const juce::Image image = makeGrain();
    return image;
}

void cabinet (juce::Graphics& g, juce::Rectangle<float> area, float radius)
{
    if (! drawable (area))
        return;
    radius = juce::jmax (0.0f, finiteOr (radius, 0.0f));

    g.setColour (col::faceTop);
    g.fillRoundedRectangle (area, radius);

    g.saveState();
    g.setFillType (juce::FillType (grain(), juce::AffineTransform()));
    g.fillRoundedRectangle (area, radius);
    g.restoreState();

    g.setColour (col::edge);
    g.drawRoundedRectangle (inset (area.getX() + 0.5f, area.getY() + 0.5f, area.getWidth() - 1.0f, area.getHeight() - 1.0f), radius, 1.0f);
}

void window (juce::Graphics& g, juce::Rectangle<float> area)
{
    if (! drawable (area))
        return;
    const float x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();

    g.setGradientFill (juce::ColourGradient::vertical (col::glass, y, col::glass2, y + h));
    g.fillRoundedRectangle (area, 4.0f);

    juce::Graphics::ScopedSaveState saved (g);
    juce::Path clip;
    clip.addRoundedRectangle (area, 4.0f);
    g.reduceClipRegion (clip);

    // An inner shadow that gathers at the top edge: each ring is shifted down
    // more than it is inset.
    const juce::uint8 alphas[] = { 0x38, 0x2b, 0x1f, 0x12 };
    for (int i = 0; i < 4; ++i)
    {
        const float k = static_cast<float> (i);
        g.setColour (juce::Colours::black.withAlpha (alphas[i]));
        g.drawRoundedRectangle (inset (x + 0.5f + k, y + 2.0f + 2.0f * k, w - 1.0f - 2.0f * k, h - 1.0f - 2.0f * k), 4.0f, 1.5f);
    }

    g.setColour (juce::Colours::white.withAlpha (static_cast<juce::uint8> (0x12)));
    g.drawLine (x + 4.0f, y + h - 0.5f, x + w - 4.0f, y + h - 0.5f, 1.0f);
}

void led (juce::Graphics& g, juce::Point<float> centre, float core, bool on, juce::Colour colour)
{
    if (! (std::isfinite (centre.x) && std::isfinite (centre.y) && std::isfinite (core)) || core <= 0.0f)
        return;

    auto disc = [&] (float d)
    { g.fillEllipse (centre.x - d * 0.5f, centre.y - d * 0.5f, d, d); };

    if (! on)
    {
        g.setColour (col::ledOff);
        disc (core);
        return;
    }

    g.setColour (colour.withAlpha (static_cast<juce::uint8> (0x1a)));
    disc (core + 8.0f);
    g.setColour (colour.withAlpha (static_cast<juce::uint8> (0x38)));
    disc (core + 4.0f);
    g.setColour (colour);
    disc (core);

    const float h = 0.3f * core;
    g.setColour (juce::Colours::white.withAlpha (static_cast<juce::uint8> (0xb2)));
    g.fillEllipse (centre.x - h, centre.y - h, h, h);
}

juce::Font shrinkToFit (const juce::String& text, juce::Font font, float width)
{
    // Bounded, so that an absurd starting size cannot keep it turning.
    for (int step = 0; step < 1000 && font.getStringWidthFloat (text) > width && font.getHeight() > 8.0f; ++step)
        font = font.withHeight (font.getHeight() - 0.5f);
    return font;
}

juce::Rectangle<float> Key::face (juce::Rectangle<float> area, bool pressed) noexcept
{
    const float kw = juce::jmax (area.getWidth() - 1.0f, 0.0f);
    const float kh = juce::jmax (juce::jmax (area.getHeight() - 1.0f, 0.0f) - 1.5f, 0.0f);
    return { area.getX() + 0.5f, area.getY() + 0.5f + (pressed ? 1.0f : 0.0f), kw, kh };
}

void Key::paintKey (juce::Graphics& g,
                    juce::Rectangle<float> area,
                    const juce::String& caption,
                    bool hover,
                    bool pressed,
                    bool hasLed,
                    bool ledOn,
                    float captionSize,
                    juce::Colour ledColour)
{
    if (! drawable (area))
        return;

    const auto f = face (area, pressed);
    const float fx = f.getX(), fy = f.getY(), kw = f.getWidth(), kh = f.getHeight();

    // The lip under the key is thinner when it is pressed in.
    g.setColour (col::lip);
    g.fillRoundedRectangle (f.translated (0.0f, pressed ? 0.5f : 1.5f), 3.0f);

    const auto top = hover ? col::keyTop.brighter (0.07f) : col::keyTop;
    g.setGradientFill (juce::ColourGradient::vertical (top, fy, col::keyBot, fy + kh));
    g.fillRoundedRectangle (f, 3.0f);

    g.setColour (col::keyEdge.withAlpha (static_cast<juce::uint8> (0xcc)));
    g.drawRoundedRectangle (inset (fx + 0.5f, fy + 0.5f, kw - 1.0f, kh - 1.0f), 3.0f, 1.0f);

    g.setColour (juce::Colours::white.withAlpha (static_cast<juce::uint8> (0x1a)));
    g.drawLine (fx + 3.0f, fy + 1.5f, fx + kw - 3.0f, fy + 1.5f, 1.0f);

    auto captionArea = juce::Rectangle<float> (fx + 10.0f, fy, juce::jmax (kw - 20.0f, 0.0f), kh);

    if (hasLed)
    {
        led (g, { fx + 13.0f, fy + kh * 0.5f }, 5.5f, ledOn, ledColour);
        const float shift = juce::jmin (10.0f, captionArea.getWidth());
        captionArea = captionArea.withTrimmedLeft (shift);
    }

    if (caption.isEmpty())
        return;

    const float size = juce::jlimit (1.0f, 200.0f, finiteOr (captionSize, 10.0f));
    g.setFont (shrinkToFit (caption, kt07ui::caps (size), captionArea.getWidth()));
    g.setColour (hover ? col::ink : juce::Colour (0xffdfe4ea));
    g.drawText (caption, captionArea, juce::Justification::centred, false);
}

void bracket (juce::Graphics& g, juce::Rectangle<float> area, const juce::String& caption)
{
    if (! drawable (area))
        return;
    const float x = area.getX(), y = area.getY(), w = area.getWidth();

    const auto font = kt07ui::legend (9.0f);
    const float gap = font.getStringWidthFloat (caption) + 16.0f;
    const float c = x + w * 0.5f;
    const float ruleY = y + 5.0f;

    g.setColour (col::rule);
    g.drawLine (x + 0.5f, ruleY, c - gap * 0.5f, ruleY, 1.0f);
    g.drawLine (c + gap * 0.5f, ruleY, x + w - 0.5f, ruleY, 1.0f);
    g.drawLine (x + 0.5f, ruleY, x + 0.5f, y + 11.0f, 1.0f);
    g.drawLine (x + w - 0.5f, ruleY, x + w - 0.5f, y + 11.0f, 1.0f);

    g.setFont (font);
    g.setColour (col::legend);
    g.drawText (caption, juce::Rectangle<float> (c - gap * 0.5f, y, gap, 10.0f), juce::Justification::centred, false);
}

Logo::Logo()
    : drawable (juce::Drawable::createFromImageData (logoDocument, logoDocumentSize))
{
}

void drawLogo (juce::Graphics& g, const juce::Drawable& logo, juce::Rectangle<float> square)
{
    const auto bounds = logo.getDrawableBounds();
    if (bounds.getWidth() <= 0.0f || bounds.getHeight() <= 0.0f)
    {
        logo.draw (g, 1.0f);
        return;
    }
    logo.drawWithin (g, square, juce::RectanglePlacement::centred, 1.0f);
}

} // namespace ck

/*
 * Paints the framework's widgets in a dark scheme, and the rotary dial in full. The free functions
 * hold the geometry and text rules apart from the painting. For a rotary slider, dialGeometry()
 * turns the given area into sizes, dialAngle() turns the position into a rotation, and
 * drawRotarySlider() stacks marks, shadow, cap, bar and stripe from back to front. Two slider
 * properties, "dia" and "valueSize", steer the dial and its value box; missing ones fall back to 0
 * and 14.
 */
#include "Look.h"

#include "DrawingKit.h"
#include "Fonts.h"
#include "Palette.h"

#include <cmath>

namespace kt07ui
{

// The sizes hang on the diameter. An area of 100 x 120 with dia 0 gives diameter 94, radius 47,
// body 1.06 * 39 = 41.3, cap 33.1 and bar width 16.5. Above a diameter of 130 the bar takes the
// slimmer 0.27 share. A radius of 8 or less leaves body, cap and bar at 0.
DialGeometry dialGeometry (float x, float y, float width, float height, int dia) noexcept
{
    DialGeometry d;
    if (dia > 0)
    {
        d.diameter = static_cast<float> (dia);
        d.centre = { x + width * 0.5f, y + 3.0f + d.diameter * 0.5f };
    }
    else
    {
        d.diameter = juce::jmax (0.0f, juce::jmin (width, height) - 6.0f);
        d.centre = { x + width * 0.5f, y + height * 0.5f };
    }
    d.radius = d.diameter * 0.5f;
    d.body = juce::jmax (0.0f, 1.06f * (d.radius - 8.0f));
    d.cap = 0.8f * d.body;
    d.barWidth = (d.diameter > 130.0f ? 0.27f : 0.4f) * d.body;
    return d;
}

float dialAngle (float sliderPos, float startAngle, float endAngle) noexcept
{
    // NaN is tested first because jlimit's comparisons are false for it and would hand it back
    // unchanged. With Knob's travel, 0.5 gives 1.25 pi + 0.5 * 1.5 pi = 2 pi, straight up.
    const float p = std::isnan (sliderPos) ? 0.0f : juce::jlimit (0.0f, 1.0f, sliderPos);
    return startAngle + p * (endAngle - startAngle);
}

float scaleMarkAngle (int i, float startAngle, float endAngle) noexcept
{
    return startAngle + static_cast<float> (i) * (endAngle - startAngle) / 10.0f;
}

juce::Point<float> unitOf (float angle) noexcept
{
    // Screen y grows downwards, so the cosine is negated: angle 0 gives (0, -1) and a quarter turn
    // gives (1, 0).
    return { std::sin (angle), -std::cos (angle) };
}

juce::Rectangle<int> tooltipBounds (int tw, int th, juce::Point<int> mouse, juce::Rectangle<int> parent) noexcept
{
    // The 20 and 14 are margins of 10 and 7 on each side, which drawTooltip() takes off again;
    // change both together.
    const int fullW = tw + 20;
    const int fullH = th + 14;
    const int w = juce::jmin (fullW, parent.getWidth());
    const int h = juce::jmin (fullH, parent.getHeight());

    // The offsets include the margins: a box above ends 8 pixels over the pointer, one to the left
    // ends 12 short of it. In a 400 x 300 parent at the origin, a 100 x 16 text with the mouse at
    // (300, 200) gets x 168, y 162, width 120 and height 30.
    int y = mouse.y > parent.getCentreY() ? mouse.y - th - 22 : mouse.y + 18;
    int x = mouse.x > parent.getCentreX() ? mouse.x - tw - 32 : mouse.x + 12;

    // The inner jmax keeps the upper limit from dropping below the lower one, so a box too big for
    // the parent starts at the parent's edge.
    x = juce::jlimit (parent.getX(), parent.getX() + juce::jmax (0, parent.getWidth() - fullW), x);
    y = juce::jlimit (parent.getY(), parent.getY() + juce::jmax (0, parent.getHeight() - fullH), y);
    return { x, y, w, h };
}

// Shared by getTooltipBounds() and drawTooltip(), so the text breaks into the same lines when it
// is measured and when it is drawn.
juce::TextLayout tooltipLayout (const juce::String& text)
{
    juce::AttributedString s;
    s.append (text, sans (13.0f, 0, 0.0f), colours::text);
    juce::TextLayout layout;
    layout.createLayoutWithBalancedLineLengths (s, 280.0f);
    return layout;
}

juce::String withMinusSign (const juce::String& text)
{
    return text.replace ("-", juce::String (juce::CharPointer_UTF8 ("\xe2\x88\x92")));
}

Look::Look()
{
    using namespace colours;
    const std::pair<int, juce::Colour> ids[] = {
        { juce::ResizableWindow::backgroundColourId, bg },
        { juce::PopupMenu::backgroundColourId, panel },
        { juce::PopupMenu::textColourId, text },
        { juce::PopupMenu::highlightedBackgroundColourId, ember },
        { juce::PopupMenu::highlightedTextColourId, text },
        { juce::Label::textColourId, text },
        { juce::TextEditor::backgroundColourId, well },
        { juce::TextEditor::textColourId, text },
        { juce::TextEditor::highlightColourId, ember },
        { juce::TextEditor::highlightedTextColourId, text },
        { juce::TextEditor::outlineColourId, line },
        { juce::TextEditor::focusedOutlineColourId, orange },
        { juce::CaretComponent::caretColourId, orange },
        { juce::AlertWindow::backgroundColourId, panel },
        { juce::AlertWindow::textColourId, text },
        { juce::AlertWindow::outlineColourId, line },
        { juce::TextButton::buttonColourId, cell },
        { juce::TextButton::textColourOffId, text },
        { juce::TooltipWindow::backgroundColourId, panel },
        { juce::TooltipWindow::textColourId, text },
        { juce::BubbleComponent::backgroundColourId, panel },
        { juce::BubbleComponent::outlineColourId, line },
        { juce::Slider::textBoxTextColourId, text },
        { juce::Slider::textBoxBackgroundColourId, juce::Colours::transparentBlack },
        { juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack },
        { juce::Slider::textBoxHighlightColourId, ember },
    };
    for (const auto& [id, colour] : ids)
        setColour (id, colour);
}

void Look::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&, bool isMouseOverButton, bool isButtonDown)
{
    ck::Key::paintKey (g, button.getLocalBounds().toFloat(), {}, isMouseOverButton, isButtonDown, false, false, 9.5f, ck::col::led);
}

// The button height is ignored, so the text keeps one size on tall and low buttons.
juce::Font Look::getTextButtonFont (juce::TextButton&, int) { return sans (14.16f, 2, 0.05f); }
juce::Font Look::getAlertWindowTitleFont() { return sans (17.0f, 2, 0.0f); }
juce::Font Look::getAlertWindowMessageFont() { return sans (14.0f, 0, 0.0f); }
juce::Font Look::getAlertWindowFont() { return sans (13.0f, 1, 0.0f); }

// The tip position is unused: the bubble is a plain rounded box with no arrow.
void Look::drawBubble (juce::Graphics& g, juce::BubbleComponent&, const juce::Point<float>&, const juce::Rectangle<float>& body)
{
    juce::Path shape;
    shape.addRoundedRectangle (body, 5.0f);
    juce::DropShadow (juce::Colours::black.withAlpha (static_cast<juce::uint8> (0x80)), 8, { 0, 2 }).drawForPath (g, shape);
    g.setColour (ck::col::glass2);
    g.fillPath (shape);
    g.setColour (ck::col::edge);
    g.strokePath (shape, juce::PathStrokeType (1.0f));
}

void Look::drawLabel (juce::Graphics& g, juce::Label& label)
{
    auto* slider = dynamic_cast<juce::Slider*> (label.getParentComponent());
    if (slider == nullptr)
    {
        LookAndFeel_V4::drawLabel (g, label);
        return;
    }
    // The open text editor shows the value now; drawing it here as well would put a second copy
    // behind it.
    if (label.isBeingEdited())
        return;

    // The label is asked separately because the slider's own test does not count the mouse over a
    // child component.
    const bool lit = slider->isMouseOverOrDragging() || label.isMouseOver();
    g.setFont (label.getFont());
    g.setColour (lit ? colours::text : colours::dim);
    g.drawText (withMinusSign (label.getText()), label.getLocalBounds(), juce::Justification::centred, false);
}

void Look::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float startAngle, float endAngle, juce::Slider& slider)
{
    const auto dial = dialGeometry (static_cast<float> (x),
                                    static_cast<float> (y),
                                    static_cast<float> (width),
                                    static_cast<float> (height),
                                    static_cast<int> (slider.getProperties().getWithDefault ("dia", 0)));
    // Stops before any path is built: non-finite angles would spread into the transforms, and a
    // zero radius leaves nothing to draw.
    if (! (std::isfinite (startAngle) && std::isfinite (endAngle)) || dial.radius <= 0.0f)
        return;

    const auto c = dial.centre;
    const float r = dial.radius;
    const float a = dialAngle (sliderPos, startAngle, endAngle);
    const bool enabled = slider.isEnabled();
    const bool hover = enabled && slider.isMouseOverOrDragging();
    const float e = enabled ? 1.0f : 0.4f;

    // The printed scale: eleven marks, the two ends longer and brighter.
    for (int i = 0; i <= 10; ++i)
    {
        const bool end = i == 0 || i == 10;
        const auto u = unitOf (scaleMarkAngle (i, startAngle, endAngle));
        g.setColour (ck::col::label.withAlpha (alphaScaled (end ? 242.0f : 191.0f, e)));
        g.drawLine ({ c + u * (r - 0.5f), c + u * (r - (end ? 6.5f : 5.0f)) }, 1.6f);
    }

    const float R = dial.body;
    const float capR = dial.cap;
    const float w = dial.barWidth;
    // The bar, its edges and the stripe are laid out pointing straight up around the origin; this
    // turns them clockwise by the angle, then moves them to the centre. The reverse order would
    // swing them around the drawing's origin.
    const auto place = juce::AffineTransform::rotation (a).translated (c);

    juce::Path bar;
    // Runs from the tip at R above the centre to 0.72 R below it. The tail stays inside the cap of
    // radius 0.8 R: with R = 50 it ends at 36, the cap at 40.
    bar.addRoundedRectangle (-w * 0.5f, -R, w, 1.72f * R, 2.0f);
    bar.applyTransform (place);

    juce::Path silhouette;
    silhouette.addEllipse (c.x - capR, c.y - capR, 2.0f * capR, 2.0f * capR);
    // One combined path, so the translucent shadow is laid once where bar and cap overlap instead
    // of darkening there twice.
    silhouette.addPath (bar);

    g.setColour (juce::Colours::black.withAlpha (static_cast<juce::uint8> (0x73)));
    g.fillPath (silhouette, juce::AffineTransform::translation (1.5f, 3.0f));
    g.setColour (juce::Colours::black.withAlpha (static_cast<juce::uint8> (0x2e)));
    g.fillPath (silhouette, juce::AffineTransform::translation (2.5f, 5.5f));

    // The cap, lit from the upper left.
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff2a2b2e), c + juce::Point<float> (-0.7f, -0.8f) * capR, juce::Colour (0xff0c0d0e), c + juce::Point<float> (0.6f, 0.8f) * capR, false));
    g.fillEllipse (c.x - capR, c.y - capR, 2.0f * capR, 2.0f * capR);
    // The rim is inset by 0.6, so a smaller cap would give it a negative radius; the 0.4 test
    // below does the same for the outline.
    if (capR > 0.6f)
    {
        juce::Path rim;
        rim.addCentredArc (c.x, c.y, capR - 0.6f, capR - 0.6f, 0.0f, -2.6f, 0.4f, true);
        g.setColour (juce::Colours::white.withAlpha (static_cast<juce::uint8> (0x1a)));
        g.strokePath (rim, juce::PathStrokeType (1.0f));
    }
    if (capR > 0.4f)
    {
        g.setColour (juce::Colours::black);
        g.drawEllipse (c.x - capR + 0.4f, c.y - capR + 0.4f, 2.0f * capR - 0.8f, 2.0f * capR - 0.8f, 0.8f);
    }

    // The pointer bar.
    g.setColour (juce::Colours::black.withAlpha (static_cast<juce::uint8> (0x80)));
    g.fillPath (bar, juce::AffineTransform::translation (1.2f, 2.2f));
    // The gradient's ends are set from the centre in screen directions and not turned with the
    // bar, so the light stays at the upper left at any setting.
    g.setGradientFill (juce::ColourGradient (juce::Colour (hover ? 0xff3a3c40 : 0xff303236), c + juce::Point<float> (-0.6f, -0.7f) * R, juce::Colour (hover ? 0xff1a1b1e : 0xff141517), c + juce::Point<float> (0.6f, 0.7f) * R, false));
    g.fillPath (bar);

    // Its long edges: the side facing the upper left catches the light.
    const float lit = 0.5f + 0.5f * std::cos (a + 0.8f);
    const juce::PathStrokeType thin (1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);
    for (const float side : { -1.0f, 1.0f })
    {
        juce::Path edge;
        edge.startNewSubPath (side * w * 0.5f, 2.0f - R);
        edge.lineTo (side * w * 0.5f, 0.72f * R - 2.0f);
        g.setColour (juce::Colours::white.withAlpha (alphaOf (0.05f + 0.1f * (side < 0.0f ? lit : 1.0f - lit))));
        // The edge is still unturned and needs the transform here; the bar already had it applied
        // and is stroked without it below.
        g.strokePath (edge, thin, place);
    }

    g.setColour (juce::Colours::black.withAlpha (static_cast<juce::uint8> (0xcc)));
    g.strokePath (bar, juce::PathStrokeType (0.8f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));

    // The cream pointer stripe near the bar's tip.
    juce::Path stripe;
    stripe.addRectangle (-0.17f * w, -0.95f * R, 0.34f * w, 0.3f * R);
    g.setColour (juce::Colour (0xfff2f2ee).withAlpha (alphaScaled (255.0f, e)));
    g.fillPath (stripe, place);
}

juce::Label* Look::createSliderTextBox (juce::Slider& slider)
{
    auto* label = LookAndFeel_V4::createSliderTextBox (slider);
    // Read when the slider builds its text box, so a new "valueSize" shows only once the box is
    // built again.
    const auto valueSize = static_cast<float> (static_cast<double> (slider.getProperties().getWithDefault ("valueSize", 14.0)));
    label->setFont (mono (std::isfinite (valueSize) ? juce::jlimit (1.0f, 200.0f, valueSize) : 14.0f, true));
    label->setJustificationType (juce::Justification::centred);
    label->setColour (juce::Label::textColourId, colours::dim);
    label->setColour (juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    label->setColour (juce::Label::outlineColourId, juce::Colours::transparentBlack);
    label->setColour (juce::Label::textWhenEditingColourId, colours::text);
    label->setColour (juce::Label::backgroundWhenEditingColourId, colours::well);
    label->setColour (juce::Label::outlineWhenEditingColourId, colours::orange);
    // The label hands its explicitly set colours on to the editor it opens, so these TextEditor
    // ids shape the box while a value is typed.
    label->setColour (juce::TextEditor::textColourId, colours::text);
    label->setColour (juce::TextEditor::backgroundColourId, colours::well);
    label->setColour (juce::TextEditor::outlineColourId, colours::orange);
    label->setColour (juce::TextEditor::focusedOutlineColourId, colours::orange);
    return label;
}

juce::Font Look::getSliderPopupFont (juce::Slider&) { return mono (13.0f, true); }

int Look::getSliderPopupPlacement (juce::Slider&) { return juce::BubbleComponent::above; }

juce::Rectangle<int> Look::getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos, juce::Rectangle<int> parentArea)
{
    const auto layout = tooltipLayout (tipText);
    return tooltipBounds (static_cast<int> (layout.getWidth()), static_cast<int> (layout.getHeight()), screenPos, parentArea);
}

void Look::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    const float w = static_cast<float> (width), h = static_cast<float> (height);
    g.setColour (ck::col::glass2);
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 5.0f);
    g.setColour (ck::col::edge);
    g.drawRoundedRectangle (0.5f, 0.5f, juce::jmax (0.0f, w - 1.0f), juce::jmax (0.0f, h - 1.0f), 5.0f, 1.0f);
    tooltipLayout (text).draw (g, { 10.0f, 7.0f, juce::jmax (0.0f, w - 20.0f), juce::jmax (0.0f, h - 14.0f) });
}

void Look::drawCornerResizer (juce::Graphics& g, int w, int h, bool isMouseOver, bool isMouseDragging)
{
    g.setColour (colours::mute.withAlpha (static_cast<juce::uint8> (isMouseOver || isMouseDragging ? 0xcc : 0x59)));
    // The dots are measured from the lower right corner, 5 pixels apart: a 20 x 20 resizer has
    // them at (13, 13), (8, 13) and (13, 8).
    const float fw = static_cast<float> (w), fh = static_cast<float> (h);
    g.fillEllipse (fw - 7.0f, fh - 7.0f, 2.0f, 2.0f);
    g.fillEllipse (fw - 12.0f, fh - 7.0f, 2.0f, 2.0f);
    g.fillEllipse (fw - 7.0f, fh - 12.0f, 2.0f, 2.0f);
}

} // namespace kt07ui

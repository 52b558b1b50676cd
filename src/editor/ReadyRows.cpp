#include "ReadyRows.h"

#include "ReadyPanelRules.h"
#include "ui/DrawingKit.h"
#include "ui/Fonts.h"
#include "ui/Palette.h"

#include <algorithm>

namespace
{
/** A row's state light: a glowing LED for a verdict, a dark one while listening. */
void paintStateLight (juce::Graphics& g, juce::Point<float> c, int32_t state)
{
    const auto disc = [&g, c] (float d)
    { g.fillEllipse (c.x - d / 2.0f, c.y - d / 2.0f, d, d); };

    if (state == kt07ui::Row::listening)
    {
        g.setColour (ck::col::ledOff);
        disc (6.0f);
        return;
    }

    const auto colour = kt07ui::readyPanel::stateColour (state);
    g.setColour (colour.withAlpha (static_cast<juce::uint8> (0x1a)));
    disc (14.0f);
    g.setColour (colour.withAlpha (static_cast<juce::uint8> (0x38)));
    disc (10.0f);
    g.setColour (colour);
    disc (6.0f);
    g.setColour (juce::Colours::white.withAlpha (static_cast<juce::uint8> (0xb2)));
    g.fillEllipse (c.x - 1.8f, c.y - 1.8f, 1.8f, 1.8f);
}
} // namespace

namespace kt07ui
{

juce::Colour readyRowSeparator()
{
    return colours::grid.brighter (0.15f);
}

float paintReadyRows (juce::Graphics& g,
                      const std::vector<Row>& rows,
                      float width,
                      bool keys,
                      int32_t hearMode,
                      int32_t hover,
                      std::vector<juce::Rectangle<float>>& hearBoxes)
{
    namespace rp = readyPanel;

    hearBoxes.assign (rows.size(), {});
    const float w = width;

    const auto titleFont = sans (15.5f, 2, 0.03f);
    const auto smallCaps = sans (11.21f, 2, 0.05f);
    const auto messageFont = sans (13.5f, 0, 0.0f);
    const float hearWidth = rp::hearKeyWidth (smallCaps.getStringWidthFloat ("HEARING"));
    const auto separator = readyRowSeparator();

    float y = rp::rowTop (0);
    for (size_t i = 0; i < rows.size(); ++i)
    {
        const auto& row = rows[i];

        g.setColour (separator);
        g.fillRect (22.0f, y, w - 42.0f, 1.0f);

        paintStateLight (g, { 26.0f, y + 15.0f }, row.state);

        const auto title = juce::String::fromUTF8 (row.title.c_str()).toUpperCase();
        g.setColour (colours::text);
        g.setFont (titleFont);
        g.drawText (title, juce::Rectangle<float> (40.0f, y + 5.0f, 150.0f, 20.0f), juce::Justification::centredLeft, false);

        g.setColour (rp::stateColour (row.state));
        g.setFont (smallCaps);
        g.drawText (rp::stateWord (row.state),
                    juce::Rectangle<float> (rp::stateWordX (titleFont.getStringWidthFloat (title)), y + 6.0f, 100.0f, 20.0f),
                    juce::Justification::centredLeft,
                    false);

        if (keys && row.hear != Row::hearNone)
        {
            const auto box = rp::hearBox (w, y, hearWidth);
            hearBoxes[i] = box;
            const bool hearing = hearMode == row.hear;
            ck::Key::paintKey (g,
                               box,
                               hearing ? "HEARING" : "HEAR",
                               hover == rp::hit::firstHear + static_cast<int32_t> (i),
                               false,
                               true,
                               hearing,
                               8.5f,
                               ck::col::led);
        }

        juce::AttributedString message;
        message.append (juce::String::fromUTF8 (row.message.c_str()), messageFont, colours::dim);
        message.setWordWrap (juce::AttributedString::byWord);
        juce::TextLayout layout;
        layout.createLayout (message, w - 64.0f);
        layout.draw (g, { 40.0f, y + 24.0f, w - 64.0f, std::max (30.0f, layout.getHeight()) });

        y += 54.0f;
    }

    return y;
}

} // namespace kt07ui

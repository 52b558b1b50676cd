#include "ReadyPanel.h"

#include "PluginEditor.h"
#include "ReadyPanelRules.h"
#include "processor/PluginProcessor.h"
#include "ui/DrawingKit.h"
#include "ui/Palette.h"

#include <cmath>

namespace
{
const char* const selectorTip = "What you're bouncing for. Streaming: a safety ceiling at -1 dBFS and streaming-ready checks. Mastering: headroom left for the mastering engineer, no clipping.";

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

ReadyPanel::ReadyPanel (KT07AudioProcessorEditor& e)
    : selector (*e.processor.getState().getParameter ("bounceFor"))
    , editor (e)
{
    selector.setTooltip (selectorTip);
    selector.setTitle ("Bouncing for");
    selector.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    addAndMakeVisible (selector);
    selector.onChange = [this]
    {
        editor.updateReady();
        repaint();
    };
}

ReadyPanel::~ReadyPanel() = default;

void ReadyPanel::resized()
{
    selector.setBounds (readyPanel::selectorBounds (getWidth()));
}

int32_t ReadyPanel::hitAt (juce::Point<float> p) const noexcept
{
    return readyPanel::hitTest (p, closeBox, startAgainBox, hearBoxes);
}

void ReadyPanel::mouseMove (const juce::MouseEvent& e)
{
    const auto id = hitAt (e.position);
    if (id != hover)
    {
        hover = id;
        repaint();
    }
    setMouseCursor (id >= 0 ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
}

void ReadyPanel::mouseExit (const juce::MouseEvent&)
{
    hover = readyPanel::hit::nothing;
    repaint();
}

void ReadyPanel::mouseUp (const juce::MouseEvent& e)
{
    auto& p = editor.processor;
    const auto action = readyPanel::mouseUpAction (hitAt (e.position), rows, p.hearMode.load());

    if (action.close)
    {
        editor.readyOpen = false;
        p.hearMode.store (0);
        editor.updateReady();
        setVisible (false);
        return;
    }

    if (action.startAgain)
        p.resetReadyRequest.store (true);
    if (action.setHearMode)
        p.hearMode.store (action.hearMode);

    if (action.refresh)
    {
        editor.updateReady();
        repaint();
    }
}

void ReadyPanel::paint (juce::Graphics& g)
{
    namespace rp = readyPanel;

    const auto w = static_cast<float> (getWidth());
    const auto h = static_cast<float> (getHeight());

    juce::DropShadow (juce::Colours::black.withAlpha (static_cast<juce::uint8> (0x80)), 18, { -4, 0 }).drawForRectangle (g, getLocalBounds());
    g.setColour (ck::col::glass2.withAlpha (static_cast<juce::uint8> (0xfa)));
    g.fillRect (getLocalBounds());
    g.setColour (ck::col::edge);
    g.fillRect (0.0f, 0.0f, 1.0f, h);

    g.setColour (colours::text);
    g.setFont (sans (21.0f, 2, 0.04f));
    g.drawText ("READY TO SEND?", juce::Rectangle<float> (22.0f, 16.0f, 260.0f, 26.0f), juce::Justification::centredLeft, false);

    // The close box: an X.
    closeBox = rp::closeBox (w);
    {
        const float cx = w - 28.0f;
        juce::Path x;
        x.startNewSubPath (cx - 5.0f, 23.0f);
        x.lineTo (cx + 5.0f, 33.0f);
        x.startNewSubPath (cx + 5.0f, 23.0f);
        x.lineTo (cx - 5.0f, 33.0f);
        g.setColour (hover == rp::hit::close ? colours::text : colours::mute);
        g.strokePath (x, juce::PathStrokeType (1.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    g.setColour (colours::dim);
    g.setFont (sans (11.8f, 2, 0.05f));
    g.drawText ("BOUNCING FOR", juce::Rectangle<float> (22.0f, 58.0f, 100.0f, 32.0f), juce::Justification::centredLeft, false);

    hearBoxes.assign (rows.size(), {});

    const auto titleFont = sans (15.5f, 2, 0.03f);
    const auto smallCaps = sans (11.21f, 2, 0.05f);
    const auto messageFont = sans (13.5f, 0, 0.0f);
    const float hearWidth = rp::hearKeyWidth (smallCaps.getStringWidthFloat ("HEARING"));
    const int hearMode = editor.processor.hearMode.load();
    const auto separator = colours::grid.brighter (0.15f);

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

        if (row.hear != Row::hearNone)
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

    g.setColour (separator);
    g.fillRect (22.0f, y, w - 42.0f, 1.0f);

    g.setColour (colours::mute);
    g.setFont (smallCaps);
    g.drawText (statusLine, juce::Rectangle<float> (22.0f, h - 40.0f, w - 150.0f, 24.0f), juce::Justification::centredLeft, false);

    startAgainBox = rp::startAgainBox (w, h, sans (11.8f, 2, 0.05f).getStringWidthFloat ("START AGAIN"));
    ck::Key::paintKey (g, startAgainBox, "START AGAIN", hover == rp::hit::startAgain, false, false, false, 9.5f, ck::col::led);
}

} // namespace kt07ui

#include "ReadyPanel.h"

#include "PluginEditor.h"
#include "ReadyPanelRules.h"
#include "ReadyRows.h"
#include "processor/PluginProcessor.h"
#include "ui/DrawingKit.h"
#include "ui/Palette.h"

#include <cmath>

namespace
{
const char* const selectorTip = "What you're bouncing for. Streaming: a safety ceiling at -1 dBFS and streaming-ready checks. Mastering: headroom left for the mastering engineer, no clipping.";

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

    const float y = paintReadyRows (g, rows, w, true, editor.processor.hearMode.load(), hover, hearBoxes);
    const auto smallCaps = sans (11.21f, 2, 0.05f);
    const auto separator = readyRowSeparator();

    g.setColour (separator);
    g.fillRect (22.0f, y, w - 42.0f, 1.0f);

    g.setColour (colours::mute);
    g.setFont (smallCaps);
    g.drawText (statusLine, juce::Rectangle<float> (22.0f, h - 40.0f, w - 150.0f, 24.0f), juce::Justification::centredLeft, false);

    startAgainBox = rp::startAgainBox (w, h, sans (11.8f, 2, 0.05f).getStringWidthFloat ("START AGAIN"));
    ck::Key::paintKey (g, startAgainBox, "START AGAIN", hover == rp::hit::startAgain, false, false, false, 9.5f, ck::col::led);
}

} // namespace kt07ui

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kt07ui
{

/** The design surface: every position of the panel is in these coordinates. */
constexpr int designWidth = 760;
constexpr int designHeight = 460;

/** A knob's bounds by the layout rule: centre x, top, dial diameter and value
    box width; the knob is max(d + 20, box) wide and d + 40 high. */
juce::Rectangle<int> knobBounds (int centreX, int top, int dia, int boxWidth) noexcept;

/** What the printed panel needs to know of the controls around it. */
struct PanelLayout
{
    juce::Rectangle<int> finishKnob;
    int finishDia = 0;
    juce::Rectangle<int> balanceKnob;
    int balanceDia = 0;
    juce::Rectangle<int> learnPill;
    juce::Rectangle<int> readyPill;
    juce::Rectangle<int> comparePill;
    juce::String version; // the plug-in's version, printed in the footer
};

/** The design's own layout of the knobs and pills. */
PanelLayout designLayout();

/** The plug-in's version string. */
juce::String pluginVersion();

/** The footer text: maker, origin and version. */
juce::String footerText (const juce::String& version);

/** Prints everything on the panel that does not move: the cabinet, knob
    titles and legends, section brackets, logo, product name and footer. */
void paintPanel (juce::Graphics& g, const PanelLayout& layout);

} // namespace kt07ui

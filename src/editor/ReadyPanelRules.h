#pragma once

#include "ReadyVerdicts.h"

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <vector>

namespace kt07ui
{

/** The Ready panel's geometry, hit tests and mouse actions, in panel
    coordinates (the panel is 392 x 460 in the design). */
namespace readyPanel
{
    constexpr int width = 392;
    constexpr int height = 460;

    /** What the pointer is over. */
    namespace hit
    {
        constexpr int32_t nothing = -1;
        constexpr int32_t close = 0;
        constexpr int32_t startAgain = 1;
        constexpr int32_t firstHear = 10; // + the row's index
    } // namespace hit

    /** A row's state as its light and word show it: teal "OK", amber
        "CHECK", or mute "LISTENING". */
    juce::Colour stateColour (int32_t state) noexcept;
    const char* stateWord (int32_t state) noexcept;

    juce::Rectangle<int> selectorBounds (int panelWidth) noexcept;
    juce::Rectangle<float> closeBox (float panelWidth) noexcept;

    /** The top of row i (its separator line). */
    float rowTop (int row) noexcept;

    /** Where the state word starts, after the title of the given width. */
    float stateWordX (float titleWidth) noexcept;

    /** The HEAR key's width for the width of "HEARING" in its font. */
    float hearKeyWidth (float hearingTextWidth) noexcept;
    juce::Rectangle<float> hearBox (float panelWidth, float rowY, float keyWidth) noexcept;

    /** START AGAIN for the width of its label in its font. */
    juce::Rectangle<float> startAgainBox (float panelWidth, float panelHeight, float labelWidth) noexcept;

    /** x <= p.x < x + w and y <= p.y < y + h. */
    bool inside (const juce::Rectangle<float>& r, juce::Point<float> p) noexcept;

    /** The first of: the close box grown by 4, START AGAIN, the HEAR key of
        the first row that has one there; else nothing. */
    int32_t hitTest (juce::Point<float> p,
                     const juce::Rectangle<float>& closeBox,
                     const juce::Rectangle<float>& startAgainBox,
                     const std::vector<juce::Rectangle<float>>& hearBoxes) noexcept;

    /** A HEAR key toggles its own listening mode and replaces any other. */
    int32_t toggledHearMode (int32_t hearMode, int32_t rowHear) noexcept;

    /** What a mouse release does. */
    struct MouseUpAction
    {
        bool close = false; // close the panel (and stop listening)
        bool startAgain = false; // ask the audio thread to restart the measurements
        bool setHearMode = false;
        int32_t hearMode = 0; // the listening mode to store when setHearMode (or close)
        bool refresh = false; // rebuild the rows and repaint
    };

    MouseUpAction mouseUpAction (int32_t hitId, const std::vector<Row>& rows, int32_t hearMode) noexcept;
} // namespace readyPanel

} // namespace kt07ui

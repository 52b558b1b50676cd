#pragma once

#include "ui/Panel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>

namespace kt07ui
{

/** The window's design surface: every position of the editor is in these coordinates. */
namespace design
{
    constexpr int width = designWidth;
    constexpr int height = designHeight;
    constexpr int minWidth = 570;
    constexpr int minHeight = 345;
    constexpr int maxWidth = 1520;
    constexpr int maxHeight = 920;
} // namespace design

/** The window size for a saved width (0 or less: none saved), kept within the
    limits and at the design's aspect ratio. */
juce::Rectangle<int> windowBoundsFor (int32_t savedWidth) noexcept;

/** The `balance` knob's value text: "Centre", "Weight 2.5" or "Shine 1.0". */
juce::String balanceValueText (double value);

/** The IN meter's readout for the input trim in dB: "−2.5 dB", or "0.0 dB"
    for trims from −0.05 up. */
juce::String inReadoutText (float trimDb);

/** One decimal place with the ordinary hyphen-minus and no negative zero. */
juce::String oneDecimal (double v);

/** What a key press asks of the undo history. */
enum class UndoKey
{
    none, // not ours: the host sees the key
    undo,
    redo
};

/** The framework's command key (Ctrl on Linux) with Z undoes and with
    Shift+Z redoes; Y with the command key also redoes. Alt, or Ctrl where
    Ctrl is not the command key, leaves the key to the host. */
UndoKey undoKeyFor (int keyCode, juce::ModifierKeys modifiers) noexcept;

/** The trace line for an undo or redo request and its outcome:
    "undo", "redo", "undo (nothing to undo)", "redo (nothing to redo)". */
juce::String undoMarkText (UndoKey key, bool done);

} // namespace kt07ui

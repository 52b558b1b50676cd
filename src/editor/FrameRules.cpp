/*
 * Pure functions that turn a saved width, parameter values and key presses into the window bounds,
 * display texts and undo requests the editor uses. They hold no state, so the same input gives the
 * same answer.
 */
#include "FrameRules.h"

#include <algorithm>
#include <cmath>

namespace kt07ui
{

juce::Rectangle<int> windowBoundsFor (int32_t savedWidth) noexcept
{
    // A saved 400 is raised to 570, and the height becomes 570 * 460 / 760 = 345, exactly the
    // minimum height.
    const int w = savedWidth < 1 ? design::width : std::clamp (static_cast<int> (savedWidth), design::minWidth, design::maxWidth);
    const int h = static_cast<int> (std::lround (static_cast<double> (w) * design::height / design::width));
    return { 0, 0, w, h };
}

juce::String oneDecimal (double v)
{
    if (! std::isfinite (v))
        v = 0.0;
    // For example, -0.04 rounds to minus zero, which compares equal to 0.0 and is replaced by the
    // positive one.
    auto rounded = std::round (v * 10.0) / 10.0;
    if (rounded == 0.0)
        rounded = 0.0; // no "-0.0"
    return juce::String (rounded, 1);
}

juce::String balanceValueText (double value)
{
    // Matches the rounding to one decimal: without it 0.04 would read "Shine 0.0".
    if (std::abs (value) < 0.05)
        return "Centre";
    return juce::String (value < 0.0 ? "Weight " : "Shine ") + oneDecimal (std::abs (value));
}

juce::String inReadoutText (float trimDb)
{
    if (trimDb < -0.05f)
        return juce::String (juce::CharPointer_UTF8 ("\xe2\x88\x92")) + oneDecimal (-static_cast<double> (trimDb)) + " dB";
    return "0.0 dB";
}

UndoKey undoKeyFor (int keyCode, juce::ModifierKeys modifiers) noexcept
{
    // Lower-casing lets Z match whether or not Shift is held.
    const auto key = juce::CharacterFunctions::toLowerCase (static_cast<juce::juce_wchar> (keyCode));
    if (key != 'z' && key != 'y')
        return UndoKey::none;

    // Of Ctrl, Alt and the command key exactly the command key; where the
    // command key is Ctrl (Linux, Windows) that means Ctrl without Alt.
    const auto held = modifiers.getRawFlags()
                      & (juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::altModifier | juce::ModifierKeys::commandModifier);
    if (held != juce::ModifierKeys::commandModifier)
        return UndoKey::none;

    if (key == 'y')
        return UndoKey::redo;
    return modifiers.isShiftDown() ? UndoKey::redo : UndoKey::undo;
}

juce::String undoMarkText (UndoKey key, bool done)
{
    const juce::String word = key == UndoKey::redo ? "redo" : "undo";
    return done ? word : word + " (nothing to " + word + ")";
}

} // namespace kt07ui

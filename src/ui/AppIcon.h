#pragma once

#include <juce_graphics/juce_graphics.h>

namespace kt07ui
{
/** The application's icon at `size` x `size` pixels: the logo on a piece of
    the cabinet face with rounded corners, transparent outside them. Sizes
    below 16 are drawn at 16. */
juce::Image drawAppIcon (int size);

/** The cabinet's corner radius and the logo's square inside an icon of `size`. */
float appIconRadius (int size) noexcept;
juce::Rectangle<float> appIconLogoArea (int size) noexcept;
} // namespace kt07ui

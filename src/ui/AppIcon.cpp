#include "ui/AppIcon.h"

#include "ui/DrawingKit.h"

#include <algorithm>

namespace kt07ui
{
float appIconRadius (int size) noexcept
{
    return 0.18f * static_cast<float> (std::max (16, size));
}

juce::Rectangle<float> appIconLogoArea (int size) noexcept
{
    // The logo's scale ticks reach its edges; a margin of a tenth keeps them
    // clear of the rounded corners.
    const auto s = static_cast<float> (std::max (16, size));
    return { 0.1f * s, 0.1f * s, 0.8f * s, 0.8f * s };
}

juce::Image drawAppIcon (int size)
{
    size = std::max (16, size);
    juce::Image image (juce::Image::ARGB, size, size, true);
    juce::Graphics g (image);
    const auto s = static_cast<float> (size);
    ck::cabinet (g, { 0.0f, 0.0f, s, s }, appIconRadius (size));
    juce::SharedResourcePointer<ck::Logo> logo;
    if (logo->drawable != nullptr)
        ck::drawLogo (g, *logo->drawable, appIconLogoArea (size));
    return image;
}
} // namespace kt07ui

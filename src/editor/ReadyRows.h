#pragma once

#include "ReadyVerdicts.h"

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <vector>

namespace kt07ui
{

/** The colour of the lines between the Ready panel's rows. */
juce::Colour readyRowSeparator();

/** Paints the verdict rows as the Ready panel shows them, in panel
    coordinates of a panel `width` wide: from readyPanel::rowTop (0) down, 54
    apart, each with the separator over it, its state light, title, state word
    and message, and its HEAR key when `keys` is true (lit when `hearMode` is
    the row's, hovered when `hover` is its hit id; the key's box goes to
    hearBoxes[i], which is resized to the rows). Returns the y under the last
    row, where the closing separator goes. */
float paintReadyRows (juce::Graphics& g,
                      const std::vector<Row>& rows,
                      float width,
                      bool keys,
                      int32_t hearMode,
                      int32_t hover,
                      std::vector<juce::Rectangle<float>>& hearBoxes);

} // namespace kt07ui

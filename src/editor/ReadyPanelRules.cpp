#include "ReadyPanelRules.h"

#include "ui/Palette.h"

#include <algorithm>
#include <cmath>

namespace kt07ui::readyPanel
{

juce::Colour stateColour (int32_t state) noexcept
{
    if (state == Row::ok)
        return colours::teal;
    if (state == Row::check)
        return colours::amber;
    return colours::mute;
}

const char* stateWord (int32_t state) noexcept
{
    if (state == Row::ok)
        return "OK";
    if (state == Row::check)
        return "CHECK";
    return "LISTENING";
}

juce::Rectangle<int> selectorBounds (int panelWidth) noexcept
{
    return { 124, 58, std::max (0, panelWidth - 144), 32 };
}

juce::Rectangle<float> closeBox (float panelWidth) noexcept
{
    return { panelWidth - 40.0f, 16.0f, 24.0f, 24.0f };
}

float rowTop (int row) noexcept
{
    return 94.0f + 54.0f * static_cast<float> (row);
}

float stateWordX (float titleWidth) noexcept
{
    return 40.0f + std::ceil (titleWidth) + 10.0f;
}

float hearKeyWidth (float hearingTextWidth) noexcept
{
    return std::ceil (hearingTextWidth) + 34.0f;
}

juce::Rectangle<float> hearBox (float panelWidth, float rowY, float keyWidth) noexcept
{
    return { panelWidth - 20.0f - keyWidth, rowY + 6.0f, keyWidth, 24.0f };
}

juce::Rectangle<float> startAgainBox (float panelWidth, float panelHeight, float labelWidth) noexcept
{
    const float kw = std::ceil (labelWidth) + 24.0f;
    return { panelWidth - 20.0f - kw, panelHeight - 42.0f, kw, 28.0f };
}

bool inside (const juce::Rectangle<float>& r, juce::Point<float> p) noexcept
{
    return r.getX() <= p.x && p.x < r.getRight() && r.getY() <= p.y && p.y < r.getBottom();
}

int32_t hitTest (juce::Point<float> p,
                 const juce::Rectangle<float>& close,
                 const juce::Rectangle<float>& startAgain,
                 const std::vector<juce::Rectangle<float>>& hearBoxes) noexcept
{
    // The close box is small: it answers 4 pixels around it too. Before the
    // first paint it is empty and answers nowhere.
    const bool painted = close.getWidth() > 0.0f && close.getHeight() > 0.0f;
    const juce::Rectangle<float> grown { close.getX() - 4.0f,
                                         close.getY() - 4.0f,
                                         std::max (0.0f, close.getWidth() + 8.0f),
                                         std::max (0.0f, close.getHeight() + 8.0f) };
    if (painted && inside (grown, p))
        return hit::close;

    if (inside (startAgain, p))
        return hit::startAgain;

    for (size_t i = 0; i < hearBoxes.size(); ++i)
    {
        const auto& r = hearBoxes[i];
        if (r.getWidth() > 0.0f && r.getHeight() > 0.0f && inside (r, p))
            return hit::firstHear + static_cast<int32_t> (i);
    }

    return hit::nothing;
}

int32_t toggledHearMode (int32_t hearMode, int32_t rowHear) noexcept
{
    return hearMode == rowHear ? 0 : rowHear;
}

MouseUpAction mouseUpAction (int32_t hitId, const std::vector<Row>& rows, int32_t hearMode) noexcept
{
    MouseUpAction a;

    if (hitId == hit::close)
    {
        a.close = true;
        a.setHearMode = true;
        a.hearMode = 0;
        a.refresh = true;
    }
    else if (hitId == hit::startAgain)
    {
        a.startAgain = true;
        a.refresh = true;
    }
    else if (hitId >= hit::firstHear && static_cast<size_t> (hitId - hit::firstHear) < rows.size())
    {
        a.setHearMode = true;
        a.hearMode = toggledHearMode (hearMode, rows[static_cast<size_t> (hitId - hit::firstHear)].hear);
        a.refresh = true;
    }

    return a;
}

} // namespace kt07ui::readyPanel

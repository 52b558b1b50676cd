#pragma once

#include <juce_graphics/juce_graphics.h>

/** The editor's two palettes. `kt07ui::colours` serves the framework's own
    widgets and the editor's panels; `ck::col` the hardware-style drawing kit
    and the custom widgets. */
namespace kt07ui::colours
{
inline const juce::Colour bg { 0xff0f0f10 }; // window background
inline const juce::Colour panel { 0xff1c1c1d }; // menus, alerts, tooltips, bubbles
inline const juce::Colour well { 0xff171718 }; // text being edited
inline const juce::Colour cell { 0xff2c2c2e }; // text buttons
inline const juce::Colour line { 0xff3e3e40 }; // outlines of editors, alerts, bubbles
inline const juce::Colour grid { 0xff2a2a2c }; // the Ready panel's separators
inline const juce::Colour text { 0xffe4e0d6 }; // primary text
inline const juce::Colour dim { 0xffbdb9ae }; // secondary text
inline const juce::Colour mute { 0xff94908a }; // tertiary text; a light with no state
inline const juce::Colour orange { 0xffff3b2f }; // focus, caret, editing outline
inline const juce::Colour ember { 0xff3a2a28 }; // selection highlight
inline const juce::Colour teal { 0xff8dbf94 }; // a passed check, a good state
inline const juce::Colour amber { 0xffe3b341 }; // caution; the IN meter's amber segments
} // namespace kt07ui::colours

namespace ck::col
{
inline const juce::Colour faceTop { 0xff1c1c1d }; // the panel face
inline const juce::Colour edge { 0xff333335 }; // outlines of cabinet, tooltips, bubbles
inline const juce::Colour glass { 0xff050607 }; // top of a display window
inline const juce::Colour glass2 { 0xff0b0d0e }; // bottom of a display window; tooltip fill
inline const juce::Colour vfd { 0xff8dbf94 }; // green meter segments
inline const juce::Colour hot { 0xffff5a4d }; // red meter segments, activity strip
inline const juce::Colour led { 0xffff3b2f }; // a lit LED
inline const juce::Colour ledOff { 0xff3a2a28 }; // an unlit LED
inline const juce::Colour ink { 0xffe4e0d6 }; // text printed on the panel
inline const juce::Colour label { 0xffbdb9ae }; // knob scale, stage names, readout at rest
inline const juce::Colour legend { 0xff94908a }; // small legends, scale numbers
inline const juce::Colour rule { 0xff625f5a }; // section bracket rules
inline const juce::Colour keyTop { 0xff2c2c2e }; // top of a key's face
inline const juce::Colour keyBot { 0xff222224 }; // bottom of a key's face
inline const juce::Colour lip { 0xff0a0a0b }; // the dark lip under a key
inline const juce::Colour keyEdge { 0xff3e3e40 }; // a key's outline
} // namespace ck::col

namespace kt07ui
{
/** Alpha written as a fraction: 0 at or below 0, 255 at or above 1, else
    rounded to the nearest step (NaN counts as 0). */
inline juce::uint8 alphaOf (float f) noexcept
{
    if (! (f > 0.0f))
        return 0;
    if (f >= 1.0f)
        return 255;
    return static_cast<juce::uint8> (std::lround (f * 255.0f));
}

/** Alpha written as round(n * e): rounded to the nearest integer, 0 to 255. */
inline juce::uint8 alphaScaled (float n, float e) noexcept
{
    const float v = n * e;
    if (! (v > 0.0f))
        return 0;
    if (v >= 255.0f)
        return 255;
    return static_cast<juce::uint8> (std::lround (v));
}
} // namespace kt07ui

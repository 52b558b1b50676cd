#pragma once

#include "ReadyVerdicts.h"

#include <juce_graphics/juce_graphics.h>

#include <cstdint>

namespace kt07ui
{

/** What a status pill shows. */
struct PillLook
{
    juce::String text;
    juce::Colour led; // the light's colour; mute shows it unlit
    bool pulsing = false;

    bool operator== (const PillLook& o) const { return text == o.text && led == o.led && pulsing == o.pulsing; }
    bool operator!= (const PillLook& o) const { return ! (*this == o); }
};

/** A pill's look with the tooltip that goes with it. */
struct PillStatus
{
    PillLook look;
    juce::String tooltip;
};

/** The learning pill for the processor's learning state (0 idle, 1 learning,
    2 learned), its louder-than-learned and learned-in-bounce flags and the
    learned trim. */
PillStatus learnPillStatus (int32_t learnState, bool louderThanLearned, bool learnedInBounce, float calTrimDb);

/** The READY pill: the destination and the count of OK rows. */
PillLook readyPillLook (const ReadyCount& count, bool mastering);

/** The COMPARE pill: BYPASSED while compare or the bypass parameter is on. */
PillStatus comparePillStatus (bool compareOn, bool bypassOn);

/** Whether a pill must be changed and repainted: always while it pulses
    (its light moves), otherwise only when what it shows differs. */
bool pillNeedsUpdate (const PillLook& shown, const PillLook& wanted) noexcept;

} // namespace kt07ui

#include "StatusRules.h"

#include "ui/Palette.h"

namespace kt07ui
{

PillStatus learnPillStatus (int32_t learnState, bool louderThanLearned, bool learnedInBounce, float calTrimDb)
{
    if (learnState == 1)
        return { { "LISTENING", colours::orange, true },
                 "Learning the level of your mix. Play the loudest part for a few seconds; it locks by itself after a minute. Click to lock now." };

    if (learnState == 2 && louderThanLearned)
        return { { "RELEARN?", colours::amber, false },
                 "The mix is now a lot louder than when the Kalvo learned it. Click to learn the new level." };

    if (learnState == 2 && learnedInBounce)
        return { { "LEARNED IN BOUNCE", colours::amber, false },
                 "The Kalvo learned the level during the bounce, so the start of that bounce may differ slightly. Bounce again for an exact match. Click to relearn." };

    if (learnState == 2)
        return { { "LOCKED", colours::teal, false },
                 "The Kalvo has learned this mix's level (trim " + juce::String::fromUTF8 (dbStr (calTrimDb).c_str()) + " dB) and it's saved with your session. Click to relearn." };

    return { { "WAITING", colours::mute, false },
             "Press play: the Kalvo learns your mix's level, so it sounds the same however hot the mix arrives." };
}

PillLook readyPillLook (const ReadyCount& count, bool mastering)
{
    PillLook look;
    look.text = juce::String::fromUTF8 (readyPillText (count, mastering).c_str());
    look.led = colours::mute;
    if (count.judged > 0)
        look.led = count.ok == count.judged ? colours::teal : colours::amber;
    return look;
}

PillStatus comparePillStatus (bool compareOn, bool bypassOn)
{
    if (compareOn || bypassOn)
        return { { "BYPASSED", colours::amber, false },
                 "You're hearing your mix without the Kalvo, at the same level (IN still applies). Click to hear the Kalvo again." };

    return { { "COMPARE", colours::mute, false },
             "Hear your mix without the Kalvo at the same level, so you compare the sound and not the volume. Use this, not your DAW's on/off button." };
}

bool pillNeedsUpdate (const PillLook& shown, const PillLook& wanted) noexcept
{
    return wanted.pulsing || shown != wanted;
}

} // namespace kt07ui

// The editor's pure rules: window size, knob placement, value and readout
// texts, the undo keys, the pills, the refresh's smoothing, cadences and font wait.

#include "editor/FrameRules.h"
#include "editor/RefreshRules.h"
#include "editor/StatusRules.h"
#include "ui/Palette.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// The bytes are wrapped in CharPointer_UTF8 because juce::String's plain char constructor takes
// ASCII only. Expected texts join this sign with +, so a readout written with an ASCII hyphen
// fails the comparison.
const juce::String minus (juce::CharPointer_UTF8 ("\xe2\x88\x92"));
}

TEST (EditorFrame, WindowSizeForTheSavedWidth)
{
    struct Case
    {
        int32_t saved;
        int w, h;
    };
    // Zero and below give the default 760, while a positive width is held to 570..1520, so 1
    // becomes 570 and not 760. The height is derived from the width that results: 1140 * 460 / 760
    // = 690.
    const Case cases[] = {
        { 0, 760, 460 }, // none saved
        { -5, 760, 460 },
        { 1140, 1140, 690 },
        { 400, 570, 345 },
        { 1, 570, 345 },
        { 5000, 1520, 920 },
        { 570, 570, 345 },
        { 1520, 1520, 920 },
        { 761, 761, 461 }, // 460.6 rounds up
        { 1000, 1000, 605 }, // 605.26 rounds down
    };
    for (const auto& c : cases)
    {
        const auto r = kt07ui::windowBoundsFor (c.saved);
        EXPECT_EQ (r.getWidth(), c.w) << c.saved;
        EXPECT_EQ (r.getHeight(), c.h) << c.saved;
    }
}

TEST (EditorFrame, BalanceValueText)
{
    struct Case
    {
        double v;
        const char* text;
    };
    // The sign picks the word and the number shows the magnitude alone, so -2.5 reads "Weight
    // 2.5". Values that would show as 0.0 read "Centre" on both sides of zero, which keeps "Weight
    // 0.0" from appearing.
    const Case cases[] = {
        { 0.0, "Centre" },
        { 0.049, "Centre" },
        { -0.049, "Centre" },
        { -0.1, "Weight 0.1" },
        { -2.5, "Weight 2.5" },
        { 3.0, "Shine 3.0" },
        { 1.0, "Shine 1.0" },
        { 5.0, "Shine 5.0" },
        { -5.0, "Weight 5.0" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (kt07ui::balanceValueText (c.v), c.text) << c.v;
}

TEST (EditorFrame, InReadout)
{
    EXPECT_EQ (kt07ui::inReadoutText (0.0f), "0.0 dB");
    // An edge case: rounded away from zero this would read 0.1 with a minus, but it must still
    // count as zero. The next value, -0.1, is the first here to show a sign.
    EXPECT_EQ (kt07ui::inReadoutText (-0.05f), "0.0 dB");
    EXPECT_EQ (kt07ui::inReadoutText (-0.1f), minus + "0.1 dB");
    EXPECT_EQ (kt07ui::inReadoutText (-2.5f), minus + "2.5 dB");
    EXPECT_EQ (kt07ui::inReadoutText (-12.0f), minus + "12.0 dB");
}

TEST (EditorFrame, OneDecimalHasNoNegativeZero)
{
    // Plain formatting would print "-0.0" for this value, because the sign survives the rounding.
    EXPECT_EQ (kt07ui::oneDecimal (-0.04), "0.0");
    EXPECT_EQ (kt07ui::oneDecimal (-0.4), "-0.4");
    // 2.25 is exact in binary, so this pins how a tie is rounded: upwards to 2.3, where rounding
    // half to even would give 2.2.
    EXPECT_EQ (kt07ui::oneDecimal (2.25), "2.3");
    // NaN must come out as an ordinary zero, so that a bad figure cannot put "nan" into a text.
    EXPECT_EQ (kt07ui::oneDecimal (std::nan ("")), "0.0");
}

TEST (EditorFrame, UndoKeys)
{
    using M = juce::ModifierKeys;
    using K = kt07ui::UndoKey;
    // Kept as an int so that the table can combine it with other flags. JUCE maps it to Cmd on
    // macOS and to Ctrl elsewhere, which is why the Ctrl row at the end of the table is compiled
    // for macOS only: on other systems the same keys mean undo.
    const int cmd = M::commandModifier;
    struct Case
    {
        int key;
        int mods;
        K want;
    };
    // Both letter cases are listed because the result must not depend on the case of the key code.
    // The modifiers have to match as a set: adding Alt to a valid undo key turns it into none
    // instead of being ignored.
    const Case cases[] = {
        { 'z', cmd, K::undo },
        { 'Z', cmd, K::undo },
        { 'z', cmd | M::shiftModifier, K::redo },
        { 'Z', cmd | M::shiftModifier, K::redo },
        { 'y', cmd, K::redo },
        { 'z', 0, K::none }, // plain z
        { 'z', M::shiftModifier, K::none },
        { 'z', cmd | M::altModifier, K::none },
        { 'x', cmd, K::none },
        { 'y', 0, K::none },
#if JUCE_MAC
        { 'z', M::ctrlModifier, K::none }, // Ctrl is not the command key here
#endif
    };
    for (const auto& c : cases)
        EXPECT_EQ (kt07ui::undoKeyFor (c.key, M (c.mods)), c.want) << c.key << " " << c.mods;
}

TEST (EditorFrame, UndoMarks)
{
    // The flag tells whether there was a step to take. The editor's tests look for these same
    // texts in the trace, so a change of wording here has to be made there too.
    EXPECT_EQ (kt07ui::undoMarkText (kt07ui::UndoKey::undo, true), "undo");
    EXPECT_EQ (kt07ui::undoMarkText (kt07ui::UndoKey::undo, false), "undo (nothing to undo)");
    EXPECT_EQ (kt07ui::undoMarkText (kt07ui::UndoKey::redo, true), "redo");
    EXPECT_EQ (kt07ui::undoMarkText (kt07ui::UndoKey::redo, false), "redo (nothing to redo)");
}

TEST (EditorStatus, LearningPillByState)
{
    namespace Led = kt07ui::colours;
    struct Case
    {
        int32_t state;
        bool louder, inBounce;
        float trim;
        const char* text;
        juce::Colour led;
        bool pulsing;
        const char* tooltipStart;
    };
    // State 0 waits, 1 listens and 2 has learned; an unknown state such as 7 falls back to
    // WAITING. The rows with both flags set in states 0 and 1 show that the flags count in state 2
    // alone, where louder is looked at before inBounce.
    const Case cases[] = {
        { 0, false, false, 0.0f, "WAITING", Led::mute, false, "Press play: the Kalvo learns" },
        { 0, true, true, 0.0f, "WAITING", Led::mute, false, "Press play:" },
        { 1, true, true, 0.0f, "LISTENING", Led::orange, true, "Learning the level of your mix." },
        { 2, true, true, 0.0f, "RELEARN?", Led::amber, false, "The mix is now a lot louder" }, // RELEARN? wins
        { 2, false, true, 0.0f, "LEARNED IN BOUNCE", Led::amber, false, "The Kalvo learned the level during the bounce" },
        { 2, false, false, -2.5f, "LOCKED", Led::teal, false, "The Kalvo has learned this mix's level" },
        { 7, false, false, 0.0f, "WAITING", Led::mute, false, "Press play:" },
    };
    for (const auto& c : cases)
    {
        const auto s = kt07ui::learnPillStatus (c.state, c.louder, c.inBounce, c.trim);
        EXPECT_EQ (s.look.text, c.text) << c.state;
        EXPECT_EQ (s.look.led, c.led) << c.text;
        EXPECT_EQ (s.look.pulsing, c.pulsing) << c.text;
        // Compares the beginning only, so the table stays readable; the complete text with its
        // trim is checked after the loop.
        EXPECT_TRUE (s.tooltip.startsWith (c.tooltipStart)) << s.tooltip;
    }

    EXPECT_EQ (kt07ui::learnPillStatus (2, false, false, -2.5f).tooltip,
               "The Kalvo has learned this mix's level (trim " + minus + "2.5 dB) and it's saved with your session. Click to relearn.");
    // A zero trim carries no minus sign, as in the IN readout.
    EXPECT_EQ (kt07ui::learnPillStatus (2, false, false, 0.0f).tooltip,
               "The Kalvo has learned this mix's level (trim 0.0 dB) and it's saved with your session. Click to relearn.");
}

TEST (EditorStatus, ReadyPillCountsRows)
{
    namespace Led = kt07ui::colours;
    struct Case
    {
        // Filled in the order rows OK, rows judged, rows in total.
        kt07ui::ReadyCount count;
        bool mastering;
        const char* text;
        juce::Colour led;
    };
    // With no row judged yet, the pill shows the bare destination. After that the text counts
    // against all rows but the colour against the judged ones: { 5, 5, 6 } reads 5/6 and is still
    // teal, while { 4, 5, 6 } is amber because one judged row is not OK.
    const Case cases[] = {
        { { 0, 0, 6 }, false, "STREAMING", Led::mute },
        { { 0, 0, 6 }, true, "MASTERING", Led::mute },
        { { 4, 5, 6 }, false, "STREAMING   4/6 OK", Led::amber }, // one check, one listening
        { { 5, 5, 6 }, false, "STREAMING   5/6 OK", Led::teal }, // all judged rows OK
        { { 6, 6, 6 }, true, "MASTERING   6/6 OK", Led::teal },
        { { 0, 3, 6 }, false, "STREAMING   0/6 OK", Led::amber },
    };
    for (const auto& c : cases)
    {
        const auto look = kt07ui::readyPillLook (c.count, c.mastering);
        EXPECT_EQ (look.text, c.text);
        EXPECT_EQ (look.led, c.led) << c.text;
        EXPECT_FALSE (look.pulsing);
    }
}

TEST (EditorStatus, CompareTable)
{
    namespace Led = kt07ui::colours;
    const juce::String bypassedTip = "You're hearing your mix without the Kalvo, at the same level (IN still applies). Click to hear the Kalvo again.";
    struct Case
    {
        bool compare, bypass;
        const char* text;
        juce::Colour led;
    };
    // Either flag is enough for BYPASSED, and both together look no different from one. The
    // tooltip follows the same rule, so the reader gets one explanation whichever switch caused
    // it.
    const Case cases[] = {
        { false, false, "COMPARE", Led::mute },
        { true, false, "BYPASSED", Led::amber },
        { false, true, "BYPASSED", Led::amber },
        { true, true, "BYPASSED", Led::amber },
    };
    for (const auto& c : cases)
    {
        const auto s = kt07ui::comparePillStatus (c.compare, c.bypass);
        EXPECT_EQ (s.look.text, c.text);
        EXPECT_EQ (s.look.led, c.led);
        EXPECT_FALSE (s.look.pulsing);
        if (c.compare || c.bypass)
            EXPECT_EQ (s.tooltip, bypassedTip);
        else
            EXPECT_TRUE (s.tooltip.startsWith ("Hear your mix without the Kalvo at the same level")) << s.tooltip;
    }
}

TEST (EditorStatus, PillRepaintRule)
{
    const kt07ui::PillLook locked { "LOCKED", kt07ui::colours::teal, false };
    const kt07ui::PillLook listening { "LISTENING", kt07ui::colours::orange, true };

    EXPECT_FALSE (kt07ui::pillNeedsUpdate (locked, locked)) << "nothing changed: no repaint";
    // Equal looks normally need no repaint, but a pulsing light changes its brightness between
    // runs without any change in its look.
    EXPECT_TRUE (kt07ui::pillNeedsUpdate (listening, listening)) << "a pulsing light repaints every run";
    EXPECT_TRUE (kt07ui::pillNeedsUpdate (listening, locked));
    // A default look stands for a pill that has shown nothing yet, so its first real look has to
    // be drawn.
    EXPECT_TRUE (kt07ui::pillNeedsUpdate ({}, locked));
    // Copied from the first look so that text and pulsing stay equal and the colour is the single
    // difference.
    auto amber = locked;
    amber.led = kt07ui::colours::amber;
    EXPECT_TRUE (kt07ui::pillNeedsUpdate (locked, amber)) << "a colour change alone repaints";
}

TEST (EditorRefresh, ActivitySmoothing)
{
    // Rising covers half of the remaining distance in each step: 0 to 0.5, then 0.5 + 0.5 * 0.5 =
    // 0.75.
    float a = 0.0f;
    a = kt07ui::smoothActivity (a, 1.0f);
    EXPECT_FLOAT_EQ (a, 0.5f);
    a = kt07ui::smoothActivity (a, 1.0f);
    EXPECT_FLOAT_EQ (a, 0.75f);

    float f = 1.0f;
    f = kt07ui::smoothActivity (f, 0.0f);
    EXPECT_FLOAT_EQ (f, 0.88f);
    // The rate must hold from any level and not just from 1.0. Each step is compared with the
    // value before it, so rounding errors do not add up over the loop.
    for (int i = 0; i < 5; ++i)
    {
        const float before = f;
        f = kt07ui::smoothActivity (f, 0.0f);
        EXPECT_NEAR (f, 0.88f * before, 1e-6f) << "falls 12 % of the remaining distance";
    }

    // A value already at its target stays put. The line after it starts above zero to show that
    // the step is taken from the distance: 0.2 + 0.5 * (0.6 - 0.2) = 0.4.
    EXPECT_FLOAT_EQ (kt07ui::smoothActivity (0.3f, 0.3f), 0.3f);
    EXPECT_FLOAT_EQ (kt07ui::smoothActivity (0.2f, 0.6f), 0.4f);
}

TEST (EditorRefresh, StripLiveAndSaturate)
{
    EXPECT_TRUE (kt07ui::stripLive (true, false, false));
    EXPECT_FALSE (kt07ui::stripLive (false, false, false)); // silence
    EXPECT_FALSE (kt07ui::stripLive (true, true, false)); // compare
    EXPECT_FALSE (kt07ui::stripLive (true, false, true)); // bypass

    // The shown amount is on a 0..1 scale and the finish value on 0..10, so 5.0 equals 0.5. A
    // difference of 0.0039 is too small to count and 0.005 is enough; a change of the on/off state
    // counts even when the amounts agree.
    EXPECT_FALSE (kt07ui::stripSaturateChanged (true, 0.5f, true, 5.0f));
    EXPECT_FALSE (kt07ui::stripSaturateChanged (true, 0.5f, true, 5.039f));
    EXPECT_TRUE (kt07ui::stripSaturateChanged (true, 0.5f, true, 5.05f));
    EXPECT_TRUE (kt07ui::stripSaturateChanged (false, 0.5f, true, 5.0f));
}

TEST (EditorRefresh, Cadences)
{
    std::vector<int> status, ready, readyClosed;
    // Ticks 1 to 45 hold three full rounds of the slower cadence. Each of its ticks is also a
    // status tick, as 15 is a multiple of 3, and with the panel closed it does not run at all.
    for (int t = 1; t <= 45; ++t)
    {
        if (kt07ui::cadenceAt (t, true).status)
            status.push_back (t);
        if (kt07ui::cadenceAt (t, true).ready)
            ready.push_back (t);
        if (kt07ui::cadenceAt (t, false).ready)
            readyClosed.push_back (t);
    }
    EXPECT_EQ (status, (std::vector<int> { 3, 6, 9, 12, 15, 18, 21, 24, 27, 30, 33, 36, 39, 42, 45 }));
    EXPECT_EQ (ready, (std::vector<int> { 15, 30, 45 }));
    EXPECT_TRUE (readyClosed.empty());
}

TEST (EditorRefresh, FontWait)
{
    using W = kt07ui::FontWait;
    // The first argument is the warm-up state and the second the milliseconds waited. State 2
    // shows the window whatever the time; in the other states the wait ends at exactly 1500 ms, so
    // a warm-up that hangs or never started cannot keep the window hidden.
    EXPECT_EQ (kt07ui::fontWaitAt (2, 0.0), W::showWarm) << "warm at the first tick";
    EXPECT_EQ (kt07ui::fontWaitAt (1, 0.0), W::wait);
    EXPECT_EQ (kt07ui::fontWaitAt (1, 1499.9), W::wait);
    EXPECT_EQ (kt07ui::fontWaitAt (1, 1500.0), W::showAnyway);
    EXPECT_EQ (kt07ui::fontWaitAt (0, 1533.0), W::showAnyway);
    EXPECT_EQ (kt07ui::fontWaitAt (2, 4000.0), W::showWarm);

    EXPECT_EQ (kt07ui::fontsWarmMark (12.4), "editor: fonts warm after 12 ms waiting; showing the window");
    EXPECT_EQ (kt07ui::textInputMark (false, "a not found"),
               "editor: text input context unchanged (no window yet); background preload: a not found");
    EXPECT_EQ (kt07ui::textInputMark (true, "x"), "editor: text input context off (only text fields have one); background preload: x");
}

TEST (EditorRefresh, OutCeilingAndReadout)
{
    // True means mastering. The two readouts differ in their unit as well as in their number: dBTP
    // for streaming, dB for mastering.
    EXPECT_FLOAT_EQ (kt07ui::outCeilingDb (false), -1.0f);
    EXPECT_FLOAT_EQ (kt07ui::outCeilingDb (true), -0.5f);
    EXPECT_EQ (kt07ui::outReadoutText (false), minus + "1.0 dBTP");
    EXPECT_EQ (kt07ui::outReadoutText (true), minus + "0.5 dB");
}

TEST (EditorRefresh, InTooltip)
{
    // The arguments are the held hot level and the learned trim. The texts are tried in the order
    // hot, learned, plain, and a trim of 1.0 cannot pass for a learned one because that has to be
    // below -0.05.
    const auto hot = kt07ui::inTooltipText (0.0f, 1.0f);
    EXPECT_TRUE (hot.startsWith ("Too hot going in: peaks are reaching 0.0 dB.")) << hot;
    EXPECT_TRUE (hot.contains ("Drag IN down about 3 dB.")) << hot;
    EXPECT_TRUE (hot.endsWith ("Turning the fader down will not help the Kalvo: use IN."));

    const auto hotter = kt07ui::inTooltipText (2.4f, -3.0f); // hot wins over the learned trim
    EXPECT_TRUE (hotter.contains ("reaching 2.4 dB")) << hotter;
    EXPECT_TRUE (hotter.contains ("about 6 dB")) << hotter;
    // Tooltips write negative numbers with an ASCII hyphen, unlike the readouts.
    EXPECT_TRUE (kt07ui::inTooltipText (-0.4f, 1.0f).contains ("reaching -0.4 dB"));

    const auto learned = kt07ui::inTooltipText (-1.0f, -3.0f); // -1 is not above -1
    EXPECT_TRUE (learned.startsWith ("IN: the Kalvo set this to -3.0 dB when it learned your mix, because it arrived hotter than -2 dB")) << learned;

    // A level of -120 dB keeps the hot text out, so the trim alone decides between the learned and
    // the plain text.
    const auto plain = kt07ui::inTooltipText (-120.0f, 1.0f);
    EXPECT_TRUE (plain.startsWith ("IN: your mix as it arrives at the Kalvo, before your channel fader.")) << plain;
    EXPECT_EQ (kt07ui::inTooltipText (-120.0f, -0.05f), plain) << "-0.05 is not below -0.05";
    EXPECT_EQ (kt07ui::inTooltipText (-120.0f, 0.0f), plain);
}

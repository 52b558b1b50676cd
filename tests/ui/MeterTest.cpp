/*
 * Tests the level meter at three depths: the plain functions behind it, its mouse handling against
 * a real processor parameter, and its painted pixels. The MeterRules tests call those functions
 * directly and feed a meter one peak per refresh. MeterTrim binds the IN meter to inTrim and
 * counts gestures while synthetic mouse events arrive. MeterRender paints a meter into an image
 * and reads colours at positions worked out from the 92 x 250 layout, so a change to that layout
 * has to be followed in its constants.
 */
#include "UiTestSupport.h"

#include "processor/PluginProcessor.h"
#include "support/ProcessorHelpers.h"
#include "ui/Meter.h"
#include "ui/Palette.h"

#include <gtest/gtest.h>

#include <limits>

using namespace kt07ui;
using kalvo::uitest::distance;

namespace
{
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
} // namespace

TEST (MeterRules, LevelToHeightAndBack)
{
    // The scale has two straight parts: -36 to -12 dB fills the lowest 0.4 of the height and -12
    // to 0 dB the other 0.6. So -24 gives 12 / 24 * 0.4 = 0.2 and -6 gives 0.4 + 6 / 12 * 0.6 =
    // 0.7. Levels outside are clamped, and NaN counts as the bottom.
    const struct
    {
        float db, fraction;
    } cases[] = {
        { -120.0f, 0.0f },
        { -36.0f, 0.0f },
        { -24.0f, 0.2f },
        { -12.0f, 0.4f },
        { -6.0f, 0.7f },
        { -3.0f, 0.85f },
        { 0.0f, 1.0f },
        { 6.0f, 1.0f },
        { kInf, 1.0f },
        { -kInf, 0.0f },
        { kNan, 0.0f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (meter::fractionOf (c.db), c.fraction, 1e-6f) << c.db;

    for (const float db : { -36.0f, -30.0f, -24.0f, -12.5f, -12.0f, -6.0f, -1.0f, 0.0f })
        EXPECT_NEAR (meter::levelOf (meter::fractionOf (db)), db, 1e-4f) << db;
    // Segment 1 of 32 has its middle at 1/64 of the height; at 60 dB per unit of height down
    // there, that is -36 + 60 / 64 = -35.0625 dB.
    EXPECT_NEAR (meter::levelOf (meter::segmentMiddle (1)), -36.0f + 24.0f / 0.4f / 64.0f, 1e-4f);
}

TEST (MeterRules, SegmentColoursForInAndOut)
{
    auto zones = [] (bool isIn, float mark)
    {
        std::string s;
        for (int k = 1; k <= meter::segments; ++k)
        {
            const auto z = meter::zoneOf (isIn, k, mark);
            s += z == meter::Zone::green ? 'g' : (z == meter::Zone::amber ? 'a' : 'r');
        }
        return s;
    };
    // A segment takes the zone of its middle, (k - 0.5) / 32. The mark at -3 dB has height 0.85,
    // between the middles of 27 (0.828) and 28 (0.859), so amber starts at 28. Red starts at 31,
    // whose middle is at about -0.94 dB.
    EXPECT_EQ (zones (true, -3.0f), std::string (27, 'g') + "aaarr");
    // For OUT the mark is the ceiling, and green turns straight to red above it: -1 dB has height
    // 0.95, just below the middle of 31 (0.953).
    EXPECT_EQ (zones (false, -1.0f), std::string (30, 'g') + "rr");
    EXPECT_EQ (zones (false, -0.5f), std::string (31, 'g') + "r");
    // A NaN mark removes the zone that depends on it: amber for IN, where the red top stays, and
    // red for OUT.
    EXPECT_EQ (zones (true, kNan), std::string (30, 'g') + "rr");
    EXPECT_EQ (zones (false, kNan), std::string (32, 'g'));
}

TEST (MeterRules, LitSegmentsForBarAndPeak)
{
    auto lit = [] (float bar, float peak)
    {
        std::string s;
        for (int k = 1; k <= meter::segments; ++k)
            s += meter::segmentLit (k, bar, peak) ? '#' : '.';
        return s;
    };
    // Silence: everything dark, the bottom segment too.
    EXPECT_EQ (lit (-120.0f, -120.0f), std::string (32, '.'));
    EXPECT_EQ (lit (-36.0f, -36.0f), std::string (32, '.'));
    // -12 dB reaches the middles of the 13 lowest segments.
    EXPECT_EQ (lit (-12.0f, -120.0f), std::string (13, '#') + std::string (19, '.'));
    EXPECT_EQ (lit (0.0f, -120.0f), std::string (32, '#'));
    EXPECT_EQ (lit (kInf, kNan), std::string (32, '#'));
    EXPECT_EQ (lit (kNan, kNan), std::string (32, '.'));
    // The peak marker lights the one segment it lies in, never the bottom one.
    EXPECT_EQ (lit (-120.0f, -3.0f), std::string (27, '.') + "#" + std::string (4, '.'));
    EXPECT_EQ (lit (-120.0f, -35.9f), std::string (32, '.'));
    // The marker's segment works out as floor (height * 32) + 1: -3 dB gives 27.2 and so segment
    // 28, while 0 dB would give 33, past the top.
    EXPECT_EQ (lit (-120.0f, 0.0f), std::string (32, '.')) << "a fraction of 1 lies in no segment";
    // The bar at -20 dB has height 16 / 60 = 0.267, just over the middle of segment 9 (0.266); the
    // gap up to the marker stays dark.
    EXPECT_EQ (lit (-20.0f, -3.0f), std::string (9, '#') + std::string (18, '.') + "#" + std::string (4, '.'));
}

TEST (MeterRules, FeedingHoldsThePeakAndTheHotLevel)
{
    Meter m (true);
    m.feed (1.0f); // one 0 dBFS peak
    EXPECT_FLOAT_EQ (m.barDb, 0.0f);
    EXPECT_FLOAT_EQ (m.peakDb, 0.0f);
    EXPECT_FLOAT_EQ (m.hotDb, 0.0f);
    EXPECT_EQ (m.peakTicks, 45);
    EXPECT_EQ (m.hotTicks, 120);

    for (int i = 1; i <= 44; ++i)
        m.feed (0.0f);
    EXPECT_NEAR (m.barDb, -44.0f * 1.2f, 1e-3f) << "the bar falls 1.2 dB a refresh";
    EXPECT_FLOAT_EQ (m.peakDb, 0.0f) << "still held after 44 quiet refreshes";
    m.feed (0.0f);
    // When the hold ends, the marker takes the level of that refresh, here the -120 dB of silence,
    // and not that of the bar, which is still at -54 dB. The counter is loaded again with it.
    EXPECT_FLOAT_EQ (m.peakDb, -120.0f) << "let go at the 45th";
    EXPECT_EQ (m.peakTicks, 45);
    EXPECT_FLOAT_EQ (m.hotDb, 0.0f);
    for (int i = 46; i < 120; ++i)
        m.feed (0.0f);
    EXPECT_FLOAT_EQ (m.hotDb, 0.0f);
    m.feed (0.0f);
    EXPECT_FLOAT_EQ (m.hotDb, -120.0f) << "HOT stays 120 refreshes";

    Meter falling (false);
    falling.feed (0.5f);
    const float start = falling.barDb;
    falling.feed (0.0f);
    EXPECT_NEAR (falling.barDb, start - 1.2f, 1e-5f);
    falling.feed (1.0f);
    EXPECT_FLOAT_EQ (falling.barDb, 0.0f) << "jumps up at once";

    // Levels from peaks: the floor, silence, and bad values.
    const struct
    {
        // The level is 20 * log10 (x) held between -120 and 100 dB, so 1e30 gives 100 instead of
        // 600. Zero, negative and NaN peaks count as silence.
        float x, db;
    } peaks[] = { { 1.0f, 0.0f }, { 0.5f, -6.0206f }, { 1.0e-5f, -100.0f }, { 1.0e-6f, -120.0f }, { 0.0f, -120.0f }, { -1.0f, -120.0f }, { kNan, -120.0f }, { kInf, 100.0f }, { 1.0e30f, 100.0f } };
    for (const auto& p : peaks)
        EXPECT_NEAR (meter::levelFromPeak (p.x), p.db, 1e-3f) << p.x;

    // An infinite peak does not pin the bar at the top for good.
    Meter pinned (true);
    // Infinity becomes a finite 100 dB, so the bar can come down: 220 dB at 1.2 dB a refresh takes
    // 184 refreshes, and HOT needs 120, both within the 200 below.
    pinned.feed (kInf);
    for (int i = 0; i < 200; ++i)
        pinned.feed (0.0f);
    EXPECT_FLOAT_EQ (pinned.barDb, -120.0f);
    EXPECT_FLOAT_EQ (pinned.hotDb, -120.0f);
    // An ordered comparison with NaN is false, so NaN could stick in a held maximum. The next feed
    // has to replace it with the new level, 20 * log10 (0.1) = -20 dB.
    pinned.barDb = kNan;
    pinned.peakDb = kNan;
    pinned.feed (0.1f);
    EXPECT_FLOAT_EQ (pinned.barDb, -20.0f);
    EXPECT_FLOAT_EQ (pinned.peakDb, -20.0f);
}

TEST (MeterRules, TrimGestureValues)
{
    // A pixel is worth 0.1 dB, or 0.02 dB in fine mode, and moving down lowers the trim. The
    // result is rounded to tenths and held between -12 and 0. A NaN distance keeps the start
    // value, while an infinite one goes to the end of the range.
    const struct
    {
        float start, pixelsDown;
        bool fine;
        float result;
    } drags[] = {
        { -3.0f, -50.0f, false, 0.0f }, // up 50 from -3: held at 0
        { -3.0f, 200.0f, false, -12.0f }, // down 200: held at -12
        { 0.0f, 25.0f, true, -0.5f }, // Shift: 0.02 dB a pixel
        { 0.0f, 24.6f, true, -0.5f }, // distances round to whole pixels
        { 0.0f, 2.4f, true, 0.0f }, // -0.04 rounds to 0.0
        { 0.0f, 3.0f, true, -0.1f }, // -0.06 rounds to -0.1
        { -5.0f, 7.0f, false, -5.7f },
        { -5.0f, -7.0f, false, -4.3f },
        { -2.5f, 0.0f, false, -2.5f },
        { -12.0f, 1.0f, false, -12.0f },
        { -3.0f, kNan, false, -3.0f },
        { -3.0f, kInf, false, -12.0f },
    };
    for (const auto& d : drags)
        EXPECT_NEAR (meter::dragTrim (d.start, d.pixelsDown, d.fine), d.result, 1e-5f) << d.start << " " << d.pixelsDown;

    // The sign of the delta alone counts: -0.1 moves the trim by the same half decibel as -1, and
    // 0 by nothing. Near an end the step is cut short, so -11.8 - 0.5 stops at -12.
    const struct
    {
        float trim, delta, result;
    } wheels[] = { { -3.0f, 1.0f, -2.5f }, { -3.0f, -0.1f, -3.5f }, { -3.0f, 0.0f, -3.0f }, { -12.0f, -1.0f, -12.0f }, { 0.0f, 1.0f, 0.0f }, { -0.2f, 1.0f, 0.0f }, { -11.8f, -1.0f, -12.0f } };
    for (const auto& w : wheels)
        EXPECT_FLOAT_EQ (meter::wheelTrim (w.trim, w.delta), w.result) << w.trim << " " << w.delta;

    EXPECT_FLOAT_EQ (meter::roundToTenth (-0.25f), -0.3f);
    EXPECT_FLOAT_EQ (meter::roundToTenth (0.25f), 0.3f);
}

TEST (MeterRules, ScaleAndLegendTexts)
{
    const juce::String minus (juce::CharPointer_UTF8 ("\xe2\x88\x92"));
    using Marks = std::vector<float>;
    EXPECT_EQ (meter::shownScale (true, -3.0f), (Marks { 0.0f, -3.0f, -6.0f, -12.0f, -24.0f }));
    EXPECT_EQ (meter::shownScale (false, -1.0f), (Marks { -6.0f, -12.0f, -24.0f })) << "the ceiling's value replaces 0";
    EXPECT_EQ (meter::shownScale (false, -0.5f), (Marks { -6.0f, -12.0f, -24.0f }));
    // A fixed figure gives way to a ceiling close by: 1 dB is too near, so -7 removes -6, and 3 dB
    // is far enough, so -9 removes nothing. A NaN ceiling removes nothing either.
    EXPECT_EQ (meter::shownScale (false, -7.0f), (Marks { 0.0f, -12.0f, -24.0f }));
    EXPECT_EQ (meter::shownScale (false, -9.0f), (Marks { 0.0f, -6.0f, -12.0f, -24.0f }));
    EXPECT_EQ (meter::shownScale (false, kNan), (Marks { 0.0f, -6.0f, -12.0f, -24.0f }));
    EXPECT_EQ (meter::scaleText (0.0f), "0");
    EXPECT_EQ (meter::scaleText (-12.0f), minus + "12");
    EXPECT_EQ (meter::ceilingText (-1.0f), minus + "1.0");
    EXPECT_EQ (meter::ceilingText (-0.5f), minus + "0.5");
    EXPECT_TRUE (meter::isHot (-2.0f, -3.0f));
    EXPECT_FALSE (meter::isHot (-3.0f, -3.0f));
    EXPECT_TRUE (meter::isTooHot (-0.9f));
    EXPECT_FALSE (meter::isTooHot (-1.0f));
}

namespace
{
/** The IN meter bound to a processor's inTrim, as the editor binds it. */
struct MeterTrim : public kalvo::uitest::UiFixture, private juce::AudioProcessorParameter::Listener
{
    // The order matters: trim refers into processor, and the meters come after both, so their
    // attachments are destroyed while the parameter still exists.
    KT07AudioProcessor processor;
    juce::RangedAudioParameter& trim = kalvo::test::param (processor, "inTrim");
    Meter in { true };
    Meter out { false };
    int gesturesBegun = 0, gesturesEnded = 0;

    MeterTrim()
    {
        in.setBounds (0, 0, 92, 250);
        out.setBounds (0, 0, 92, 250);
        // ParameterAttachment calls back at once for a change made on the message thread, so a
        // test running there can read in.trimDb straight after the parameter changes.
        in.attachment = std::make_unique<juce::ParameterAttachment> (trim, [this] (float v)
                                                                     { in.trimDb = v; });
        in.attachment->sendInitialUpdate();
        trim.addListener (this);
    }
    ~MeterTrim() override { trim.removeListener (this); }

    void parameterValueChanged (int, float) override {}
    void parameterGestureChanged (int, bool starting) override { ++(starting ? gesturesBegun : gesturesEnded); }

    float trimDb() { return kalvo::test::getParam (processor, "inTrim"); }

    // Sends a press, two moves and a release that share one press position, so dy is the whole
    // distance and not a step. The 3 pixels sideways must not affect the trim.
    void drag (Meter& m, float dy, juce::ModifierKeys mods = {})
    {
        const juce::Point<float> down (46.0f, 120.0f);
        m.mouseDown (kalvo::uitest::mouseAt (m, down, down, mods));
        m.mouseDrag (kalvo::uitest::mouseAt (m, down.translated (3.0f, dy * 0.5f), down, mods));
        m.mouseDrag (kalvo::uitest::mouseAt (m, down.translated (3.0f, dy), down, mods));
        m.mouseUp (kalvo::uitest::mouseAt (m, down.translated (3.0f, dy), down, mods));
    }

    void wheel (Meter& m, float deltaY)
    {
        juce::MouseWheelDetails w {};
        w.deltaY = deltaY;
        m.mouseWheelMove (kalvo::uitest::mouseAt (m, { 46.0f, 120.0f }), w);
    }
};
} // namespace

TEST_F (MeterTrim, DragWheelAndDoubleClickSetTheTrimAsGestures)
{
    kalvo::test::setParam (processor, "inTrim", -3.0f);
    EXPECT_FLOAT_EQ (in.trimDb, -3.0f);

    // 50 pixels up from -3 dB asks for 2 dB and is held at 0. Two moves are sent, yet the host
    // must see a single gesture.
    drag (in, -50.0f);
    EXPECT_FLOAT_EQ (trimDb(), 0.0f);
    EXPECT_EQ (gesturesBegun, 1);
    EXPECT_EQ (gesturesEnded, 1);

    drag (in, 200.0f);
    EXPECT_FLOAT_EQ (trimDb(), -12.0f);

    kalvo::test::setParam (processor, "inTrim", 0.0f);
    drag (in, 25.0f, juce::ModifierKeys::shiftModifier);
    EXPECT_NEAR (trimDb(), -0.5f, 1e-4f);
    EXPECT_NEAR (in.trimDb, -0.5f, 1e-4f);

    // The wheel: half a decibel a step, held to the range.
    kalvo::test::setParam (processor, "inTrim", -12.0f);
    const int before = gesturesBegun;
    wheel (in, -1.0f);
    EXPECT_FLOAT_EQ (trimDb(), -12.0f);
    wheel (in, 0.5f);
    EXPECT_FLOAT_EQ (trimDb(), -11.5f);
    EXPECT_EQ (gesturesBegun - before, 1) << "a held value sends nothing; a change is one gesture";
    wheel (in, 0.0f);
    EXPECT_FLOAT_EQ (trimDb(), -11.5f);

    // A double-click within its own press: one gesture in all, ending at 0 dB.
    const int begunBefore = gesturesBegun, endedBefore = gesturesEnded;
    // The reset to 0 dB has to happen inside the gesture the press opened. Counts are compared as
    // differences, because the drags and wheel steps above have already added to them.
    const juce::Point<float> p (46.0f, 120.0f);
    in.mouseDown (kalvo::uitest::mouseAt (in, p, p));
    in.mouseDoubleClick (kalvo::uitest::mouseAt (in, p, p, {}, 2));
    in.mouseUp (kalvo::uitest::mouseAt (in, p, p, {}, 2));
    EXPECT_FLOAT_EQ (trimDb(), 0.0f);
    EXPECT_EQ (gesturesBegun - begunBefore, 1);
    EXPECT_EQ (gesturesEnded - endedBefore, 1);

    // A double-click on its own is a complete gesture.
    kalvo::test::setParam (processor, "inTrim", -4.0f);
    in.mouseDoubleClick (kalvo::uitest::mouseAt (in, p, p, {}, 2));
    EXPECT_FLOAT_EQ (trimDb(), 0.0f);
    EXPECT_EQ (gesturesBegun, gesturesEnded);
}

TEST_F (MeterTrim, TheOutMeterAndAMeterWithoutAttachmentIgnoreTheMouse)
{
    kalvo::test::setParam (processor, "inTrim", -3.0f);
    // The OUT meter gets an attachment on purpose, so that what makes it ignore the mouse is being
    // the OUT meter and not a null pointer.
    out.attachment = std::make_unique<juce::ParameterAttachment> (trim, [] (float) {});
    drag (out, 100.0f);
    wheel (out, 1.0f);
    out.mouseDoubleClick (kalvo::uitest::mouseAt (out, { 10.0f, 10.0f }));
    EXPECT_FLOAT_EQ (trimDb(), -3.0f);

    in.attachment.reset();
    drag (in, 100.0f);
    wheel (in, 1.0f);
    EXPECT_FLOAT_EQ (trimDb(), -3.0f);
    EXPECT_EQ (gesturesBegun, 0);
}

namespace
{
struct MeterRender : public kalvo::uitest::UiFixture
{
    /** The centre of segment k of a 92 x 250 meter. */
    static juce::Point<float> segmentCentre (bool isIn, int k)
    {
        const float c = Meter::columnLeft (isIn, 92.0f);
        // The scale's bottom is at y = 210 and it is 176 high. 31 gaps of 1.5 take 46.5 of that,
        // which leaves p = 129.5 / 32 = 4.047 for each segment.
        const float B = 210.0f, S = 176.0f, p = (S - 46.5f) / 32.0f;
        // Counted up from the bottom: segment 1 spans 205.95 to 210, and the top of segment 32 is
        // 210 - 129.5 - 46.5 = 34, the scale's upper end.
        const float top = B - static_cast<float> (k) * p - 1.5f * static_cast<float> (k - 1);
        return { c + 6.0f, top + p * 0.5f };
    }
};
} // namespace

TEST_F (MeterRender, LitSegmentsShowTheirZoneColours)
{
    Meter in (true);
    in.setBounds (0, 0, 92, 250);
    in.readout = "-2.5 dB";
    in.trimDb = -2.5f;
    in.barDb = -2.0f; // up to segment 28 (amber)
    // Height 0.96 * 32 = 30.72 lies in segment 31. The bar at -2 dB has height 0.9, below the
    // middle of 30 (0.922), so 30 stays dark between bar and marker.
    in.peakDb = -0.8f; // the marker in segment 31 (red)
    in.hotDb = -0.5f; // TOO HOT

    for (const float scale : { 1.0f, 1.5f })
    {
        SCOPED_TRACE (scale);
        const auto r = kalvo::uitest::render (in, scale);
        kalvo::uitest::savePng (r.image, "meter-in-" + juce::String (scale) + "x");
        auto at = [&] (int k)
        { const auto p = segmentCentre (true, k); return r.at (p.x, p.y); };

        EXPECT_LT (distance (at (5), ck::col::vfd), 12);
        EXPECT_LT (distance (at (27), ck::col::vfd), 12);
        EXPECT_LT (distance (at (28), colours::amber), 12);
        EXPECT_LT (distance (at (31), ck::col::hot), 12) << "the peak marker";
        // Unlit segments are their colour at alpha 0x1a over the dark glass.
        EXPECT_LT (at (30).getBrightness(), 0.2f);
        EXPECT_LT (at (32).getBrightness(), 0.2f);
        EXPECT_GT (at (30).getRed(), at (30).getGreen()) << "a dim amber";
        // The TOO HOT LED is lit.
        const float c = Meter::columnLeft (true, 92.0f);
        EXPECT_LT (distance (r.at (c + 22.0f, 8.0f), ck::col::led), 40);
        // The -3 mark's ticks on both sides of the column.
        const float y = 210.0f - meter::fractionOf (-3.0f) * 176.0f;
        // Here y is 210 - 0.85 * 176 = 60.4. The test sets no markDb, so the -3 dB mark is the IN
        // meter's default.
        EXPECT_LT (distance (r.at (c - 8.0f, y), ck::col::ink), 40);
        EXPECT_LT (distance (r.at (c + 20.0f, y), ck::col::ink), 40);
        EXPECT_EQ (r.marginPixelsTouched(), 0);
    }
}

TEST_F (MeterRender, OutMeterShowsTheCeilingTicksAndRedAboveIt)
{
    Meter out (false);
    out.setBounds (0, 0, 92, 250);
    out.markDb = -1.0f;
    out.readout = "-1.0 dBTP";
    out.barDb = 0.0f;

    for (const float scale : { 1.0f, 1.5f })
    {
        SCOPED_TRACE (scale);
        const auto r = kalvo::uitest::render (out, scale);
        kalvo::uitest::savePng (r.image, "meter-out-" + juce::String (scale) + "x");
        auto at = [&] (int k)
        { const auto p = segmentCentre (false, k); return r.at (p.x, p.y); };
        EXPECT_LT (distance (at (30), ck::col::vfd), 12);
        EXPECT_LT (distance (at (31), ck::col::hot), 12);
        EXPECT_LT (distance (at (32), ck::col::hot), 12);

        const float c = Meter::columnLeft (false, 92.0f);
        const float y = 210.0f - meter::fractionOf (-1.0f) * 176.0f;
        EXPECT_LT (distance (r.at (c - 8.0f, y), ck::col::ink), 40) << "ceiling tick left";
        EXPECT_LT (distance (r.at (c + 20.0f, y), ck::col::ink), 40) << "ceiling tick right";
        // Just above and below the ticks there is only the panel.
        EXPECT_EQ (r.at (c - 8.0f, y - 3.0f).getAlpha(), 0);
        EXPECT_EQ (r.at (c - 8.0f, y + 3.0f).getAlpha(), 0);
        EXPECT_EQ (r.marginPixelsTouched(), 0);
    }
}

TEST_F (MeterRender, BadValuesDrawInsideTheMeter)
{
    // Besides the non-finite values there are finite ones far off the scale, whose positions would
    // fall outside the bounds if they were not clamped.
    const float bad[] = { kNan, kInf, -kInf, 1.0e30f, -1.0e30f, 5.0f, -500.0f };
    for (const bool isIn : { true, false })
        for (const float v : bad)
        {
            Meter m (isIn);
            m.setBounds (0, 0, 92, 250);
            m.barDb = m.peakDb = m.hotDb = m.markDb = m.trimDb = v;
            m.readout = juce::String::repeatedString ("-123456789 dB ", 20);
            const auto r = kalvo::uitest::render (m, 1.5f);
            EXPECT_EQ (r.marginPixelsTouched(), 0) << isIn << " " << v;
        }

    // Sizes too small for the scale, and empty.
    for (const auto& size : { juce::Point<int> (10, 20), juce::Point<int> (0, 0), juce::Point<int> (92, 74), juce::Point<int> (300, 90) })
    {
        Meter m (true);
        m.setBounds (0, 0, size.x, size.y);
        m.barDb = 0.0f;
        // The empty meter is built and given its size but not painted, since its image would be
        // nothing but margin.
        if (size.x > 0)
        {
            const auto r = kalvo::uitest::render (m, 1.0f);
            EXPECT_EQ (r.marginPixelsTouched(), 0) << size.toString();
        }
    }
}

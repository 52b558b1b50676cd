/*
 * Tests the activity strip, the status pill and the two-key bounce selector. For each, the static
 * rules for sizes, colours and hit areas are checked with numbers first, and the painting tests
 * then use the same functions to find the pixels they read. Mouse handlers are called directly
 * with synthetic events, so no window is needed. The selector tests also run against a real
 * processor parameter, where the selection has to follow what the parameter reports.
 */
#include "UiTestSupport.h"

#include "processor/PluginProcessor.h"
#include "support/ProcessorHelpers.h"
#include "ui/ActivityStrip.h"
#include "ui/BounceSelector.h"
#include "ui/DrawingKit.h"
#include "ui/Palette.h"
#include "ui/StatusPill.h"

#include <gtest/gtest.h>

#include <limits>

using namespace kt07ui;
using kalvo::uitest::distance;

namespace
{
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
struct WidgetsRender : public kalvo::uitest::UiFixture
{
};
} // namespace

TEST (ActivityStripRules, CellsSegmentsAndTheSaturateCell)
{
    // Six cells of 102 with five gaps of 20 fill the 712, so cell 5 starts at 5 * 122 = 610.
    // Inside a cell, 7 at each side and 13 gaps of 2 leave 102 - 14 - 26 = 62 for 14 segments.
    EXPECT_FLOAT_EQ (ActivityStrip::cellWidth (712.0f), 102.0f);
    EXPECT_FLOAT_EQ (ActivityStrip::segmentWidth (102.0f), 62.0f / 14.0f);
    EXPECT_FLOAT_EQ (ActivityStrip::cellLeft (5, 712.0f), 610.0f);
    EXPECT_EQ (ActivityStrip::segmentRows (50.0f), juce::Range<float> (30.0f, 40.0f));
    EXPECT_FLOAT_EQ (ActivityStrip::segmentRows (38.0f).getLength(), 10.0f) << "10 high whenever the window is 18 or more";
    EXPECT_FLOAT_EQ (ActivityStrip::segmentRows (70.0f).getLength(), 10.0f);
    EXPECT_FLOAT_EQ (ActivityStrip::segmentRows (25.0f).getLength(), 0.0f);

    // Up to 0.005 counts as nothing. Above that at least one segment is lit, though 0.01 * 14 is
    // only 0.14, and 0.96 * 14 = 13.44 gives 13. Values past either end are clamped, infinities
    // included, and NaN lights none.
    const struct
    {
        float value;
        int lit;
    } values[] = { { 0.0f, 0 }, { 0.004f, 0 }, { 0.005f, 0 }, { 0.01f, 1 }, { 0.05f, 1 }, { 0.5f, 7 }, { 0.96f, 13 }, { 1.0f, 14 }, { 1.2f, 14 }, { -0.5f, 0 }, { kNan, 0 }, { kInf, 14 }, { -kInf, 0 } };
    for (const auto& v : values)
        EXPECT_EQ (ActivityStrip::litSegments (v.value), v.lit) << v.value;

    // The cell includes its left and top edges and excludes the right and bottom ones: 610 is in,
    // 712 and 50 are out.
    const struct
    {
        float x, y;
        bool inside;
    } points[] = { { 610.0f, 0.0f, true }, { 711.9f, 49.9f, true }, { 712.0f, 10.0f, false }, { 609.9f, 10.0f, false }, { 650.0f, 50.0f, false }, { 650.0f, -0.1f, false }, { 100.0f, 10.0f, false } };
    for (const auto& p : points)
        EXPECT_EQ (ActivityStrip::inSaturateCell ({ p.x, p.y }, 712.0f, 50.0f), p.inside) << p.x << "," << p.y;
}

TEST (ActivityStripRules, SaturateShowsItsAmountOnlyWhileOn)
{
    // Cells 0 to 4 show the activity array and cell 5 the saturate amount. The first checks rely
    // on saturateOn being false in a new strip.
    ActivityStrip strip;
    strip.activity = { 0.1f, 0.2f, 0.3f, 0.4f, 0.5f };
    strip.saturateAmount = 0.8f;
    EXPECT_FLOAT_EQ (strip.valueOf (3), 0.4f);
    EXPECT_FLOAT_EQ (strip.valueOf (5), 0.0f);
    EXPECT_STREQ (ActivityStrip::saturateCaption (false), "SATURATE  OFF");
    strip.saturateOn = true;
    EXPECT_FLOAT_EQ (strip.valueOf (5), 0.8f);
    EXPECT_STREQ (ActivityStrip::saturateCaption (true), "SATURATE");
}

TEST (ActivityStripRules, ClicksCountWhereTheButtonIsReleased)
{
    ActivityStrip strip;
    strip.setBounds (0, 0, 712, 50);
    int clicks = 0;
    strip.onSaturateClick = [&]
    { ++clicks; };

    // No mouseDown is sent: the press position travels in the mouseUp event, and these two cases
    // show that it has no say in the toggle.
    const juce::Point<float> inCell (650.0f, 30.0f), elsewhere (100.0f, 30.0f);
    // Pressed on the cell, released outside: no toggle.
    strip.mouseUp (kalvo::uitest::mouseAt (strip, elsewhere, inCell));
    EXPECT_EQ (clicks, 0);
    // Pressed elsewhere, released on the cell: a toggle.
    strip.mouseUp (kalvo::uitest::mouseAt (strip, inCell, elsewhere));
    EXPECT_EQ (clicks, 1);

    strip.mouseMove (kalvo::uitest::mouseAt (strip, inCell, inCell));
    EXPECT_TRUE (strip.saturateHover);
    strip.mouseMove (kalvo::uitest::mouseAt (strip, elsewhere, elsewhere));
    EXPECT_FALSE (strip.saturateHover);
    // Hover is switched on again first, as the mouseExit check would otherwise pass with a handler
    // that does nothing.
    strip.mouseMove (kalvo::uitest::mouseAt (strip, inCell, inCell));
    strip.mouseExit (kalvo::uitest::mouseAt (strip, { 800.0f, 30.0f }, { 800.0f, 30.0f }));
    EXPECT_FALSE (strip.saturateHover);
}

namespace
{
/** Counts a cell's segments drawn at full strength. */
int brightSegments (const kalvo::uitest::Render& r, int cell, float alphaFloor)
{
    const float c = ActivityStrip::cellWidth (712.0f);
    const float w = ActivityStrip::segmentWidth (c);
    const float x = ActivityStrip::cellLeft (cell, 712.0f);
    int n = 0;
    for (int j = 0; j < ActivityStrip::segmentsPerCell; ++j)
    {
        // Samples the centre of segment j: 7 in from the cell's edge, then j steps of width plus
        // gap. y = 35 is the middle of the rows 30 to 40 in a strip 50 high.
        const auto px = r.at (x + 7.0f + static_cast<float> (j) * (w + 2.0f) + w * 0.5f, 35.0f);
        // The floor is compared with the red channel: 200 lets through lit segments at full
        // strength, 80 also the dimmed ones.
        if (px.getRed() > alphaFloor)
            ++n;
    }
    return n;
}
} // namespace

TEST_F (WidgetsRender, StripLightsSegmentsByActivity)
{
    ActivityStrip strip;
    strip.setBounds (0, 0, 712, 50);
    // By the litSegments rule these give 0, 1, 7, 14 and 0 segments, which covers the cut-off, the
    // minimum of one, the clamp and NaN in a single picture.
    strip.activity = { 0.004f, 0.01f, 0.5f, 1.2f, kNan };
    strip.saturateAmount = 1.0f; // off: shows nothing
    strip.live = true;

    for (const float scale : { 1.0f, 1.5f })
    {
        SCOPED_TRACE (scale);
        const auto r = kalvo::uitest::render (strip, scale);
        kalvo::uitest::savePng (r.image, "strip-live-" + juce::String (scale) + "x");
        EXPECT_EQ (brightSegments (r, 0, 200), 0);
        EXPECT_EQ (brightSegments (r, 1, 200), 1);
        EXPECT_EQ (brightSegments (r, 2, 200), 7);
        EXPECT_EQ (brightSegments (r, 3, 200), 14);
        EXPECT_EQ (brightSegments (r, 4, 200), 0);
        EXPECT_EQ (brightSegments (r, 5, 200), 0) << "SATURATE off lights nothing";
        // A lit segment is the strip's red at full strength.
        const float x = ActivityStrip::cellLeft (3, 712.0f) + 7.0f + 2.0f;
        EXPECT_LT (distance (r.at (x, 35.0f), ck::col::hot), 12);
        // The SATURATE LED is dark while off.
        EXPECT_LT (distance (r.at (ActivityStrip::cellLeft (5, 712.0f) + 4.0f, 7.0f), ck::col::ledOff), 20);
        EXPECT_EQ (r.marginPixelsTouched(), 0);
    }

    // Not live: lit segments are dimmed to 40 %.
    strip.live = false;
    strip.saturateOn = true;
    const auto dim = kalvo::uitest::render (strip, 1.0f);
    kalvo::uitest::savePng (dim.image, "strip-dim-saturate-on-1x");
    // The same 14 segments fail the floor of 200 and pass that of 80, so they are dimmed and not
    // dark. The SATURATE LED keeps its full colour, as dimming applies to the segments.
    EXPECT_EQ (brightSegments (dim, 3, 200), 0);
    EXPECT_EQ (brightSegments (dim, 3, 80), 14);
    EXPECT_EQ (brightSegments (dim, 5, 80), 14);
    EXPECT_LT (distance (dim.at (ActivityStrip::cellLeft (5, 712.0f) + 4.0f, 7.0f), ck::col::led), 40) << "SATURATE LED lit";
}

TEST_F (WidgetsRender, StripDrawsBadSizesAndValuesInside)
{
    // 90 is narrower than the five 20-pixel gaps of the full strip, which would leave no room for
    // cells. 10 is too low for the segment rows, and 130 x 200 is narrow and tall.
    for (const auto& size : { juce::Point<int> (712, 50), juce::Point<int> (90, 50), juce::Point<int> (200, 10), juce::Point<int> (130, 200) })
    {
        ActivityStrip strip;
        strip.setBounds (0, 0, size.x, size.y);
        strip.activity = { kInf, -kInf, kNan, 1.0e30f, -1.0e30f };
        strip.saturateOn = true;
        strip.saturateAmount = kNan;
        const auto r = kalvo::uitest::render (strip, 1.5f);
        EXPECT_EQ (r.marginPixelsTouched(), 0) << size.toString();
    }
}

TEST (StatusPillRules, PulseAndLed)
{
    const float pi = juce::MathConstants<float>::pi;
    // A pulsing LED follows 0.725 + 0.275 * sin (phase), between 0.45 and 1: phase 0 gives 0.725.
    // Without pulsing, or with a phase that is not finite, the factor is 1.
    const struct
    {
        bool pulsing;
        float phase, k;
    } pulses[] = { { false, 0.0f, 1.0f }, { false, 1.0f, 1.0f }, { true, -pi / 2.0f, 0.45f }, { true, pi / 2.0f, 1.0f }, { true, 0.0f, 0.725f }, { true, kNan, 1.0f }, { true, kInf, 1.0f } };
    for (const auto& p : pulses)
        EXPECT_NEAR (StatusPill::pulse (p.pulsing, p.phase), p.k, 1e-5f) << p.pulsing << " " << p.phase;

    EXPECT_FALSE (StatusPill::ledOn (colours::mute));
    EXPECT_FALSE (StatusPill::ledOn (juce::Colours::transparentBlack));
    EXPECT_FALSE (StatusPill::ledOn (colours::teal.withAlpha ((juce::uint8) 0)));
    EXPECT_TRUE (StatusPill::ledOn (colours::teal));
    EXPECT_TRUE (StatusPill::ledOn (colours::mute.withAlpha ((juce::uint8) 0x80))) << "only mute itself means off";

    // The pulse scales the alpha: 255 * 0.45 = 114.75, rounded to 115. A colour that already has
    // alpha 100 keeps it at the top of the pulse, so the two multiply.
    EXPECT_EQ (StatusPill::shownColour (colours::orange, true, -pi / 2.0f).getAlpha(), 115);
    EXPECT_EQ (StatusPill::shownColour (colours::orange, false, -pi / 2.0f), colours::orange);
    EXPECT_EQ (StatusPill::shownColour (colours::orange.withAlpha ((juce::uint8) 100), true, pi / 2.0f).getAlpha(), 100);
}

TEST_F (WidgetsRender, PillShowsItsLedAndClicksInside)
{
    StatusPill pill;
    pill.setBounds (0, 0, 128, 30);
    pill.text = "LISTENING";
    int clicks = 0;
    pill.onClick = [&]
    { ++clicks; };

    const float ledX = 0.5f + 13.0f, ledY = 0.5f + 27.5f / 2.0f;
    for (const float scale : { 1.0f, 1.5f })
    {
        SCOPED_TRACE (scale);
        pill.ledColour = colours::orange;
        pill.pulsing = false;
        const auto lit = kalvo::uitest::render (pill, scale);
        kalvo::uitest::savePng (lit.image, "pill-lit-" + juce::String (scale) + "x");
        EXPECT_LT (distance (lit.at (ledX + 1.0f, ledY + 1.0f), colours::orange), 30);

        // Mute wins over pulsing: the LED has to show its unlit colour whatever the phase.
        pill.ledColour = colours::mute;
        pill.pulsing = true;
        const auto off = kalvo::uitest::render (pill, scale);
        kalvo::uitest::savePng (off.image, "pill-mute-" + juce::String (scale) + "x");
        EXPECT_LT (distance (off.at (ledX + 1.0f, ledY + 1.0f), ck::col::ledOff), 20);
        // The caption is printed right of the LED.
        int inked = 0;
        // Walks along the pill's middle line in half-pixel steps, 180 samples, and counts the
        // bright ones. This shows that text is there without depending on the shape of its
        // letters.
        for (float x = 30.0f; x < 120.0f; x += 0.5f)
            inked += off.at (x, 15.0f).getBrightness() > 0.6f ? 1 : 0;
        EXPECT_GT (inked, 5);
        EXPECT_EQ (off.marginPixelsTouched(), 0);
    }

    // The last pixel inside a 128 x 30 pill. The next two releases, at x = 128 and y = -1, are
    // just outside and must not count.
    pill.mouseUp (kalvo::uitest::mouseAt (pill, { 127.0f, 29.0f }));
    EXPECT_EQ (clicks, 1);
    pill.mouseUp (kalvo::uitest::mouseAt (pill, { 128.0f, 10.0f }));
    pill.mouseUp (kalvo::uitest::mouseAt (pill, { 10.0f, -1.0f }));
    EXPECT_EQ (clicks, 1);
    // Calling an empty std::function throws, so the pill has to check for a callback before a
    // click reaches it.
    pill.onClick = nullptr;
    pill.mouseUp (kalvo::uitest::mouseAt (pill, { 10.0f, 10.0f }));
    EXPECT_EQ (clicks, 1);
}

TEST (BounceSelectorRules, KeySizesFollowTheHeight)
{
    // A key is (190 - gap) / 2 wide, so gap 5 gives 92.5 and gap 3 gives 93.5, and its face is 1
    // narrower. The face height is h - 2.5 but not below 0. The gap narrows somewhere between 23
    // and 20, and the LED zone disappears between 17 and 16.
    const struct
    {
        float h, gap, zone, keyW, faceH;
    } cases[] = { { 24.0f, 5.0f, 10.0f, 92.5f, 21.5f }, { 23.0f, 5.0f, 10.0f, 92.5f, 20.5f }, { 20.0f, 3.0f, 10.0f, 93.5f, 17.5f }, { 17.0f, 3.0f, 10.0f, 93.5f, 14.5f }, { 16.0f, 3.0f, 0.0f, 93.5f, 13.5f }, { 1.0f, 3.0f, 0.0f, 93.5f, 0.0f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.h);
        const auto k0 = BounceSelector::keyLayout (0, 190.0f, c.h, false);
        const auto k1 = BounceSelector::keyLayout (1, 190.0f, c.h, true);
        EXPECT_FLOAT_EQ (k0.gap, c.gap);
        EXPECT_FLOAT_EQ (k0.ledZone, c.zone);
        EXPECT_FLOAT_EQ (k0.face.getWidth(), c.keyW - 1.0f);
        EXPECT_FLOAT_EQ (k0.face.getHeight(), c.faceH);
        EXPECT_FLOAT_EQ (k0.face.getX(), 0.5f);
        EXPECT_FLOAT_EQ (k0.face.getY(), 0.5f);
        EXPECT_FLOAT_EQ (k1.face.getX(), c.keyW + c.gap + 0.5f);
        EXPECT_FLOAT_EQ (k1.face.getY(), 1.5f) << "the selected key is pressed in";
    }

    // The width is halved as an integer, so 191 splits at 95 just as 190 does. There is no dead
    // zone: the gap between the keys belongs to one or the other, and x = -5 still means key 0.
    EXPECT_EQ (BounceSelector::keyAt (94, 190), 0);
    EXPECT_EQ (BounceSelector::keyAt (95, 190), 1);
    EXPECT_EQ (BounceSelector::keyAt (95, 191), 1);
    EXPECT_EQ (BounceSelector::keyAt (-5, 191), 0);
}

TEST_F (WidgetsRender, CaptionsShrinkHalfAPointAtATimeDownToEight)
{
    const juce::String caption ("STREAMING");
    const float full = caps (10.0f).getHeight();
    // Wide enough: the caps style at 10 as it is.
    EXPECT_FLOAT_EQ (BounceSelector::captionFont (caption, BounceSelector::keyLayout (0, 400.0f, 24.0f, false)).getHeight(), full);

    // Narrower: the largest height, in steps of 0.5, at which caption and LED fit.
    const auto key = BounceSelector::keyLayout (0, 130.0f, 24.0f, false);
    // At width 130 the key is 62.5 wide and its face 61.5; less 10 of padding and the LED zone of
    // 10, the caption has 41.5.
    const auto font = BounceSelector::captionFont (caption, key);
    const float room = key.face.getWidth() - 10.0f - key.ledZone;
    EXPECT_LT (font.getHeight(), full);
    EXPECT_LE (font.getStringWidthFloat (caption), room);
    // One step larger must no longer fit. Without this check a font that shrank too far would pass
    // as well.
    EXPECT_GT (font.withHeight (font.getHeight() + 0.5f).getStringWidthFloat (caption), room);
    EXPECT_NEAR (std::fmod (full - font.getHeight(), 0.5f), 0.0f, 1e-3f);

    // Far too narrow: stops at a height of 8 or just above, and is drawn as it is.
    const auto tiny = BounceSelector::captionFont (caption, BounceSelector::keyLayout (0, 40.0f, 24.0f, false));
    // Here the room is 16.5 - 20, below zero, so no height can fit and the floor alone ends the
    // shrinking. The last step may land anywhere above 7.5 and up to 8.
    EXPECT_LE (tiny.getHeight(), 8.0f);
    EXPECT_GT (tiny.getHeight(), 7.5f);

    // The key's caption follows the same rule against its caption area.
    const auto keyFont = ck::shrinkToFit ("START AGAIN", caps (10.0f), 20.0f);
    EXPECT_LE (keyFont.getHeight(), 8.0f);
    EXPECT_GT (keyFont.getHeight(), 7.5f);
}

namespace
{
struct BounceSelectorFixture : public kalvo::uitest::UiFixture
{
    // Has to stay above selector, which is built on one of its parameters and must be destroyed
    // before it.
    KT07AudioProcessor processor;
    BounceSelector selector { kalvo::test::param (processor, "bounceFor") };
    int changes = 0;

    BounceSelectorFixture()
    {
        selector.setBounds (0, 0, 190, 24);
        selector.onChange = [this]
        { ++changes; };
    }
};
} // namespace

TEST_F (BounceSelectorFixture, FollowsTheParameterAndClicksChangeIt)
{
    kalvo::test::setParam (processor, "bounceFor", 0.0f);
    EXPECT_EQ (selector.selected, 0);

    // The selected key does nothing.
    changes = 0;
    // x = 20 is in the left half, key 0, which is already selected. The counter was cleared first
    // because setting the parameter may have added to it.
    selector.mouseDown (kalvo::uitest::mouseAt (selector, { 20.0f, 10.0f }));
    EXPECT_EQ (kalvo::test::getParam (processor, "bounceFor"), 0.0f);
    EXPECT_EQ (changes, 0);

    // The other key sets the parameter; the selection follows its report.
    selector.mouseDown (kalvo::uitest::mouseAt (selector, { 150.0f, 10.0f }));
    EXPECT_EQ (kalvo::test::getParam (processor, "bounceFor"), 1.0f);
    EXPECT_EQ (selector.selected, 1);
    EXPECT_EQ (changes, 1);

    // A change from elsewhere (a preset, the host) is followed too.
    kalvo::test::setParam (processor, "bounceFor", 0.0f);
    EXPECT_EQ (selector.selected, 0);
    // The click and the outside change have each been reported once, so onChange does not depend
    // on where a change came from.
    EXPECT_EQ (changes, 2);

    selector.mouseMove (kalvo::uitest::mouseAt (selector, { 100.0f, 10.0f }));
    EXPECT_EQ (selector.hovered, 1);
    selector.mouseExit (kalvo::uitest::mouseAt (selector, { 300.0f, 10.0f }));
    EXPECT_EQ (selector.hovered, -1);
}

TEST_F (BounceSelectorFixture, StartsInStepWithTheParameter)
{
    kalvo::test::setParam (processor, "bounceFor", 1.0f);
    // Built after the parameter has changed, so no later report can correct it: the constructor
    // itself has to read the current value.
    BounceSelector late (kalvo::test::param (processor, "bounceFor"));
    EXPECT_EQ (late.selected, 1);
}

TEST_F (BounceSelectorFixture, SelectedKeyIsPressedInWithItsLedLit)
{
    kalvo::test::setParam (processor, "bounceFor", 1.0f);
    // One height for each form of the selector: wide gap with LEDs, narrow gap with LEDs, and
    // narrow gap without.
    for (const int h : { 24, 20, 16 })
    {
        selector.setSize (190, h);
        for (const float scale : { 1.0f, 1.5f })
        {
            SCOPED_TRACE (juce::String (h) + " " + juce::String (scale));
            const auto r = kalvo::uitest::render (selector, scale);
            kalvo::uitest::savePng (r.image, "selector-" + juce::String (h) + "-" + juce::String (scale) + "x");
            EXPECT_EQ (r.marginPixelsTouched(), 0);

            // Each key's LED sits just left of its centred caption: find the
            // brightest red pixel of the right (selected) key.
            const auto k1 = BounceSelector::keyLayout (1, 190.0f, static_cast<float> (h), true);
            const auto k0 = BounceSelector::keyLayout (0, 190.0f, static_cast<float> (h), false);
            const auto font1 = BounceSelector::captionFont ("MASTERING", k1);
            // LED zone and caption are centred as one group, so its left edge is half their joint
            // width from the middle of the face. The LED is then sampled 2.5 in from that edge.
            const float left1 = k1.face.getCentreX() - (font1.getStringWidthFloat ("MASTERING") + k1.ledZone) / 2.0f;
            const auto font0 = BounceSelector::captionFont ("STREAMING", k0);
            const float left0 = k0.face.getCentreX() - (font0.getStringWidthFloat ("STREAMING") + k0.ledZone) / 2.0f;
            const auto led1 = r.at (left1 + 2.5f, k1.face.getCentreY());
            const auto led0 = r.at (left0 + 2.5f, k0.face.getCentreY());
            if (h >= 17)
            {
                EXPECT_LT (distance (led1, ck::col::led), 40) << led1.toDisplayString (true);
                EXPECT_LT (distance (led0, ck::col::ledOff), 20) << led0.toDisplayString (true);
            }
            else
            {
                EXPECT_GT (distance (led1, ck::col::led), 60) << "no LEDs below 17 pixels";
            }
            // The selected face is darker than the raised one.
            EXPECT_LT (r.at (k1.face.getX() + 4.0f, k1.face.getCentreY()).getBrightness(), r.at (k0.face.getX() + 4.0f, k0.face.getCentreY()).getBrightness());
        }
    }
}

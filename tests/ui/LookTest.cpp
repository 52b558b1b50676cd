/*
 * Checks how the knob, tooltip, value bubble and corner resizer are measured and drawn, and how
 * the knob answers to the mouse. The first tests feed tables of inputs to plain functions for
 * geometry, angles, text and alpha. The render tests then draw into an image and probe single
 * pixels, at places worked out with those same geometry and angle functions, so a fault in
 * dialGeometry or unitOf also shows up as wrong pixels further down. The last tests use a knob
 * without the custom look, reading its settings and sending it made-up mouse events.
 */
#include "UiTestSupport.h"

#include "ui/DrawingKit.h"
#include "ui/Knob.h"
#include "ui/Look.h"
#include "ui/Palette.h"

#include <gtest/gtest.h>

using namespace kt07ui;
using kalvo::uitest::distance;

TEST (LookTest, DialGeometryFollowsTheDiameterProperty)
{
    // The fixed-diameter rows follow from centre y = 3 + diameter / 2: 172 gives 89 and 131 gives
    // 68.5. In the last row 4 - 6 would be negative, so the diameter is held at 0. The bar share
    // changes just above a diameter of 130, which is why 130 and 131 both appear.
    const struct
    {
        int dia;
        float w, h;
        float diameter, cx, cy, barShare;
    } cases[] = {
        // No "dia" (or 0): the smaller side less 6, centred in the area.
        { 0, 192.0f, 212.0f, 186.0f, 96.0f, 106.0f, 0.27f },
        { 0, 100.0f, 60.0f, 54.0f, 50.0f, 30.0f, 0.4f },
        // A fixed diameter hangs 3 below the top.
        { 172, 192.0f, 212.0f, 172.0f, 96.0f, 89.0f, 0.27f },
        { 130, 150.0f, 170.0f, 130.0f, 75.0f, 68.0f, 0.4f }, // exactly 130: the wider bar
        { 131, 151.0f, 171.0f, 131.0f, 75.5f, 68.5f, 0.27f },
        { 0, 4.0f, 4.0f, 0.0f, 2.0f, 2.0f, 0.4f }, // too small for a dial
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.dia) + " " + juce::String (c.w) + "x" + juce::String (c.h));
        const auto d = dialGeometry (0.0f, 0.0f, c.w, c.h, c.dia);
        EXPECT_FLOAT_EQ (d.diameter, c.diameter);
        EXPECT_FLOAT_EQ (d.centre.x, c.cx);
        EXPECT_FLOAT_EQ (d.centre.y, c.cy);
        // For a diameter of 172: 86 - 8 = 78, times 1.06 gives a body of 82.68, and so a cap of
        // about 66.14 and a bar about 22.32 wide. The floor at 0 matters for the tiny dial, whose
        // radius less 8 is negative.
        const float R = juce::jmax (0.0f, 1.06f * (c.diameter / 2.0f - 8.0f));
        EXPECT_FLOAT_EQ (d.body, R);
        EXPECT_FLOAT_EQ (d.cap, 0.8f * R);
        EXPECT_FLOAT_EQ (d.barWidth, c.barShare * R);
    }
}

TEST (LookTest, DialAngleIsHeldToTheTravel)
{
    const float s = Knob::startAngle, e = Knob::endAngle;
    // Positions are held to 0...1 before they become angles, so infinities land on the nearer end,
    // and NaN counts as the start. The middle of 1.25 pi and 2.75 pi is 2 pi, which is straight
    // up.
    const struct
    {
        float pos, angle;
    } cases[] = { { 0.0f, s }, { 1.0f, e }, { 0.5f, 2.0f * juce::MathConstants<float>::pi }, { -3.0f, s }, { 7.0f, e }, { std::numeric_limits<float>::quiet_NaN(), s }, { std::numeric_limits<float>::infinity(), e }, { -std::numeric_limits<float>::infinity(), s } };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (dialAngle (c.pos, s, e), c.angle) << c.pos;

    // The start points to the lower left, the end to the lower right.
    const auto a = unitOf (s), b = unitOf (e);
    // Screen y grows downwards, so a positive y lies in the lower half. The start angle of 1.25
    // pi, taken clockwise from the top, gives about (-0.71, 0.71).
    EXPECT_LT (a.x, 0.0f);
    EXPECT_GT (a.y, 0.0f);
    EXPECT_GT (b.x, 0.0f);
    EXPECT_GT (b.y, 0.0f);
}

TEST (LookTest, TooltipOpensAwayFromTheNearestCorner)
{
    const juce::Rectangle<int> parent (0, 0, 760, 460);
    // The box adds 20 to the text's width and 14 to its height.
    const int tw = 200, th = 40; // the box is 220 x 54
    // The parent's centre, (380, 230), decides the side. Towards the right and below, the box
    // starts 12 and 18 from the mouse: 100 gives 112 and 118. Towards the left its right edge ends
    // 12 before the mouse: 600 - 12 - 220 = 368. Above, its bottom ends 8 over the mouse: 400 - 8
    // - 54 = 338.
    const struct
    {
        juce::Point<int> mouse;
        juce::Rectangle<int> box;
    } cases[] = {
        { { 100, 100 }, { 112, 118, 220, 54 } }, // upper left: below and to the right
        { { 600, 100 }, { 368, 118, 220, 54 } }, // upper right: below and to the left
        { { 100, 400 }, { 112, 338, 220, 54 } }, // lower left: above and to the right
        { { 600, 400 }, { 368, 338, 220, 54 } }, // lower right: above and to the left
        { { 700, 20 }, { 468, 38, 220, 54 } },
        { { 750, 455 }, { 518, 393, 220, 54 } },
        { { 5, 5 }, { 17, 23, 220, 54 } },
        { { 740, 100 }, { 508, 118, 220, 54 } },
        { { 380, 230 }, { 392, 248, 220, 54 } }, // the centre itself counts as upper left
    };
    for (const auto& c : cases)
        EXPECT_EQ (tooltipBounds (tw, th, c.mouse, parent), c.box) << c.mouse.toString();

    // Near the edges the box is pushed back inside.
    EXPECT_EQ (tooltipBounds (tw, th, { 740, 450 }, parent), juce::Rectangle<int> (508, 388, 220, 54));
    // The top lies 22 plus the text height above the mouse, and the box is 14 higher than the
    // text, so the bottom comes out 8 above the mouse, at 432.
    EXPECT_EQ (tooltipBounds (tw, th, { 700, 440 }, parent).getBottom(), 440 - 22 + 14);
    EXPECT_EQ (tooltipBounds (tw, th, { 20, 450 }, { 10, 20, 300, 440 }).getY(), 388);

    // Wider than the window: cut to its width, at its left edge.
    EXPECT_EQ (tooltipBounds (900, th, { 600, 100 }, parent), juce::Rectangle<int> (0, 118, 760, 54));
    // Too large both ways: 920 x 614 is cut to the parent's 760 x 460 and fills it, so the
    // distance from the mouse no longer counts.
    EXPECT_EQ (tooltipBounds (900, 600, { 100, 400 }, parent), juce::Rectangle<int> (0, 0, 760, 460));
}

TEST (LookTest, ValueTextsUseTheTypographicMinus)
{
    // The literal is in two pieces because a hex escape takes in every hex digit that follows:
    // written as one, the 3 would become part of the \x92 escape.
    EXPECT_EQ (withMinusSign ("-3.0"), juce::String (juce::CharPointer_UTF8 ("\xe2\x88\x92"
                                                                             "3.0")));
    EXPECT_EQ (withMinusSign ("Shine 1.0"), "Shine 1.0");
    // Hyphens after the first are replaced too.
    EXPECT_EQ (withMinusSign ("--"), juce::String (juce::CharPointer_UTF8 ("\xe2\x88\x92\xe2\x88\x92")));
}

TEST (LookTest, AlphaConversions)
{
    // The product with 255 is rounded to the nearest whole number: 0.1 gives 25.5 and so 26, 0.072
    // gives 18.36 and so 18. Fractions outside 0...1 are held to the ends, and NaN becomes fully
    // transparent.
    const struct
    {
        float f;
        int alpha;
    } fractions[] = { { -1.0f, 0 }, { 0.0f, 0 }, { 0.1f, 26 }, { 0.18f, 46 }, { 0.072f, 18 }, { 0.4f, 102 }, { 1.0f, 255 }, { 3.0f, 255 }, { std::numeric_limits<float>::quiet_NaN(), 0 } };
    for (const auto& c : fractions)
        EXPECT_EQ (alphaOf (c.f), c.alpha) << c.f;
    // Scales an alpha that is already in 0...255: 242 x 0.4 = 96.8 rounds to 97, and 191 x 0.4 =
    // 76.4 to 76. A factor above 1 can't push the result past 255.
    EXPECT_EQ (alphaScaled (242.0f, 0.4f), 97);
    EXPECT_EQ (alphaScaled (191.0f, 0.4f), 76);
    EXPECT_EQ (alphaScaled (255.0f, 0.4f), 102);
    EXPECT_EQ (alphaScaled (255.0f, 2.0f), 255);
}

namespace
{
// Fixture for the tests that draw a whole knob. A test calls layOut before it renders, and may
// then change single settings.
struct KnobRender : public kalvo::uitest::UiFixture
{
    /** The finish knob as the editor lays it out: dial 172 in 192 x 212. */
    void layOut (Knob& k)
    {
        // The knob doesn't take ownership of the look, so each test that sets it detaches it again
        // at the end.
        k.setLookAndFeel (&look);
        k.setRange (0.0, 10.0, 0.0);
        k.getProperties().set ("dia", 172);
        k.getProperties().set ("valueSize", 20);
        // The text box takes 28 of the 212 in height and leaves 184 for the dial. The tests must
        // pass that same 184 to dialGeometry, or their probes miss the drawing.
        k.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 120, 28);
        k.setBounds (172, 54, 192, 212);
    }
};

// These accept a range of colours, because smoothed edges and different scales shift the exact
// values. The stripe counts as any near-white pixel.
bool isStripe (juce::Colour c) { return c.getRed() > 200 && c.getGreen() > 200 && c.getBlue() > 190; }
// The alpha floor rejects faint edge pixels whose colour alone would match.
bool isMark (juce::Colour c) { return distance (c, ck::col::label) < 40 && c.getAlpha() > 150; }
} // namespace

TEST_F (KnobRender, PointerStripeSitsOverTheEndMarksAtBothEnds)
{
    Knob knob (false, "tip");
    layOut (knob);
    // The same area and diameter that the look gets for this knob, so the probe points below line
    // up with what is drawn.
    const auto d = dialGeometry (0.0f, 0.0f, 192.0f, 212.0f - 28.0f, 172);
    // With a body of 82.68 this is about 66.1 from the centre.
    const float stripeMid = 0.8f * d.body; // halfway along the stripe (0.65 R ... 0.95 R)
    const float markMid = d.radius - 3.5f; // halfway along an end mark (r - 6.5 ... r - 0.5)
    const float markTip = d.radius - 1.2f; // the end mark's outer end, beyond the bar's tip

    // At 1.5 the edges fall between whole pixels, which shows rounding errors that scale 1 hides.
    // The probe points stay in the knob's own units at both scales.
    for (const float scale : { 1.0f, 1.5f })
    {
        for (const bool atEnd : { false, true })
        {
            SCOPED_TRACE (juce::String (scale) + (atEnd ? " end" : " start"));
            knob.setValue (atEnd ? 10.0 : 0.0, juce::dontSendNotification);
            const auto r = kalvo::uitest::render (knob, scale);
            kalvo::uitest::savePng (r.image, "knob-" + juce::String (atEnd ? "end" : "start") + "-" + juce::String (scale) + "x");

            // Directions from the centre: "here" is the end the pointer is set to, "there" the
            // opposite one, which must show its mark uncovered.
            const auto here = unitOf (atEnd ? Knob::endAngle : Knob::startAngle);
            const auto there = unitOf (atEnd ? Knob::startAngle : Knob::endAngle);
            const auto c = d.centre;
            EXPECT_TRUE (isStripe (r.at (c.x + here.x * stripeMid, c.y + here.y * stripeMid))) << r.at (c.x + here.x * stripeMid, c.y + here.y * stripeMid).toDisplayString (true);
            // The bar's tip covers the end mark it points at (only its outer
            // end shows beyond the tip).
            EXPECT_LT (r.at (c.x + here.x * markMid, c.y + here.y * markMid).getBrightness(), 0.2f);
            EXPECT_GT (r.at (c.x + here.x * markTip, c.y + here.y * markTip).getAlpha(), 200);
            // The other end's mark is printed whole, and no stripe points at it.
            EXPECT_TRUE (isMark (r.at (c.x + there.x * markMid, c.y + there.y * markMid)));
            EXPECT_FALSE (isStripe (r.at (c.x + there.x * stripeMid, c.y + there.y * stripeMid)));
            // Straight up: the middle mark (i = 5), shorter than the ends.
            EXPECT_GT (r.at (c.x, c.y - (d.radius - 2.5f)).getAlpha(), 100);
            EXPECT_EQ (r.at (c.x, c.y - (d.radius - 6.0f)).getAlpha(), 0) << "inner marks stop at r - 5";
            EXPECT_EQ (r.marginPixelsTouched(), 0);
        }
    }
    knob.setLookAndFeel (nullptr);
}

TEST_F (KnobRender, DisabledKnobDimsItsScaleAndStripe)
{
    Knob knob (false, "tip");
    layOut (knob);
    knob.setValue (5.0, juce::dontSendNotification);
    const auto d = dialGeometry (0.0f, 0.0f, 192.0f, 184.0f, 172);
    const auto c = d.centre;
    // At 5 the pointer is straight up.
    const auto enabled = kalvo::uitest::render (knob, 1.0f);
    // Nothing but the enabled state changes between the two images, so any difference comes from
    // that.
    knob.setEnabled (false);
    const auto disabled = kalvo::uitest::render (knob, 1.0f);
    kalvo::uitest::savePng (disabled.image, "knob-disabled-1x");

    const auto stripeOn = enabled.at (c.x, c.y - 0.8f * d.body);
    const auto stripeOff = disabled.at (c.x, c.y - 0.8f * d.body);
    EXPECT_TRUE (isStripe (stripeOn));
    EXPECT_LT (stripeOff.getBrightness(), stripeOn.getBrightness() * 0.6f);
    // The start mark lies far from the upright pointer, so nothing covers it and its alpha can be
    // read directly.
    const auto u = unitOf (Knob::startAngle);
    const float m = d.radius - 3.5f;
    EXPECT_NEAR (enabled.at (c.x + u.x * m, c.y + u.y * m).getAlpha(), 242, 20);
    // 97 is the enabled mark's 242 scaled by 0.4 and rounded, as in the AlphaConversions test. The
    // tolerance leaves room for smoothed edges.
    EXPECT_NEAR (disabled.at (c.x + u.x * m, c.y + u.y * m).getAlpha(), 97, 15);
    knob.setLookAndFeel (nullptr);
}

TEST_F (KnobRender, ValueBoxUsesTheMonoFaceAtItsSize)
{
    Knob knob (true, "tip");
    layOut (knob);
    knob.setRange (-5.0, 5.0, 0.1);
    knob.getProperties().set ("valueSize", 15);
    knob.lookAndFeelChanged(); // makes the value box again with the new size
    knob.setValue (-3.0, juce::dontSendNotification);

    // Looked up after lookAndFeelChanged, which replaces the label: a pointer taken earlier would
    // be left dangling. The slider owns the label, so it must not be deleted here.
    juce::Label* box = nullptr;
    for (auto* child : knob.getChildren())
        if (auto* l = dynamic_cast<juce::Label*> (child))
            box = l;
    ASSERT_NE (box, nullptr);
    EXPECT_FLOAT_EQ (box->getFont().getHeight(), 15.0f);
    EXPECT_EQ (box->getFont().getTypefacePtr(), fonts->faces[Fonts::monoBold]);
    EXPECT_EQ (box->findColour (juce::Label::textColourId), colours::dim);
    EXPECT_EQ (box->findColour (juce::Label::outlineWhenEditingColourId), colours::orange);
    // The label's own text keeps the ASCII hyphen, not the typographic sign that withMinusSign
    // puts in.
    EXPECT_TRUE (box->getText().startsWith ("-3"));
    knob.setLookAndFeel (nullptr);

    // Without the property the value box text is 14 high.
    Knob plain (false, {});
    plain.setLookAndFeel (&look);
    // Counting the labels stops the loop from passing without having checked a single one.
    int boxes = 0;
    for (auto* child : plain.getChildren())
    {
        if (auto* l = dynamic_cast<juce::Label*> (child))
        {
            EXPECT_FLOAT_EQ (l->getFont().getHeight(), 14.0f);
            ++boxes;
        }
    }
    EXPECT_EQ (boxes, 1);
    plain.setLookAndFeel (nullptr);
}

TEST_F (KnobRender, BadValuesDrawInsideTheKnob)
{
    Knob knob (false, "tip");
    layOut (knob);
    // None of these values is a usable position in the 0...10 range; the drawing must still stay
    // within the knob's bounds.
    for (const double v : { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), -1.0e30, 1.0e30 })
    {
        knob.setValue (v, juce::dontSendNotification);
        const auto r = kalvo::uitest::render (knob, 1.5f);
        EXPECT_EQ (r.marginPixelsTouched(), 0) << v;
    }
    // A dial drawn straight with NaN positions and angles draws nothing odd.
    const auto r = kalvo::uitest::renderWith (192, 212, 1.0f, [&] (juce::Graphics& g)
                                              {
        // Called directly, so that the slider's own handling of values can't filter out the NaN
        // first. The second call has an ordinary position but a NaN start angle, which tests the
        // angle arithmetic separately.
        look.drawRotarySlider (g, 0, 0, 192, 184, std::numeric_limits<float>::quiet_NaN(), Knob::startAngle, Knob::endAngle, knob);
        look.drawRotarySlider (g, 0, 0, 192, 184, 0.5f, std::numeric_limits<float>::quiet_NaN(), Knob::endAngle, knob); });
    EXPECT_EQ (r.marginPixelsTouched(), 0);
    knob.setLookAndFeel (nullptr);
}

namespace
{
struct LookRender : public kalvo::uitest::UiFixture
{
};

// The smallest bubble that can be created: the base class leaves both methods for its children to
// supply. It adds no content, so the look alone accounts for the pixels.
struct PlainBubble : public juce::BubbleComponent
{
    void getContentSize (int& w, int& h) override { w = h = 0; }
    void paintContent (juce::Graphics&, int, int) override {}
};
} // namespace

TEST_F (LookRender, TooltipBubbleAndResizerDrawings)
{
    const juce::String tip ("Drag up or down to trim the input; double-click for 0 dB.");
    const auto bounds = look.getTooltipBounds (tip, { 100, 100 }, { 0, 0, 760, 460 });
    EXPECT_LE (bounds.getWidth(), 300) << "lines at most 280 wide, plus 20";
    EXPECT_EQ (bounds.getPosition(), juce::Point<int> (112, 118)) << "upper left: below and to the right";

    for (const float scale : { 1.0f, 1.5f })
    {
        SCOPED_TRACE (scale);
        // Drawn at the size getTooltipBounds chose, so measuring and drawing are tested against
        // each other.
        const int w = bounds.getWidth(), h = bounds.getHeight();
        const auto r = kalvo::uitest::renderWith (w, h, scale, [&] (juce::Graphics& g)
                                                  { look.drawTooltip (g, tip, w, h); });
        kalvo::uitest::savePng (r.image, "tooltip-" + juce::String (scale) + "x");
        EXPECT_EQ (r.marginPixelsTouched(), 0);
        // Probed 0.6 below the top edge to land on the thin outline. Halfway across, the rounded
        // corners are out of the way.
        EXPECT_LT (distance (r.at (static_cast<float> (w) * 0.5f, 0.6f), ck::col::edge), 12) << "the outline";
        EXPECT_LT (distance (r.at (5.0f, static_cast<float> (h) * 0.5f), ck::col::glass2), 4) << "the fill, left of the text";
        // The margins of 10 and 7 are half of the 20 and 14 the box adds around its text. Sampling
        // every half unit and asking for more than 50 hits shows that text is there without
        // depending on exact glyph shapes.
        int inked = 0;
        for (float x = 10.0f; x < static_cast<float> (w) - 10.0f; x += 0.5f)
            for (float y = 7.0f; y < static_cast<float> (h) - 7.0f; y += 0.5f)
                inked += distance (r.at (x, y), colours::text) < 60 ? 1 : 0;
        EXPECT_GT (inked, 50) << "the text, inside its margins";
    }

    // The value bubble: the body's rounded box over a soft shadow; no arrow
    // towards the tip.
    PlainBubble bubble;
    // The body ends at y = 34 and the tip given below is at y = 55. That leaves a gap where a
    // shadow may show just under the body, at 36, while at 52, close to the tip, an arrow would be
    // noticed.
    const juce::Rectangle<float> body (20.0f, 10.0f, 60.0f, 24.0f);
    const auto b = kalvo::uitest::renderWith (100, 60, 4.0f, [&] (juce::Graphics& g)
                                              { look.drawBubble (g, bubble, { 50.0f, 55.0f }, body); });
    kalvo::uitest::savePng (b.image, "bubble-4x");
    EXPECT_EQ (b.at (50.0f, 22.0f), ck::col::glass2);
    EXPECT_LT (distance (b.at (50.0f, 10.1f), ck::col::edge), 6) << "the outline on the body's edge";
    EXPECT_GT (b.at (50.0f, 36.0f).getAlpha(), 0) << "the shadow, offset downwards";
    EXPECT_EQ (b.at (50.0f, 52.0f).getAlpha(), 0) << "nothing at the tip";

    // The corner resizer: three dots in an L, brighter under the mouse.
    for (const bool hot : { false, true })
    {
        SCOPED_TRACE (hot);
        const auto c = kalvo::uitest::renderWith (20, 20, 4.0f, [&] (juce::Graphics& g)
                                                  { look.drawCornerResizer (g, 20, 20, hot, false); });
        kalvo::uitest::savePng (c.image, juce::String ("resizer-") + (hot ? "over" : "rest") + "-4x");
        // The alphas are 204 and 89, about 80 and 35 percent of full.
        const int alpha = hot ? 0xcc : 0x59;
        for (const auto& dot : { juce::Point<float> (14.0f, 14.0f), juce::Point<float> (9.0f, 14.0f), juce::Point<float> (14.0f, 9.0f) })
        {
            const auto px = c.at (dot.x, dot.y);
            EXPECT_NEAR (px.getAlpha(), alpha, 3) << dot.toString();
            EXPECT_LT (distance (px, colours::mute), 4) << dot.toString();
        }
        // The dots take three corners of a square 5 units wide; (9, 9) is the fourth and must stay
        // empty.
        EXPECT_EQ (c.at (9.0f, 9.0f).getAlpha(), 0) << "the L's open corner";
        EXPECT_EQ (c.marginPixelsTouched(), 0);
    }
}

TEST (KnobTest, FixedFeelAndTravel)
{
    Knob knob (true, "Lean it");
    EXPECT_EQ (knob.getSliderStyle(), juce::Slider::RotaryVerticalDrag);
    const auto rotary = knob.getRotaryParameters();
    // In degrees clockwise from the top, the travel runs from 225 to 495, which is 270 degrees
    // across the top with the gap at the bottom.
    EXPECT_FLOAT_EQ (rotary.startAngleRadians, 1.25f * juce::MathConstants<float>::pi);
    EXPECT_FLOAT_EQ (rotary.endAngleRadians, 2.75f * juce::MathConstants<float>::pi);
    EXPECT_TRUE (rotary.stopAtEnd);
    EXPECT_EQ (knob.getTextBoxPosition(), juce::Slider::TextBoxBelow);
    EXPECT_TRUE (knob.isTextBoxEditable());
    EXPECT_EQ (knob.getTextBoxWidth(), 120);
    // The height the constructor sets; layOut above replaces it with 28 for the render tests.
    EXPECT_EQ (knob.getTextBoxHeight(), 26);
    EXPECT_EQ (knob.getMouseDragSensitivity(), 260);
    EXPECT_FALSE (knob.getVelocityBasedMode());
    EXPECT_DOUBLE_EQ (knob.getVelocitySensitivity(), 0.6);
    EXPECT_EQ (knob.getVelocityThreshold(), 1);
    EXPECT_DOUBLE_EQ (knob.getVelocityOffset(), 0.08);
    EXPECT_TRUE (knob.getVelocityModeIsSwappable());
    // The constructor's first argument is stored as a component property, which code holding just
    // a plain slider can read.
    EXPECT_TRUE (static_cast<bool> (knob.getProperties()["bipolar"]));
    EXPECT_FALSE (static_cast<bool> (Knob (false, {}).getProperties()["bipolar"]));
    EXPECT_EQ (knob.getTooltip(), "Lean it");
}

TEST (KnobTest, DragsOfTwoHundredSixtyPixelsCoverTheRange)
{
    Knob knob (false, {});
    knob.setRange (0.0, 10.0, 0.0);
    knob.setBounds (0, 0, 192, 212);
    const juce::Point<float> down (96.0f, 100.0f);

    // One complete gesture: press, ten even moves, release. It doesn't reset the value first, so a
    // call without a setValue before it carries on from where the last drag ended.
    auto drag = [&] (float dy, juce::ModifierKeys mods)
    {
        knob.mouseDown (kalvo::uitest::mouseAt (knob, down, down, mods));
        for (int step = 1; step <= 10; ++step)
            knob.mouseDrag (kalvo::uitest::mouseAt (knob, down.translated (0.0f, dy * static_cast<float> (step) / 10.0f), down, mods));
        knob.mouseUp (kalvo::uitest::mouseAt (knob, down.translated (0.0f, dy), down, mods));
        return knob.getValue();
    };

    knob.setValue (0.0);
    // Upward movement is negative and raises the value: 130 of 260 pixels is half of the range, so
    // 5.
    EXPECT_NEAR (drag (-130.0f, {}), 5.0, 1e-6);
    knob.setValue (0.0);
    EXPECT_NEAR (drag (-260.0f, {}), 10.0, 1e-6);
    // Starts from the 10 left by the drag before it, so a further 200 pixels upwards must change
    // nothing.
    EXPECT_NEAR (drag (-200.0f, {}), 10.0, 1e-6) << "stops at the end, no wrapping";
    // 600 pixels down would be about 23 units, more than the whole range, so the value stops at 0.
    EXPECT_NEAR (drag (600.0f, {}), 0.0, 1e-6);

    // Shift: the velocity-sensitive response, which does not follow the
    // distance one to one.
    knob.setValue (0.0);
    const double withShift = drag (-130.0f, juce::ModifierKeys::shiftModifier);
    EXPECT_GT (withShift, 0.0);
    // The same distance gives 5 without Shift, so the result has to lie clearly away from that.
    EXPECT_GT (std::abs (withShift - 5.0), 0.5);
    // Released, the ordinary drag again.
    knob.setValue (0.0);
    // Repeats the first drag to show that the Shift gesture leaves nothing behind that alters
    // later ones.
    EXPECT_NEAR (drag (-130.0f, {}), 5.0, 1e-6);
}

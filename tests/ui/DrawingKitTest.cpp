#include "UiTestSupport.h"

#include "platform/InputContext.h"
#include "ui/AppIcon.h"
#include "ui/DrawingKit.h"
#include "ui/Palette.h"
#include "ui/Panel.h"

#include <gtest/gtest.h>

#include <limits>

using namespace kt07ui;
using kalvo::uitest::distance;

TEST (DrawingKit, GrainIsTheSameOnEveryRun)
{
    const auto a = ck::makeGrain();
    const auto b = ck::makeGrain();
    ASSERT_EQ (a.getWidth(), 128);
    ASSERT_EQ (a.getHeight(), 128);

    int dark = 0, light = 0;
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x)
        {
            const auto p = a.getPixelAt (x, y);
            ASSERT_EQ (p.getARGB(), b.getPixelAt (x, y).getARGB());
            if (p.getAlpha() == 0)
                continue; // a speck too faint to show
            if (p.getRed() == 0)
            {
                EXPECT_LE (p.getAlpha(), 16) << "dark specks up to alpha 0.06";
                ++dark;
            }
            else
            {
                EXPECT_LE (p.getAlpha(), 7) << "light specks up to alpha 0.025";
                ++light;
            }
        }
    EXPECT_GT (dark, 7500);
    EXPECT_GT (light, 6000);

    // The process's shared grain is that same image, and the seed is "Z5MW".
    EXPECT_EQ (ck::grain().getPixelAt (17, 93).getARGB(), a.getPixelAt (17, 93).getARGB());
    EXPECT_EQ (ck::grainSeed, (juce::int64 ('Z') << 24) | ('5' << 16) | ('M' << 8) | 'W');
}

TEST (DrawingKit, KeyFaceGeometry)
{
    const struct
    {
        juce::Rectangle<float> area;
        bool pressed;
        juce::Rectangle<float> face;
    } cases[] = {
        { { 0, 0, 128, 20 }, false, { 0.5f, 0.5f, 127.0f, 17.5f } },
        { { 0, 0, 128, 20 }, true, { 0.5f, 1.5f, 127.0f, 17.5f } },
        { { 10, 20, 60, 30 }, false, { 10.5f, 20.5f, 59.0f, 27.5f } },
        { { 0, 0, 0.5f, 2 }, false, { 0.5f, 0.5f, 0.0f, 0.0f } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (ck::Key::face (c.area, c.pressed), c.face) << c.area.toString() << " " << c.pressed;
}

namespace
{
struct DrawingKitRender : public kalvo::uitest::UiFixture
{
};
} // namespace

TEST_F (DrawingKitRender, PressedKeyDropsItsFaceAndThinsItsLip)
{
    for (const float scale : { 1.0f, 1.5f })
    {
        SCOPED_TRACE (scale);
        const auto up = kalvo::uitest::renderWith (100, 30, scale, [] (juce::Graphics& g)
                                                   { ck::Key::paintKey (g, { 0, 0, 100, 30 }, {}, false, false, false, false, 10.0f, ck::col::led); });
        const auto down = kalvo::uitest::renderWith (100, 30, scale, [] (juce::Graphics& g)
                                                     { ck::Key::paintKey (g, { 0, 0, 100, 30 }, {}, false, true, false, false, 10.0f, ck::col::led); });
        kalvo::uitest::savePng (up.image, "key-up-" + juce::String (scale) + "x");
        kalvo::uitest::savePng (down.image, "key-down-" + juce::String (scale) + "x");

        // The raised face spans 0.5 ... 28, its lip shows below it to 29.5;
        // pressed, the face spans 1.5 ... 29 and the lip ends at 29.5 too.
        EXPECT_EQ (up.at (50.0f, 1.0f).getAlpha(), 255);
        EXPECT_GT (up.at (50.0f, 1.0f).getAlpha() - down.at (50.0f, 1.0f).getAlpha(), 60) << "pressed: the face starts lower";
        EXPECT_LT (distance (up.at (50.0f, 28.8f), ck::col::lip), 6) << "raised: the lip under the face";
        EXPECT_GT (distance (down.at (50.0f, 28.5f), ck::col::lip), 6) << "pressed: the face reaches down";
        EXPECT_EQ (up.marginPixelsTouched(), 0);
        EXPECT_EQ (down.marginPixelsTouched(), 0);
    }

    // Empty caption: the same pixels as a caption of spaces would not give,
    // so compare with a captioned key: only the caption area differs.
    const auto plain = kalvo::uitest::renderWith (100, 30, 1.0f, [] (juce::Graphics& g)
                                                  { ck::Key::paintKey (g, { 0, 0, 100, 30 }, {}, true, false, true, true, 10.0f, ck::col::led); });
    const auto captioned = kalvo::uitest::renderWith (100, 30, 1.0f, [] (juce::Graphics& g)
                                                      { ck::Key::paintKey (g, { 0, 0, 100, 30 }, "READY", true, false, true, true, 10.0f, ck::col::led); });
    kalvo::uitest::savePng (captioned.image, "key-captioned-1x");
    int differ = 0;
    for (int y = 0; y < captioned.image.getHeight(); ++y)
        for (int x = 0; x < captioned.image.getWidth(); ++x)
            if (plain.image.getPixelAt (x, y) != captioned.image.getPixelAt (x, y))
            {
                ++differ;
                EXPECT_GE (x - captioned.margin, 20) << "the caption starts right of the LED";
            }
    EXPECT_GT (differ, 30);
    EXPECT_LT (distance (plain.at (13.5f + 1.0f, 14.25f + 1.0f), ck::col::led), 40) << "the lit LED";
}

TEST_F (DrawingKitRender, WindowCabinetAndBracketStayInsideTheirAreas)
{
    const float kNan = std::numeric_limits<float>::quiet_NaN();
    const auto r = kalvo::uitest::renderWith (200, 100, 1.5f, [&] (juce::Graphics& g)
                                              {
        ck::cabinet (g, { 0, 0, 200, 100 }, 8.0f);
        ck::window (g, { 10, 10, 60, 40 });
        ck::bracket (g, { 80, 10, 110, 12 }, "LEVEL");
        // Bad areas draw nothing.
        ck::cabinet (g, { kNan, 0, 10, 10 }, 3.0f);
        ck::window (g, { 0, 0, -5, 10 });
        ck::Key::paintKey (g, { 0, 0, kNan, 20 }, "X", false, false, true, true, kNan, ck::col::led);
        ck::led (g, { kNan, 3 }, 5.0f, true, ck::col::led); });
    kalvo::uitest::savePng (r.image, "kit-1.5x");
    EXPECT_EQ (r.marginPixelsTouched(), 0);
    // The glass is darker than the cabinet face around it.
    EXPECT_LT (r.at (40, 30).getBrightness(), r.at (100, 60).getBrightness());
    // The bracket's rule and its ticks.
    EXPECT_LT (distance (r.at (82, 15.2f), ck::col::rule), 30);
    EXPECT_LT (distance (r.at (80.5f, 19), ck::col::rule), 30);
    EXPECT_LT (distance (r.at (189.5f, 19), ck::col::rule), 30);
}

TEST (DrawingKit, TextInputContextIsLeftAloneOnThisSystem)
{
    juce::Component editor;
    EXPECT_FALSE (z5mwmac::removeInputContext (editor));
    EXPECT_EQ (z5mwmac::detail::originalInputContext(), nullptr);
    EXPECT_EQ (z5mwmac::detail::noInputContext (&editor, nullptr), nullptr);
}

namespace
{
struct PanelRender : public kalvo::uitest::UiFixture
{
};

/** Pixels in an area brighter than a level. */
int countBrighter (const kalvo::uitest::Render& r, juce::Rectangle<float> area, float brightness)
{
    int n = 0;
    for (float y = area.getY(); y < area.getBottom(); y += 0.5f)
        for (float x = area.getX(); x < area.getRight(); x += 0.5f)
            n += r.at (x, y).getBrightness() > brightness ? 1 : 0;
    return n;
}

/** Pixels in an area close to a colour. */
int countNear (const kalvo::uitest::Render& r, juce::Rectangle<float> area, juce::Colour colour, int tolerance)
{
    int n = 0;
    for (float y = area.getY(); y < area.getBottom(); y += 0.5f)
        for (float x = area.getX(); x < area.getRight(); x += 0.5f)
            n += distance (r.at (x, y), colour) <= tolerance ? 1 : 0;
    return n;
}
} // namespace

TEST_F (PanelRender, ThePrintedPanel)
{
    const auto layout = designLayout();
    EXPECT_EQ (layout.finishKnob, juce::Rectangle<int> (172, 54, 192, 212));
    EXPECT_EQ (layout.balanceKnob, juce::Rectangle<int> (418, 88, 140, 152));
    EXPECT_EQ (footerText ("1.0.20"), "Z5MW AUDIO      MADE IN THE UK      V1.0.20");

    for (const float scale : { 1.0f, 1.5f })
    {
        SCOPED_TRACE (scale);
        const auto r = kalvo::uitest::renderWith (designWidth, designHeight, scale, [&] (juce::Graphics& g)
                                                  { paintPanel (g, layout); });
        kalvo::uitest::savePng (r.image, "panel-" + juce::String (scale) + "x");
        EXPECT_EQ (r.marginPixelsTouched(), 0);

        EXPECT_EQ (r.at (1, 1), colours::bg);
        EXPECT_LT (distance (r.at (300, 330), ck::col::faceTop), 8) << "the cabinet face";
        EXPECT_LT (distance (r.at (4.5f, 200), ck::col::edge), 12) << "the cabinet's outline";

        // Titles above the knobs, in ink.
        EXPECT_GT (countNear (r, { 188, 28, 160, 20 }, ck::col::ink, 30), 40) << "FINISH";
        EXPECT_GT (countNear (r, { 398, 66, 180, 18 }, ck::col::ink, 30), 40) << "WEIGHT / SHINE";
        // The finish knob's end legends beside the dial's lower corners.
        // (The dial's centre is (268, 143); k = 0.7071 (86 + 2) = 62.2.)
        const float lit = ck::col::faceTop.getBrightness() + 0.15f;
        EXPECT_GT (countBrighter (r, { 183.8f, 203.2f, 16, 12 }, lit), 3) << "0";
        EXPECT_GT (countBrighter (r, { 336.2f, 203.2f, 16, 12 }, lit), 3) << "10";
        EXPECT_EQ (countBrighter (r, { 210, 203.2f, 110, 12 }, lit), 0) << "nothing between them";
        // The brackets over the three pills: the rule along y = 379 and the
        // ticks down from its ends.
        const float face = ck::col::faceTop.getBrightness();
        EXPECT_GT (r.at (280, 379).getBrightness(), face + 0.1f);
        EXPECT_GT (r.at (608.5f, 383).getBrightness(), face + 0.1f);
        EXPECT_LT (r.at (608.5f, 388).getBrightness(), face + 0.05f);
        // The logo in its two colours, the name and the footer.
        EXPECT_GT (countNear (r, { 22, 380, 48, 48 }, juce::Colour (0xffebe7db), 30), 40);
        EXPECT_GT (countNear (r, { 22, 380, 48, 48 }, juce::Colour (0xffd87431), 30), 10);
        EXPECT_GT (countNear (r, { 78, 384, 120, 32 }, ck::col::ink, 30), 100) << "KALVO";
        EXPECT_GT (countNear (r, { 79, 418, 230, 14 }, ck::col::legend, 40), 40) << "the footer";
    }
}

TEST_F (PanelRender, TheLogoIsParsedAndShared)
{
    const juce::SharedResourcePointer<ck::Logo> a;
    const juce::SharedResourcePointer<ck::Logo> b;
    ASSERT_NE (a->drawable, nullptr);
    EXPECT_EQ (&a.get(), &b.get());
    const auto bounds = a->drawable->getDrawableBounds();
    EXPECT_GT (bounds.getWidth(), 100.0f);
    EXPECT_LE (bounds.getRight(), 200.5f);
    EXPECT_LE (bounds.getBottom(), 200.5f);

    // Drawn into a square it fills, centred, in its two colours.
    const auto r = kalvo::uitest::renderWith (200, 200, 1.0f, [&] (juce::Graphics& g)
                                              { ck::drawLogo (g, *a->drawable, { 0, 0, 200, 200 }); });
    kalvo::uitest::savePng (r.image, "logo-200");
    EXPECT_EQ (r.marginPixelsTouched(), 0);
    EXPECT_GT (countNear (r, { 0, 0, 200, 200 }, juce::Colour (0xffebe7db), 8), 2000);
    EXPECT_GT (countNear (r, { 0, 0, 200, 200 }, juce::Colour (0xffd87431), 8), 500);
}

// The application's icon: the logo on the cabinet face, transparent beyond
// the rounded corners, at every size the icon theme gets.
TEST_F (PanelRender, TheAppIconIsTheLogoOnTheCabinet)
{
    for (const int size : { 16, 48, 256 })
    {
        const auto icon = drawAppIcon (size);
        kalvo::uitest::savePng (icon, "app-icon-" + juce::String (size));
        ASSERT_EQ (icon.getWidth(), size);
        ASSERT_EQ (icon.getHeight(), size);
        // The corner pixels are cut away (at 16 px only a faint edge is left).
        EXPECT_LT (icon.getPixelAt (0, 0).getAlpha(), 16) << size;
        EXPECT_LT (icon.getPixelAt (size - 1, size - 1).getAlpha(), 16) << size;
        // Inside the corners the face is opaque.
        const int edge = static_cast<int> (appIconRadius (size));
        EXPECT_EQ (icon.getPixelAt (edge, 1).getAlpha(), 255) << size;
        EXPECT_EQ (icon.getPixelAt (size / 2, size - 2).getAlpha(), 255) << size;

        // The logo's two colours, only within its square (at 16 px the thin
        // light strokes blend into the face; the K and its pointer stay).
        int light = 0, pointer = 0, lightOutside = 0;
        const auto logo = appIconLogoArea (size).toNearestInt();
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
            {
                const auto p = icon.getPixelAt (x, y);
                const bool isLight = distance (p, juce::Colour (0xffebe7db)) < 40;
                light += isLight ? 1 : 0;
                pointer += distance (p, juce::Colour (0xffd87431)) < 60 ? 1 : 0;
                lightOutside += isLight && ! logo.expanded (1).contains (x, y) ? 1 : 0;
            }
        EXPECT_GT (light, size * size / (size < 32 ? 60 : 20)) << size;
        EXPECT_GT (pointer, size * size / 200) << size;
        EXPECT_EQ (lightOutside, 0) << size;
    }
    EXPECT_EQ (drawAppIcon (4).getWidth(), 16) << "smaller sizes are drawn at 16";
}

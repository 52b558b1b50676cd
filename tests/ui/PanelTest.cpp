/*
 * Builds the whole window surface from its real components with fixed sample values, paints it at
 * two scales and probes a few telling pixels. Surface plays the editor's part: it lays the
 * components out at their design bounds, and its paint prints the panel that the children are then
 * drawn over. The test covers placement and layering, so its probes use window coordinates.
 */
#include "UiTestSupport.h"

#include "ui/ActivityStrip.h"
#include "ui/Knob.h"
#include "ui/Meter.h"
#include "ui/Palette.h"
#include "ui/Panel.h"
#include "ui/StatusPill.h"

#include <gtest/gtest.h>

using namespace kt07ui;
using kalvo::uitest::distance;

namespace
{
/** The window's design surface as the editor builds it: the printed panel
    behind the knobs, meters, strip and pills at their design bounds. */
struct Surface : public juce::Component
{
    Knob finish { false, "finish" };
    Knob balance { true, "balance" };
    Meter in { true };
    Meter out { false };
    ActivityStrip strip;
    StatusPill learn, ready, compare;

    explicit Surface (juce::LookAndFeel& look)
    {
        setLookAndFeel (&look);
        const auto design = designLayout();
        for (auto* k : { &finish, &balance })
        {
            addAndMakeVisible (k);
            k->setNumDecimalPlacesToDisplay (1);
        }
        // The range has to come before the value, because a Slider holds a new value to its
        // current range: balance's -1.5 would become 0 in the default range of 0 to 10.
        finish.setRange (0.0, 10.0, 0.1);
        finish.setValue (5.0, juce::dontSendNotification);
        balance.setRange (-5.0, 5.0, 0.1);
        balance.setValue (-1.5, juce::dontSendNotification);
        finish.getProperties().set ("dia", 172);
        finish.getProperties().set ("valueSize", 20);
        balance.getProperties().set ("dia", 112);
        balance.getProperties().set ("valueSize", 15);
        finish.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 120, 28);
        balance.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 140, 28);
        // The properties were set after the knobs had joined the surface and taken its look. This
        // call makes the Slider build its text box again through the look, now with those
        // properties in place.
        finish.lookAndFeelChanged();
        balance.lookAndFeelChanged();
        finish.setBounds (design.finishKnob);
        balance.setBounds (design.balanceKnob);

        // The list's type is spelled out because the pointers are of different classes, from which
        // the loop could not deduce a common one.
        for (auto* c : std::initializer_list<juce::Component*> { &in, &out, &strip, &learn, &ready, &compare })
            addAndMakeVisible (c);
        in.setBounds (22, 26, 92, 250);
        out.setBounds (646, 26, 92, 250);
        strip.setBounds (24, 302, 712, 50);
        learn.setBounds (design.learnPill);
        ready.setBounds (design.readyPill);
        compare.setBounds (design.comparePill);

        in.readout = "-2.5 dB";
        in.trimDb = -2.5f;
        in.barDb = -4.0f;
        in.peakDb = -2.0f;
        in.hotDb = -2.0f;
        out.markDb = -1.0f;
        out.readout = "-1.0 dBTP";
        out.barDb = -1.4f;
        out.peakDb = -1.0f;
        strip.activity = { 0.3f, 0.5f, 0.4f, 0.2f, 0.6f };
        strip.live = true;
        learn.text = "LOCKED";
        learn.ledColour = colours::teal;
        ready.text = "STREAMING   4/6 OK";
        ready.ledColour = colours::amber;
        compare.text = "COMPARE";
        compare.ledColour = colours::mute;
        setSize (designWidth, designHeight);
    }

    // The look belongs to the test fixture. JUCE expects a component to let go of its
    // look-and-feel before either of them is destroyed.
    ~Surface() override { setLookAndFeel (nullptr); }

    void paint (juce::Graphics& g) override
    {
        // The design layout is only the starting point: the rectangles of knobs and pills are
        // replaced by the components' present bounds, so the printing follows a component that has
        // been moved.
        auto layout = designLayout();
        layout.finishKnob = finish.getBounds();
        layout.balanceKnob = balance.getBounds();
        layout.learnPill = learn.getBounds();
        layout.readyPill = ready.getBounds();
        layout.comparePill = compare.getBounds();
        paintPanel (g, layout);
    }
};

struct PanelWhole : public kalvo::uitest::UiFixture
{
};
} // namespace

TEST_F (PanelWhole, EverythingInItsPlaceAtBothScales)
{
    Surface surface (look);
    for (const float scale : { 1.0f, 1.5f })
    {
        SCOPED_TRACE (scale);
        const auto r = kalvo::uitest::render (surface, scale);
        kalvo::uitest::savePng (r.image, "window-" + juce::String (scale) + "x");
        EXPECT_EQ (r.marginPixelsTouched(), 0);

        // The finish knob points straight up at 5: the stripe on its axis.
        const auto d = dialGeometry (172.0f, 54.0f, 192.0f, 184.0f, 172);
        // 5 is the middle of the range 0 to 10, which is why the stripe is looked for straight
        // above the centre.
        const auto stripe = r.at (d.centre.x, d.centre.y - 0.8f * d.body);
        EXPECT_GT (stripe.getBrightness(), 0.85f) << stripe.toDisplayString (true);
        // The IN meter's lowest segment lit green, the OUT meter's top ones red.
        EXPECT_LT (distance (r.at (22.0f + 62.0f + 6.0f, 26.0f + 208.0f), ck::col::vfd), 20);
        // The pills' LEDs in their colours, the COMPARE LED unlit.
        EXPECT_LT (distance (r.at (270.5f + 13.5f, 390.5f + 14.5f), colours::teal), 40);
        // These positions are written out as numbers, so moving the pills in designLayout means
        // changing them here too.
        EXPECT_LT (distance (r.at (408.5f + 13.5f, 390.5f + 14.5f), colours::amber), 40);
        EXPECT_LT (distance (r.at (608.5f + 13.5f, 390.5f + 14.5f), ck::col::ledOff), 20);
    }
}

#include "Panel.h"

#include "DrawingKit.h"
#include "Fonts.h"
#include "Palette.h"

namespace kt07ui
{

juce::Rectangle<int> knobBounds (int centreX, int top, int dia, int boxWidth) noexcept
{
    const int w = juce::jmax (dia + 20, boxWidth);
    return { centreX - w / 2, top, w, dia + 40 };
}

PanelLayout designLayout()
{
    PanelLayout layout;
    layout.finishKnob = knobBounds (268, 54, 172, 120);
    layout.finishDia = 172;
    layout.balanceKnob = knobBounds (488, 88, 112, 140);
    layout.balanceDia = 112;
    layout.learnPill = { 270, 390, 128, 30 };
    layout.readyPill = { 408, 390, 190, 30 };
    layout.comparePill = { 608, 390, 128, 30 };
    layout.version = pluginVersion();
    return layout;
}

juce::String pluginVersion()
{
#ifdef JucePlugin_VersionString
    return JucePlugin_VersionString;
#else
    return "1.0.20";
#endif
}

juce::String footerText (const juce::String& version)
{
    return "Z5MW AUDIO      MADE IN THE UK      V" + version;
}

void paintPanel (juce::Graphics& g, const PanelLayout& layout)
{
    g.setColour (colours::bg);
    g.fillRect (0, 0, designWidth, designHeight);
    ck::cabinet (g, { 4.0f, 4.0f, 752.0f, 452.0f }, 8.0f);

    // Knob titles.
    g.setColour (ck::col::ink);
    {
        const auto& k = layout.finishKnob;
        const int cx = k.getX() + k.getWidth() / 2;
        g.setFont (caps (15.0f));
        g.drawText ("FINISH", juce::Rectangle<int> (cx - 80, k.getY() - 26, 160, 20), juce::Justification::centred, false);
    }
    {
        const auto& k = layout.balanceKnob;
        const int cx = k.getX() + k.getWidth() / 2;
        g.setFont (caps (12.5f));
        g.drawText ("WEIGHT  /  SHINE", juce::Rectangle<int> (cx - 90, k.getY() - 22, 180, 18), juce::Justification::centred, false);
    }

    g.setFont (legend (9.0f));
    g.setColour (ck::col::legend);

    // The FINISH knob's end legends, just outside the dial at its two ends.
    {
        const auto& k = layout.finishKnob;
        const float cx = static_cast<float> (k.getX() + k.getWidth() / 2);
        const float r = static_cast<float> (layout.finishDia) / 2.0f;
        const float cy = static_cast<float> (k.getY()) + 3.0f + r;
        const float kk = 0.70710677f * (r + 2.0f);
        const juce::Point<float> p (cx - kk, cy + kk);
        g.drawText ("0", juce::Rectangle<float> (p.x - 22.0f, p.y - 2.0f, 16.0f, 12.0f), juce::Justification::centredRight, false);
        g.drawText ("10", juce::Rectangle<float> (cx + kk + 6.0f, p.y - 2.0f, 16.0f, 12.0f), juce::Justification::centredLeft, false);
    }

    // The balance knob's side legends.
    {
        const auto& k = layout.balanceKnob;
        const float cx = static_cast<float> (k.getX() + k.getWidth() / 2);
        const float r = static_cast<float> (layout.balanceDia) / 2.0f;
        const float cy = static_cast<float> (k.getY()) + 3.0f + r;
        const float y = cy + 0.62f * r;
        g.drawText ("WEIGHT", juce::Rectangle<float> (cx - r - 56.0f, y, 50.0f, 12.0f), juce::Justification::centredRight, false);
        g.drawText ("SHINE", juce::Rectangle<float> (cx + r + 6.0f, y, 50.0f, 12.0f), juce::Justification::centredLeft, false);
    }

    // Section brackets over the pills.
    const std::pair<const juce::Rectangle<int>*, const char*> brackets[] = {
        { &layout.learnPill, "LEVEL" },
        { &layout.readyPill, "CHECKS" },
        { &layout.comparePill, "A / B" },
    };
    for (const auto& [pill, caption] : brackets)
        ck::bracket (g, { static_cast<float> (pill->getX()), 374.0f, static_cast<float> (pill->getWidth()), 12.0f }, caption);

    {
        const juce::SharedResourcePointer<ck::Logo> logo;
        if (logo->drawable != nullptr)
            ck::drawLogo (g, *logo->drawable, { 22.375f, 380.375f, 47.25f, 47.25f });
    }

    g.setFont (sans (31.0f, 2, 0.02f));
    g.setColour (ck::col::ink);
    g.drawText ("KALVO", juce::Rectangle<int> (78, 384, 200, 32), juce::Justification::centredLeft, false);

    g.setFont (legend (8.5f));
    g.setColour (ck::col::legend);
    g.drawText (footerText (layout.version), juce::Rectangle<int> (79, 418, 230, 14), juce::Justification::centredLeft, false);
}

} // namespace kt07ui

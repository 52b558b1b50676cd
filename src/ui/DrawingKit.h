#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstddef>
#include <memory>

/** The hardware-style drawing kit shared by every panel: the cabinet face with
    its grain, the recessed glass window, the raised key, the section bracket,
    LEDs and the logo. Free functions that keep no state apart from the grain
    and the logo. */
namespace ck
{

extern const unsigned char logoDocument[]; // the logo, an SVG document
extern const std::size_t logoDocumentSize;

/** The seed of the grain: the four ASCII bytes "Z5MW". */
constexpr juce::int64 grainSeed = 0x5A354D57;

/** A freshly computed 128 x 128 grain: faint dark and light specks, the same
    on every run. */
juce::Image makeGrain();

/** The grain the cabinet tiles, computed once per process. */
const juce::Image& grain();

/** The panel face: a matte fill, the grain and an outline. */
void cabinet (juce::Graphics& g, juce::Rectangle<float> area, float radius);

/** A recessed glass window behind a display. */
void window (juce::Graphics& g, juce::Rectangle<float> area);

/** An LED: three glow discs and a highlight when on, a dark disc when off.
    `core` is the diameter of the solid disc; the glow discs are 8 and 4
    wider and the highlight 0.3 of the core. The lit core takes `colour` as it
    is, the glows its colour at fixed alphas. */
void led (juce::Graphics& g, juce::Point<float> centre, float core, bool on, juce::Colour colour);

/** The caps font at its starting size made 0.5 smaller at a time while the
    text is wider than `width` and the font higher than 8. */
juce::Font shrinkToFit (const juce::String& text, juce::Font font, float width);

/** A raised hardware key with an optional LED. */
struct Key
{
    /** The key's face inside `area`: 1 narrower, 2.5 lower, 1 down when pressed. */
    static juce::Rectangle<float> face (juce::Rectangle<float> area, bool pressed) noexcept;

    static void paintKey (juce::Graphics& g,
                          juce::Rectangle<float> area,
                          const juce::String& caption,
                          bool hover,
                          bool pressed,
                          bool hasLed,
                          bool ledOn,
                          float captionSize,
                          juce::Colour ledColour);
};

/** A printed section label: a rule with a gap for the caption and two ticks
    down at its ends. */
void bracket (juce::Graphics& g, juce::Rectangle<float> area, const juce::String& caption);

/** The logo, parsed from the embedded document by the first holder and
    shared while a holder (juce::SharedResourcePointer<Logo>) exists. */
class Logo
{
public:
    Logo();
    std::unique_ptr<juce::Drawable> drawable;

    JUCE_DECLARE_NON_COPYABLE (Logo)
};

/** Draws a logo scaled uniformly into `square` and centred there; a drawable
    with no width or height is drawn untransformed. */
void drawLogo (juce::Graphics& g, const juce::Drawable& logo, juce::Rectangle<float> square);

} // namespace ck

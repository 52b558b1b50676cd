#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <atomic>
#include <cstddef>

/** The two embedded faces of "Z5MW Panel Cn" (TrueType files compiled in). */
namespace z5mwfont
{
extern const unsigned char panelRegular[];
extern const std::size_t panelRegularSize;
extern const unsigned char panelBold[];
extern const std::size_t panelBoldSize;
} // namespace z5mwfont

namespace kt07ui
{

/** The font set: the embedded faces, loaded once and shared while a holder
    (a juce::SharedResourcePointer<Fonts>) exists. Slots: 0 sans regular,
    1 sans medium (the regular face), 2 sans bold, 3 mono regular (the regular
    face), 4 mono bold (the bold face). */
class Fonts
{
public:
    Fonts();
    ~Fonts();

    static constexpr int sansRegular = 0;
    static constexpr int sansMedium = 1;
    static constexpr int sansBold = 2;
    static constexpr int monoRegular = 3;
    static constexpr int monoBold = 4;

    std::array<juce::Typeface::Ptr, 5> faces;

    JUCE_DECLARE_NON_COPYABLE (Fonts)
};

/** The font set, created when no holder exists. It does not keep the set
    alive: use it only while a holder exists. */
Fonts& fontSet();

/** The slot a sans-serif weight uses: 0 for weight 0, 1 for weight 1, 2 for
    weight 2 or more; any other weight takes slot 0. */
int sansSlot (int weight) noexcept;

/** A sans-serif font of height `size` with `tracking` extra letter spacing
    (a fraction of the height). Weight 0 regular, 1 medium, 2 and more bold. */
juce::Font sans (float size, int weight, float tracking);

/** The face used for numbers (value boxes, readouts, bubbles): no extra
    letter spacing. */
juce::Font mono (float size, bool bold);

/** The caps style at nominal size n: bold at 1.18 n, for upper-case labels. */
juce::Font caps (float n, float tracking = 0.04f);

/** The legend style at nominal size n: regular at 1.15 n, tracked 0.06. */
juce::Font legend (float n);

// The background warm-up: renders every size and weight once, off the message
// thread, before the editor is first shown.

/** 0 not warmed, 1 warming, 2 finished (or could not be started). */
extern std::atomic<int> fontWarmState;
/** The framework preload has been started once in this process. */
extern std::atomic<bool> preloadStarted;
/** Guards preloadResult. */
extern juce::SpinLock preloadLock;
/** The framework preload's result line. */
extern juce::String preloadResult;

/** Starts the warm-up once (does nothing while one runs or after it ended). */
void warmFontsAsync();

/** The framework preload's result line, read under its lock. */
juce::String readPreloadResult();

/** Waits while the warm-up runs: 10 ms at a time, at most `maxSteps` times.
    Returns the time waited in milliseconds. */
double waitForFontWarmUp (int maxSteps = 300);

} // namespace kt07ui

#pragma once

#include "Macro.h"
#include "SideCut.h"
#include "SubsonicFilter.h"
#include "Tighten.h"
#include "WeightBell.h"
#include "WeightHarmonics.h"

#include <cstdint>

namespace kt07
{

/** The low end of the finishing chain, in order: subsonic filter, TIGHTEN, WEIGHT
    harmonics, WEIGHT bell and the low-end side cut. Takes the chain pair, returns mid
    and the cut side. */
class LowEndStages
{
public:
    /** Designs every filter and time constant for the rate (the bell starts flat), then resets. */
    void prepare (double sampleRate);

    /** Puts all processing state to rest; the TIGHTEN shelf returns flat, the bell keeps its design. */
    void reset() noexcept;

    /** The WEIGHT bell's gain in dB; exactly 0 bypasses it. */
    void designWeightBell (float gainDb) noexcept { bell.design (gainDb); }

    /** One sample of the chain pair. `now` is the engine's sample counter, `m` the smoothed macro values. */
    void processSample (float left, float right, const MacroValues& m, int64_t now, float& mid, float& side) noexcept
    {
        process (&left, &right, 1, m, now);
        mid = left;
        side = right;
    }

    /** processSample() over a run starting at sample `now`, in place: the chain pair
        (left, right) becomes (mid, cut side). When `alongside` is not null, that
        independent chain of the caller's runs over the same samples beside the
        harmonics' shaping filters, which have lanes to spare. */
    void process (float* left, float* right, int numSamples, const MacroValues& m, int64_t now, const dsp::StereoChainRun<4>* alongside = nullptr) noexcept;

    float getTightenCut() const noexcept { return tighten.getCut(); }
    float getTightenShelfDb() const noexcept { return tighten.getShelfDb(); }

    const Tighten& getTighten() const noexcept { return tighten; }
    const WeightHarmonics& getHarmonics() const noexcept { return harmonics; }
    const WeightBell& getBell() const noexcept { return bell; }

private:
    SubsonicFilter subsonic;
    Tighten tighten;
    WeightHarmonics harmonics;
    WeightBell bell;
    SideCut sideCut;
};

} // namespace kt07

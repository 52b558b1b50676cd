#pragma once

#include "KWeighting.h"

#include <cstdint>
#include <vector>

namespace kt07
{

/** The loudness of a whole programme, measured offline as ITU-R BS.1770-4
    and EBU Tech 3342 define it: the integrated loudness, the loudness range
    and the highest momentary and short-term loudness of a mono or stereo
    signal (every channel weighted 1), fed in calls of any size.

    The weighted signal's energy is summed over hops of 100 ms. Each finished
    hop completes a 400 ms block (the last 4 hops, 75 % overlap) and, from the
    first 3 s on, a 3 s window (the last 30 hops). Every block's mean square is
    kept in a vector for the gates of the integrated loudness, and every
    window's loudness in the short-term curve, which the loudness range reads:
    12 bytes per 100 ms, 432 kB per hour of audio (vectors may hold up to twice
    that while they grow). The figures are computed when asked for. */
class ProgrammeLoudness
{
public:
    /** The reading of anything not measured, and the floor of every reading. */
    static constexpr double floorLufs = -120.0;

    /** Designs the weighting and the 100 ms hop for the rate (rounded to whole
        samples where 0.1·rate is not whole), then reset(). */
    void prepare (double sampleRate);

    /** Forgets everything measured; keeps the vectors' memory. */
    void reset() noexcept;

    /** Adds channels[0 .. numChannels − 1], numChannels 1 or 2 (any more are
        not measured), numSamples each. The count of channels must stay the
        same from one reset to the next. Grows the vectors every 100 ms. */
    void process (const float* const* channels, int numChannels, int numSamples);

    /** Gated over the 400 ms blocks: −70 LUFS absolute, then 10 LU under the
        loudness of the blocks above it; floorLufs when no block passed. */
    double getIntegratedLufs() const;

    /** The spread from the 10th to the 95th percentile of the short-term values
        above −70 LUFS and above 20 LU under their loudness; 0 when none passed. */
    double getRangeLu() const;

    /** floorLufs before the first full 400 ms. */
    double getMaxMomentaryLufs() const noexcept { return toLufs (maxMomentary); }

    /** floorLufs before the first full 3 s. */
    double getMaxShortTermLufs() const noexcept { return toLufs (maxShortTerm); }

    /** Makes room for `seconds` of audio at once, so that the vectors do not
        grow (and briefly double) as the programme is added; more still fits. */
    void reserveFor (double seconds);

    /** The short-term loudness every 100 ms from the first full 3 s on, in LUFS,
        at least floorLufs: one point when 3 s have been added, and one more
        for every 100 ms after. */
    const std::vector<float>& getShortTermCurve() const noexcept { return shortTerm; }

private:
    static constexpr int blockHops = 4; // 400 ms
    static constexpr int windowHops = 30; // 3 s

    static double toLufs (double meanSquare) noexcept;
    void endHop();

    KWeighting weightL, weightR;
    int hopLength = 4800;

    double hopSum = 0.0; // the weighted energy of the hop under way
    int hopFilled = 0;
    double recentHops[windowHops] {}; // the energies of the last 30 finished hops, a ring
    int newestHop = windowHops - 1;
    std::int64_t hopsDone = 0;

    std::vector<double> blocks; // the mean square of every 400 ms block
    std::vector<float> shortTerm; // the loudness of every 3 s window
    double maxMomentary = 0.0, maxShortTerm = 0.0; // mean squares
};

} // namespace kt07

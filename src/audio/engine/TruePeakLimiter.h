#pragma once

#include "GuardLimiter.h"
#include "ReferenceInterpolator.h"
#include "TruePeakInterpolator.h"

#include <array>

namespace kt07
{

/** The last stage of the output: a look-ahead limiter on the true peak.

    The clippers hold the samples under the ceiling c0, not what lies between
    them: a clipped, bright mix can peak a dB or more higher between its
    samples. This stage reconstructs the signal between the samples as
    true-peak meters do, D samples late: with the windowed sinc of the
    plug-in's own meter (TruePeakInterpolator) and with the sharper reference
    filter of ITU-R BS.1770 (ReferenceInterpolator), which reads bright,
    clipped material higher; each interval's peak is the higher of the two.
    It gives each sample the higher of the peaks of the two intervals beside
    it, p, and where p is above c0 has the guard's look-ahead gain
    (GuardLimiter, V samples) reach aim/p by the time that sample leaves:

        need = aim / p   when p > c0, else 1;   aim = c0 · 10^(−0.05/20)

    Aiming 0.05 dB under the ceiling once it acts leaves room for the small
    error of the gain's own movement between the samples. Where the true peak
    stays at or under c0 the gain is exactly 1, so the signal only passes the
    delay of D + V samples.
*/
class TruePeakLimiter
{
public:
    /** Designs the interpolators and sizes the look-ahead for the rate; then reset(). */
    void prepare (double sampleRate);

    /** History, delay and look-ahead at rest; gain 1. */
    void reset() noexcept;

    /** D + V samples. */
    int getLatency() const noexcept { return left.getDelay() + guard.getLookAhead(); }

    /** Replaces the pair by its limited, delayed self. Any number of samples; no allocation. */
    void process (float* left, float* right, int numSamples, float ceiling) noexcept;

    float getGain() const noexcept { return guard.getGain(); }

    /** Deepest gain reduction in dB since the last reset. */
    float getMaxDb() const noexcept { return guard.getMaxDb(); }

private:
    static constexpr int maxDelay = 12;

    TruePeakInterpolator left, right;
    ReferenceInterpolator referenceLeft, referenceRight;
    // The reference filter's interval peaks, delayed from its own lag to D.
    std::array<float, maxDelay> referenceDelay {};
    int referenceIndex = 0;
    GuardLimiter guard;
    std::array<float, maxDelay> delayLeft {}, delayRight {};
    int delayIndex = 0;
    float previousPeak = 0.0f; // the peak of the interval before the current one
};

} // namespace kt07

#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

namespace kt07
{

/** Look-ahead peak limiter at the end of the output stage.

    Each sample's needed gain (threshold / peak) goes into a ring covering the
    look-ahead of V samples; the ring's minimum is averaged over V samples, so
    the gain glides down across the V samples before a peak and reaches the
    needed value exactly when that peak leaves the delay line. The gain drops
    instantly to the average and releases with a time constant between 15 ms
    (idle) and 120 ms (while the limiter keeps working).

    The ring's minimum is kept in two parts, which give exactly the minimum of
    every entry: the minimum of what this pass of the write index has written
    so far, and the minima of the previous pass's entries from each index to
    the end of the ring, taken once per pass.
*/
class GuardLimiter
{
public:
    /** V = lround(0.001·fs), raised to 8 when below 9; sizes the rings, then reset(). */
    void prepare (double sampleRate);

    /** Rings at rest (delays 0, gains 1), gain 1, busy measure 0, deepest reduction 0. */
    void reset() noexcept;

    int getLookAhead() const noexcept { return lookAhead; }

    /** Delays the pair by V samples and applies the limiter gain so that peaks
        stay at or under thr. */
    void processSample (float& left, float& right, float thr) noexcept { process (&left, &right, &thr, 1); }

    /** processSample() over a run, with one threshold per sample. */
    void process (float* left, float* right, const float* thr, int numSamples) noexcept;

    /** The same with each sample's needed gain given directly (1 for none)
        instead of a threshold: for a caller that measures the peaks itself. */
    void processNeeds (float* left, float* right, const float* need, int numSamples) noexcept;

    float getGain() const noexcept { return gain; }
    float getBusy() const noexcept { return busy; }

    /** Deepest gain reduction in dB since the last resetMax() (0 or more). */
    float getMaxDb() const noexcept { return maxDb; }
    void resetMax() noexcept
    {
        maxDb = 0.0f;
        deepestGain = 1.0f;
    }

private:
    /** Takes the minima of the ring's entries from each index to its end, after a pass. */
    void takeTailMinima() noexcept;

    /** Whether a run with these needs leaves the gain as it is: every need and
        every entry of the rings is 1, the running sum is exactly V, and the
        gain is at or under 1 and so close to it that its release step rounds
        away even at the fast release. */
    bool runLeavesGain (const float* needs, int numSamples) const noexcept;

    /** processNeeds() over such a run: the delay, the busy measure's decay
        and the bookkeeping of the rings, with the gain as it is. */
    void processSteady (float* left, float* right, const float* needs, int numSamples) noexcept;

    /** processNeeds() over any run, sample by sample. */
    void processMoving (float* left, float* right, const float* needs, int numSamples) noexcept;

    double sumOfAverageRing() const noexcept;

    std::vector<float> gainRing, delayLeft, delayRight, averageRing;
    std::vector<float> tailMinimum; // V + 2 entries, the last one 1
    float passMinimum = 1.0f; // min(1, the entries written since the index was last 0)
    double averageSum = 0.0;
    int lookAhead = 8, writeIndex = 0, averageIndex = 0, recount = 0;

    float fastCoeff = 0.0f, slowCoeff = 0.0f, busyCoeff = 0.0f;
    float gain = 1.0f, busy = 0.0f;
    float maxDb = 0.0f, deepestGain = 1.0f;
};

} // namespace kt07

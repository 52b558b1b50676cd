#include "TruePeakLimiter.h"

#include <algorithm>

namespace kt07
{

namespace
{
    constexpr float aimUnder = 0.99426f; // −0.05 dB
} // namespace

void TruePeakLimiter::prepare (double sampleRate)
{
    left.prepare (sampleRate);
    right.prepare (sampleRate);
    guard.prepare (sampleRate);
    reset();
}

void TruePeakLimiter::reset() noexcept
{
    left.reset();
    right.reset();
    referenceLeft.reset();
    referenceRight.reset();
    referenceDelay.fill (0.0f);
    referenceIndex = 0;
    guard.reset();
    delayLeft.fill (0.0f);
    delayRight.fill (0.0f);
    delayIndex = 0;
    previousPeak = 0.0f;
}

void TruePeakLimiter::process (float* leftIo, float* rightIo, int numSamples, float ceiling) noexcept
{
    constexpr int chunk = TruePeakInterpolator::chunk;
    static_assert (ReferenceInterpolator::chunk == chunk, "both interpolators take the same runs");
    float peaksL[chunk], peaksR[chunk], referenceL[chunk], referenceR[chunk], need[chunk];
    const float aim = ceiling * aimUnder;
    const int delay = left.getDelay();
    const int referenceLag = delay - ReferenceInterpolator::delay; // 0 at 4×, 6 at 2×

    for (int done = 0; done < numSamples; done += chunk)
    {
        const int n = std::min (chunk, numSamples - done);
        float* const l = leftIo + done;
        float* const r = rightIo + done;
        left.process (l, peaksL, n);
        right.process (r, peaksR, n);
        referenceLeft.process (l, referenceL, n);
        referenceRight.process (r, referenceR, n);

        // The reference filter's interval, brought from its lag of 6 to D.
        if (referenceLag > 0)
        {
            int k = referenceIndex;
            for (int i = 0; i < n; ++i)
            {
                const float now = std::max (referenceL[i], referenceR[i]);
                referenceL[i] = referenceDelay[static_cast<size_t> (k)];
                referenceR[i] = 0.0f;
                referenceDelay[static_cast<size_t> (k)] = now;
                if (++k >= referenceLag)
                    k = 0;
            }
            referenceIndex = k;
        }

        // peaksL[i], peaksR[i] and the reference pair: the interval after the sample D before this one
        float before = previousPeak;
        for (int i = 0; i < n; ++i)
        {
            const float after = std::max (std::max (peaksL[i], peaksR[i]), std::max (referenceL[i], referenceR[i]));
            const float p = std::max (before, after);
            need[i] = p > ceiling ? aim / p : 1.0f;
            before = after;
        }
        previousPeak = before;

        // the pair D late, so that each sample meets its own need
        int w = delayIndex;
        for (int i = 0; i < n; ++i)
        {
            const float dl = delayLeft[static_cast<size_t> (w)];
            const float dr = delayRight[static_cast<size_t> (w)];
            delayLeft[static_cast<size_t> (w)] = l[i];
            delayRight[static_cast<size_t> (w)] = r[i];
            l[i] = dl;
            r[i] = dr;
            if (++w >= delay)
                w = 0;
        }
        delayIndex = w;

        guard.processNeeds (l, r, need, n);
    }
}

} // namespace kt07

#pragma once

#include "../dsp/Biquad.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kt07
{

/** TIGHTEN: a dynamic low shelf at 140 Hz that holds back low-end swells.

    The low mid band (120 Hz, 4th order) is compared with its own 3 s level through a
    3:1 soft-knee gain computer; the resulting cut, less 0.9 of its 2 s average, steers
    the shelf every 16 samples. A kick (a 1–5 kHz click followed within 5 ms by a low
    onset) starts a hold of up to 80 ms during which the gain computer is frozen, so the
    kick's own attack is never cut, and makes the following attacks faster. */
class Tighten
{
public:
    void prepare (double sampleRate) noexcept;
    void reset() noexcept;

    /** One sample: runs the detectors and the gain computer, moves the shelf on the
        16-sample cadence of `now` and applies it to (left, right) in place. lowL and
        lowR receive the 120 Hz low band of the incoming pair. */
    void processSample (float& left, float& right, float depthDb, int64_t now, float& lowL, float& lowR) noexcept
    {
        process (&left, &right, 1, depthDb, now, &lowL, &lowR, nullptr);
    }

    /** processSample() over a run that starts at sample `now`. When cutGains is not
        null it receives getCutGain() as it stands after each sample. */
    void process (float* left, float* right, int numSamples, float depthDb, int64_t now, float* lowL, float* lowR, float* cutGains) noexcept;

    /** The 3:1 gain computer with its 6 dB knee: the cut in dB for a level d dB above the reference. */
    static float kneeCut (float d) noexcept
    {
        constexpr float twoThirds = 0.66666663f;
        if (2.0f * d >= 6.0f)
            return twoThirds * d;
        if (2.0f * d > -6.0f)
        {
            const float e = d + 3.0f;
            return twoThirds * e * e / 12.0f;
        }
        return 0.0f;
    }

    float getCut() const noexcept { return tightenCut; }
    /** The cut as a linear gain, 10^(−cut/20). */
    float getCutGain() const noexcept { return cutToGain (tightenCut); }
    static float cutToGain (float cut) noexcept { return cut != 0.0f ? std::exp (cut * -0.11512925f) : 1.0f; }
    float getAverage() const noexcept { return tightenAvg; }
    float getShelfDb() const noexcept { return tightenShelfDb; }
    bool isHolding() const noexcept { return holdLeft > 0; }
    int64_t getLastEvent() const noexcept { return lastEvent; }
    int64_t getLastClick() const noexcept { return lastClick; }

private:
    /** The envelopes and the kick hold over a run, from the detector filters' outputs:
        per sample whether the gain computer is frozen, whether a kick came within 8 s,
        and the two low-band powers. */
    void runDetectors (const float* lowL, const float* lowR, const float* click, int numSamples, int64_t now, bool* frozen, bool* kickRecent, float* power25, float* power3s) noexcept;

    /** The cut, its average and the shelf over a run; cuts receives the cut after each sample. */
    void runCut (float* left, float* right, int numSamples, float depthDb, int64_t now, const bool* frozen, const bool* kickRecent, const float* target, float* cuts) noexcept;
    template <bool withDepth>
    void runCut (float* left, float* right, int numSamples, float depthDb, int64_t now, const bool* frozen, const bool* kickRecent, const float* target, float* cuts) noexcept;

    void updateShelf (float depthDb) noexcept;

    double fs = 44100.0;

    // Filters.
    dsp::BiquadCascade<float, 2> lowSplitL, lowSplitR;
    dsp::BiquadF spikeHp, spikeLp;
    dsp::BiquadF shelfL, shelfR;

    // Coefficients and sample counts.
    float cLowFast = 0, cLowSlow = 0, cClickFast = 0, cClickSlow = 0;
    float cPower25 = 0, cPower3s = 0, cAttackKick = 0, cAttack = 0, cRelease = 0, cAverage = 0;
    int32_t n5ms = 0, n30ms = 0, n80ms = 0, n100ms = 0, n8s = 0;

    // Detector and gain-computer state.
    float lowFast = 0, lowSlow = 0, clickFast = 0, clickSlow = 0;
    int64_t lastClick = -1000000, lastEvent = -1000000;
    int32_t holdLeft = 0;
    float holdPeak = 0;
    float lowPower25 = 0, lowPower3s = 0;
    float tightenCut = 0, tightenAvg = 0, tightenShelfDb = 0;
};

} // namespace kt07

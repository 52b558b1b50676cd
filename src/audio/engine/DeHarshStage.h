#pragma once

#include "../dsp/Biquad.h"

#include <cstdint>

namespace kt07
{

/** DE-HARSH: three dynamic bell cuts in the upper mids (2500, 3400 and
    4600 Hz). Each band's power is compared with the power of everything above
    150 Hz; a band that jumps more than 6 dB above its own 3 s baseline is cut
    by 0.6 dB per dB, up to the depth. A band that stays 16 dB or more above
    its baseline for 80 ms counts as one harsh spike. */
class DeHarshStage
{
public:
    static constexpr int numBands = 3;
    static constexpr double bandHz[numBands] = { 2500.0, 3400.0, 4600.0 };

    void prepare (double sampleRate);

    /** Envelopes, baselines, cuts and spike runs back to rest; the spike counts are kept. */
    void reset() noexcept;
    void resetCounts() noexcept;

    /** Detects on the mid of (left, right), steps the control when now is a
        multiple of 16, then applies the active cuts to both channels. */
    void processSample (float& left, float& right, float depthDb, int64_t now) noexcept { process (&left, &right, 1, depthDb, now); }

    /** processSample() over a run that starts at sample `now`. */
    void process (float* left, float* right, int numSamples, float depthDb, int64_t now) noexcept;

    float getCut (int band) const noexcept { return cut[band]; }
    float getAppliedCut (int band) const noexcept { return applied[band]; }
    float getBaseline (int band) const noexcept { return base[band]; }
    bool isBaselineReady() const noexcept { return baseReady; }
    float getBandPower (int band) const noexcept { return env[band]; }
    float getReferencePower() const noexcept { return ref; }
    float getLargestCut() const noexcept;
    const double* getCounts() const noexcept { return count; }

private:
    // y = c·y + (1 − c)·p, c the attack coefficient while p is above y; indexed, not branched.
    void follow (float& envelope, float p) const noexcept
    {
        const float c = coeffs[p > envelope];
        envelope = c * envelope + (1.0f - c) * p;
    }

    static constexpr int maxRun = 32;
    using Levels = float[4]; // the reference power, then each band's

    /** The detector filters and envelopes over a run of at most maxRun samples;
        levels receives the envelopes after each sample. */
    void runDetectors (const float* left, const float* right, int numSamples, Levels* levels) noexcept;

    /** The control steps and the cuts over a run that starts at sample `now`. */
    void applyCuts (float* left, float* right, int numSamples, float depthDb, int64_t now, const Levels* levels) noexcept;

    /** The bells that are on (in band order) over a piece between control steps. */
    template <bool on0, bool on1, bool on2>
    static void runBells (float* left, float* right, int numSamples, dsp::BiquadF* bL, dsp::BiquadF* bR) noexcept;

    void stepControl (float depthDb) noexcept;

    double sampleRate = 44100.0;

    dsp::BiquadF refHp; // harshHp, 150 Hz
    dsp::BiquadF bandPass[numBands]; // harshBand, Q 2
    dsp::BiquadF bellL[numBands], bellR[numBands]; // harshBell, Q 1.2

    float coeffs[2] {}; // release 120 ms, attack 25 ms, per sample
    float cBase = 0.0f, cCutAttack = 0.0f, cCutRelease = 0.0f; // 3 s, 10 ms and 150 ms, per 16 samples
    int32_t spikeSamples = 0; // 80 ms

    float ref = 0.0f; // harshRef
    float env[numBands] {}; // harshEnv
    float base[numBands] {}; // harshBase, dB
    bool baseReady = false;
    float cut[numBands] {}; // harshCut, dB
    float applied[numBands] {}; // harshApplied, dB
    int32_t run[numBands] {}; // harshRun, samples
    double count[numBands] {}; // harshCount
};

} // namespace kt07

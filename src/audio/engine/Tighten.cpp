#include "Tighten.h"

#include "../dsp/Cookbook.h"
#include "../dsp/OnePole.h"
#include "../dsp/StereoBiquad.h"

#include <algorithm>
#include <cmath>

namespace kt07
{

namespace
{
    constexpr double shelfHz = 140.0;
    constexpr double butterworthQ = 0.70710678;

    int32_t samplesFor (double seconds, double sampleRate) noexcept
    {
        return static_cast<int32_t> (seconds * sampleRate);
    }
} // namespace

void Tighten::prepare (double sampleRate) noexcept
{
    fs = sampleRate;

    const auto lowSplit = dsp::CookbookF::lowPass (fs, 120.0, butterworthQ);
    lowSplitL.setCoeffs (lowSplit);
    lowSplitR.setCoeffs (lowSplit);
    spikeHp.c = dsp::CookbookF::highPass (fs, 1000.0, butterworthQ);
    spikeLp.c = dsp::CookbookF::lowPass (fs, 5000.0, butterworthQ);

    cLowFast = dsp::onePoleCoeff (0.005, fs);
    cLowSlow = dsp::onePoleCoeff (0.060, fs);
    cClickFast = dsp::onePoleCoeff (0.001, fs);
    cClickSlow = dsp::onePoleCoeff (0.050, fs);
    cPower25 = dsp::onePoleCoeff (0.025, fs);
    cPower3s = dsp::onePoleCoeff (3.0, fs);
    cAttackKick = dsp::onePoleCoeff (0.040, fs);
    cAttack = dsp::onePoleCoeff (0.060, fs);
    cRelease = dsp::onePoleCoeff (0.300, fs);
    cAverage = dsp::onePoleCoeff (2.0, fs);

    n5ms = samplesFor (0.005, fs);
    n30ms = samplesFor (0.030, fs);
    n80ms = samplesFor (0.080, fs);
    n100ms = samplesFor (0.100, fs);
    n8s = samplesFor (8.0, fs);

    reset();
}

void Tighten::reset() noexcept
{
    lowSplitL.reset();
    lowSplitR.reset();
    spikeHp.reset();
    spikeLp.reset();

    lowFast = lowSlow = clickFast = clickSlow = 0.0f;
    lastClick = lastEvent = -1000000;
    holdLeft = 0;
    holdPeak = 0.0f;
    lowPower25 = lowPower3s = 0.0f;
    tightenCut = tightenAvg = 0.0f;

    tightenShelfDb = 0.0f;
    const auto flat = dsp::CookbookF::lowShelf (fs, shelfHz, 1.0, 0.0);
    shelfL.c = flat;
    shelfR.c = flat;
    shelfL.reset();
    shelfR.reset();
}

void Tighten::updateShelf (float depthDb) noexcept
{
    // Cut while the low end swells; give back up to 1.5 dB once the cut falls below its 2 s average.
    const float v = tightenCut - 0.9f * tightenAvg;
    float gain = std::min (std::max (-v, -depthDb), 1.5f);
    if (std::abs (gain) < 0.02f)
        gain = 0.0f;

    if (std::abs (gain - tightenShelfDb) > 0.02f || (gain == 0.0f && tightenShelfDb != 0.0f))
    {
        tightenShelfDb = gain;
        const auto k = dsp::CookbookF::lowShelf (fs, shelfHz, 1.0, gain);
        shelfL.c = k;
        shelfR.c = k;
    }
}

void Tighten::process (float* left, float* right, int numSamples, float depthDb, int64_t now, float* lowL, float* lowR, float* cutGains) noexcept
{
    // Passes over runs of up to 32 samples, each with its state in locals: the detector
    // filters, the envelopes and the kick hold, the levels, the cut and the shelf, and
    // last the cut as a gain. Each pass only needs what the passes before it made of the
    // same samples, and the maths library calls get loops of their own.
    constexpr int runLength = 32;
    float clickBand[runLength], power25[runLength], power3s[runLength], target[runLength], cuts[runLength];
    bool frozen[runLength];
    bool kickRecent[runLength];

    for (int done = 0; done < numSamples; done += runLength)
    {
        const int n = std::min (runLength, numSamples - done);
        float* const l = left + done;
        float* const r = right + done;
        float* const bandL = lowL + done;
        float* const bandR = lowR + done;

        // Detector signals: the low mid band and the 1–5 kHz mid band, side by side
        // (both are two sections deep).
        for (int i = 0; i < n; ++i)
            clickBand[i] = 0.5f * (l[i] + r[i]);
        dsp::BiquadF spike[2] = { spikeHp, spikeLp };
        {
            dsp::BiquadF* const sections[4] = { lowSplitL.stage, lowSplitR.stage, spike, nullptr };
            const float* const in[4] = { l, r, clickBand, nullptr };
            float* const out[4] = { bandL, bandR, clickBand, nullptr };
            dsp::processLaneChains<2> (sections, in, out, n);
        }
        spikeHp = spike[0];
        spikeLp = spike[1];

        runDetectors (bandL, bandR, clickBand, n, now + done, frozen, kickRecent, power25, power3s);

        // The gain computer's target, where it runs: 10·log10(x) as a scaled natural log,
        // which is the cheaper call.
        if (depthDb > 0.01f)
        {
            for (int i = 0; i < n; ++i)
            {
                if (! frozen[i])
                {
                    constexpr float tenOverLn10 = 4.3429448f;
                    const float reference = std::max (tenOverLn10 * std::log (power3s[i] + 1e-12f) - 1.0f, -50.0f);
                    const float d = tenOverLn10 * std::log (power25[i] + 1e-12f) - reference;
                    target[i] = std::min (depthDb, kneeCut (d));
                }
            }
        }

        runCut (l, r, n, depthDb, now + done, frozen, kickRecent, target, cuts);

        if (cutGains != nullptr)
        {
            // The cut stands still through a hold, so its gain is only recomputed when it moves.
            float gainCut = 0.0f, gain = 1.0f;
            for (int i = 0; i < n; ++i)
            {
                if (cuts[i] != gainCut)
                {
                    gainCut = cuts[i];
                    gain = cutToGain (gainCut);
                }
                cutGains[done + i] = gain;
            }
        }
    }
}

void Tighten::runDetectors (const float* lowL, const float* lowR, const float* click, int numSamples, int64_t now, bool* frozen, bool* kickRecent, float* power25, float* power3s) noexcept
{
    float fastLow = lowFast, slowLow = lowSlow, fastClick = clickFast, slowClick = clickSlow;
    int64_t clickAt = lastClick, eventAt = lastEvent;
    int32_t hold = holdLeft;
    float peakInHold = holdPeak, p25 = lowPower25, p3s = lowPower3s;

    for (int i = 0; i < numSamples; ++i, ++now)
    {
        const float lowMid = 0.5f * (lowL[i] + lowR[i]);

        // Envelopes, y = c·y + (1 − c)·|x|.
        const float lowMag = std::abs (lowMid), clickMag = std::abs (click[i]);
        fastLow = cLowFast * fastLow + (1.0f - cLowFast) * lowMag;
        slowLow = cLowSlow * slowLow + (1.0f - cLowSlow) * lowMag;
        fastClick = cClickFast * fastClick + (1.0f - cClickFast) * clickMag;
        slowClick = cClickSlow * slowClick + (1.0f - cClickSlow) * clickMag;

        if (fastClick > 0.0001f && fastClick > 1.5f * slowClick)
            clickAt = now;

        // A low onset right after a click is a kick: start a hold.
        if (fastLow > 0.0001f && fastLow > 1.5f * slowLow
            && now - clickAt <= n5ms && now - eventAt > n100ms)
        {
            hold = n80ms;
            peakInHold = 0.0f;
            eventAt = now;
        }

        frozen[i] = hold > 0;
        if (hold > 0)
        {
            // Frozen while the kick's attack passes; the hold ends early once its low thump has halved.
            peakInHold = std::max (peakInHold, fastLow);
            --hold;
            if (n80ms - hold > n30ms && fastLow < 0.5f * peakInHold)
                hold = 0;
        }
        else
        {
            const float sq = lowMid * lowMid;
            p25 = cPower25 * p25 + (1.0f - cPower25) * sq;
            p3s = cPower3s * p3s + (1.0f - cPower3s) * sq;
        }

        power25[i] = p25;
        power3s[i] = p3s;
        kickRecent[i] = now - eventAt <= n8s;
    }

    lowFast = fastLow;
    lowSlow = slowLow;
    clickFast = fastClick;
    clickSlow = slowClick;
    lastClick = clickAt;
    lastEvent = eventAt;
    holdLeft = hold;
    holdPeak = peakInHold;
    lowPower25 = p25;
    lowPower3s = p3s;
}

void Tighten::runCut (float* left, float* right, int numSamples, float depthDb, int64_t now, const bool* frozen, const bool* kickRecent, const float* target, float* cuts) noexcept
{
    // Whether there is a depth holds through the run: a loop for each case.
    if (depthDb <= 0.01f)
        runCut<false> (left, right, numSamples, depthDb, now, frozen, kickRecent, target, cuts);
    else
        runCut<true> (left, right, numSamples, depthDb, now, frozen, kickRecent, target, cuts);
}

template <bool withDepth>
void Tighten::runCut (float* left, float* right, int numSamples, float depthDb, int64_t now, const bool* frozen, const bool* kickRecent, const float* target, float* cuts) noexcept
{
    // The shelf's design (and whether it is flat) is read back after each move.
    auto sL = shelfL, sR = shelfR;
    float cut = tightenCut, average = tightenAvg;
    bool shelfOn = tightenShelfDb != 0.0f;

    for (int i = 0; i < numSamples; ++i, ++now)
    {
        // Frozen through a hold; otherwise fading while there is no depth, else
        // following the target: released in 300 ms, attacking in 40 ms within 8 s
        // of a kick and in 60 ms otherwise.
        if (! frozen[i])
        {
            if constexpr (! withDepth)
            {
                cut *= cRelease;
            }
            else
            {
                const float t = target[i];
                const float c = t <= cut ? cRelease
                                         : (kickRecent[i] ? cAttackKick : cAttack);
                cut = t + (cut - t) * c;
            }
        }

        average = cAverage * average + (1.0f - cAverage) * cut;
        cuts[i] = cut;

        if ((now & 15) == 0)
        {
            tightenCut = cut;
            tightenAvg = average;
            updateShelf (depthDb);
            sL.c = shelfL.c;
            sR.c = shelfR.c;
            shelfOn = tightenShelfDb != 0.0f;
        }

        if (shelfOn)
        {
            left[i] = sL.processSample (left[i]);
            right[i] = sR.processSample (right[i]);
        }
        else
        {
            sL.reset();
            sR.reset();
        }
    }

    shelfL = sL;
    shelfR = sR;
    tightenCut = cut;
    tightenAvg = average;
}

} // namespace kt07

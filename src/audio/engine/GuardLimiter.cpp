#include "GuardLimiter.h"

#include "../dsp/OnePole.h"

#include <algorithm>
#include <cmath>
#include <emmintrin.h>

namespace kt07
{

void GuardLimiter::prepare (double sampleRate)
{
    lookAhead = static_cast<int> (std::lround (0.001 * sampleRate));
    if (lookAhead < 9)
        lookAhead = 8;

    const auto ringSize = static_cast<size_t> (lookAhead + 1);
    gainRing.assign (ringSize, 1.0f);
    tailMinimum.assign (ringSize + 1, 1.0f);
    delayLeft.assign (ringSize, 0.0f);
    delayRight.assign (ringSize, 0.0f);
    averageRing.assign (static_cast<size_t> (lookAhead), 1.0f);

    fastCoeff = dsp::onePoleCoeff (0.015, sampleRate);
    slowCoeff = dsp::onePoleCoeff (0.120, sampleRate);
    busyCoeff = dsp::onePoleCoeff (0.200, sampleRate);

    reset();
}

void GuardLimiter::reset() noexcept
{
    std::fill (gainRing.begin(), gainRing.end(), 1.0f);
    std::fill (tailMinimum.begin(), tailMinimum.end(), 1.0f);
    passMinimum = 1.0f;
    std::fill (delayLeft.begin(), delayLeft.end(), 0.0f);
    std::fill (delayRight.begin(), delayRight.end(), 0.0f);
    std::fill (averageRing.begin(), averageRing.end(), 1.0f);
    averageSum = static_cast<double> (lookAhead);
    writeIndex = averageIndex = recount = 0;
    gain = 1.0f;
    busy = 0.0f;
    resetMax();
}

namespace
{
    /** Whether the n values are all exactly 1, four at a time. */
    bool allOnes (const float* v, int n) noexcept
    {
        const __m128 one = _mm_set1_ps (1.0f);
        __m128 equal = _mm_castsi128_ps (_mm_set1_epi32 (-1));
        int i = 0;
        for (; i + 4 <= n; i += 4)
            equal = _mm_and_ps (equal, _mm_cmpeq_ps (_mm_loadu_ps (v + i), one));
        bool ones = _mm_movemask_ps (equal) == 0xf;
        for (; i < n; ++i)
            ones &= v[i] == 1.0f;
        return ones;
    }
} // namespace

void GuardLimiter::takeTailMinima() noexcept
{
    // tailMinimum[j] = min(1, gainRing[j..V]); the entry past the end stays 1.
    float m = 1.0f;
    for (int j = lookAhead; j >= 0; --j)
    {
        m = std::min (m, gainRing[(size_t) j]);
        tailMinimum[(size_t) j] = m;
    }
}

double GuardLimiter::sumOfAverageRing() const noexcept
{
    double sum = 0.0;
    for (const float v : averageRing)
        sum += static_cast<double> (v);
    return sum;
}

void GuardLimiter::process (float* left, float* right, const float* thr, int numSamples) noexcept
{
    constexpr int run = 64;
    float need[run];

    for (int done = 0; done < numSamples; done += run)
    {
        const int n = std::min (run, numSamples - done);
        float* const l = left + done;
        float* const r = right + done;
        const float* const t = thr + done;

        // need = thr/p when the pair's peak p is above thr, else 1
        for (int i = 0; i < n; ++i)
        {
            const float p = std::max (std::abs (l[i]), std::abs (r[i]));
            need[i] = p > t[i] ? t[i] / p : 1.0f;
        }
        processNeeds (l, r, need, n);
    }
}

void GuardLimiter::processNeeds (float* left, float* right, const float* needs, int numSamples) noexcept
{
    constexpr int run = 64;
    for (int done = 0; done < numSamples; done += run)
    {
        const int n = std::min (run, numSamples - done);
        if (runLeavesGain (needs + done, n))
            processSteady (left + done, right + done, needs + done, n);
        else
            processMoving (left + done, right + done, needs + done, n);
    }
}

bool GuardLimiter::runLeavesGain (const float* needs, int numSamples) const noexcept
{
    // Every minimum the run takes is then 1 (an entry is never above 1): this
    // pass's entries so far, the previous pass's from the write index on, and
    // after a wrap the whole ring, written in this pass. The average ring
    // holds only 1s and its sum is exactly V, so every average is V/V = 1,
    // the busy measure only decays (b·c + (1 − c)·0) and the release rel is
    // at least the fast one: g + (1 − rel)·(1 − g) is then g whenever
    // g + (1 − fast)·(1 − g) is, rounding being monotonic.
    if (passMinimum != 1.0f || tailMinimum[static_cast<size_t> (writeIndex + 1)] != 1.0f)
        return false;
    if (averageSum != static_cast<double> (lookAhead) || ! (gain <= 1.0f) || gain + (1.0f - fastCoeff) * (1.0f - gain) != gain)
        return false;

    return allOnes (needs, numSamples) && allOnes (averageRing.data(), lookAhead);
}

void GuardLimiter::processSteady (float* left, float* right, const float* needs, int numSamples) noexcept
{
    float* const ring = gainRing.data();
    float* const delayL = delayLeft.data();
    float* const delayR = delayRight.data();
    const int last = lookAhead;
    const float g = gain;
    float b = busy;
    int w = writeIndex;

    for (int i = 0; i < numSamples; ++i)
    {
        ring[w] = needs[i];
        delayL[w] = left[i];
        delayR[w] = right[i];

        b = busyCoeff * b + (1.0f - busyCoeff) * 0.0f; // the average is 1: not working

        if (++w > last)
        {
            w = 0;
            takeTailMinima();
        }
        left[i] = delayL[w] * g;
        right[i] = delayR[w] * g;
    }

    // The average ring's index and the recount move on; the sum stays V (a
    // recount of V ones gives V again).
    averageIndex = (averageIndex + numSamples) % lookAhead;
    recount = (recount + numSamples) % 4096;
    writeIndex = w;
    busy = b;
    passMinimum = 1.0f;

    // The gain is the same at every sample: only the first can go deeper.
    if (numSamples > 0)
    {
        if (g > 1.0e-6f)
        {
            if (g < deepestGain)
            {
                deepestGain = g;
                maxDb = std::max (maxDb, -20.0f * std::log10 (g));
            }
        }
        else
        {
            maxDb = std::max (maxDb, 60.0f);
        }
    }
}

void GuardLimiter::processMoving (float* left, float* right, const float* needs, int numSamples) noexcept
{
    float* const ring = gainRing.data();
    float* const delayL = delayLeft.data();
    float* const delayR = delayRight.data();
    float* const averages = averageRing.data();
    const float* const tail = tailMinimum.data();
    const int last = lookAhead; // the ring's last index
    const double length = static_cast<double> (lookAhead);

    float passMin = passMinimum, g = gain, b = busy, deepest = deepestGain, deepestDb = maxDb;
    double sum = averageSum;
    int w = writeIndex, a = averageIndex, count = recount;

    for (int i = 0; i < numSamples; ++i)
    {
        const float l = left[i], r = right[i], need = needs[i];

        ring[w] = need;
        delayL[w] = l;
        delayR[w] = r;

        // min(1, every entry of the ring): this pass's entries 0..w and the previous pass's w + 1..V
        passMin = std::min (passMin, need);
        const float wmin = std::min (passMin, tail[w + 1]);

        // moving average of the minimum over V samples, as a running sum
        sum += static_cast<double> (wmin) - static_cast<double> (averages[a]);
        averages[a] = wmin;
        if (++a >= lookAhead)
            a = 0;
        if (++count > 4095)
        {
            count = 0;
            sum = sumOfAverageRing();
        }
        const float avg = static_cast<float> (sum / length);

        b = busyCoeff * b + (1.0f - busyCoeff) * static_cast<float> (avg < 0.98f); // 1 while working, else 0

        if (g > avg)
        {
            g = avg;
        }
        else
        {
            // g += (1 − rel)·(avg − g), rel between the fast and the slow release
            const float rel = fastCoeff + (slowCoeff - fastCoeff) * b;
            g += (1.0f - rel) * (avg - g);
        }

        if (++w > last)
        {
            w = 0;
            takeTailMinima();
            passMin = 1.0f;
        }
        left[i] = delayL[w] * g;
        right[i] = delayR[w] * g;

        // the logarithm only when the gain goes deeper than before
        if (g > 1.0e-6f)
        {
            if (g < deepest)
            {
                deepest = g;
                deepestDb = std::max (deepestDb, -20.0f * std::log10 (g));
            }
        }
        else
        {
            deepestDb = std::max (deepestDb, 60.0f);
        }
    }

    passMinimum = passMin;
    gain = g;
    busy = b;
    deepestGain = deepest;
    maxDb = deepestDb;
    averageSum = sum;
    writeIndex = w;
    averageIndex = a;
    recount = count;
}

} // namespace kt07

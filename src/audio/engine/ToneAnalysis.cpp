#include "ToneAnalysis.h"

#include "../dsp/Cookbook.h"
#include "platform/CpuFeatures.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#if defined(__SSE2__) || defined(_M_X64)
    #include <emmintrin.h>
    #define KT07_TONE_SSE2 1
#else
    #define KT07_TONE_SSE2 0
#endif

#if KT07_TONE_SSE2 && KT07_HAVE_AVX_PATHS
    #include <immintrin.h>
    #define KT07_TONE_AVX 1
#else
    #define KT07_TONE_AVX 0
#endif

namespace kt07
{

#if KT07_TONE_AVX
namespace
{
    struct BankState
    {
        const double *b0, *a1, *a2;
        double *z1a, *z2a, *z1b, *z2b, *energy;
    };

    /** The bank loop of runBank with four bands to a register and G registers
        side by side, so that G groups' recursions overlap. Every band does the
        same multiplies and adds in the same order as in the two-lane loop. */
    template <int G>
    KT07_TARGET_AVX void runGroupsAvx (const double* mid, int numSamples, const BankState& b, int first) noexcept
    {
        __m256d k0[G], k1[G], k2[G], n1a[G], n2a[G], n1b[G], n2b[G], energy[G];
        for (int j = 0; j < G; ++j)
        {
            const int g = first + 4 * j;
            k0[j] = _mm256_load_pd (b.b0 + g);
            k1[j] = _mm256_load_pd (b.a1 + g);
            k2[j] = _mm256_load_pd (b.a2 + g);
            n1a[j] = _mm256_load_pd (b.z1a + g);
            n2a[j] = _mm256_load_pd (b.z2a + g);
            n1b[j] = _mm256_load_pd (b.z1b + g);
            n2b[j] = _mm256_load_pd (b.z2b + g);
            energy[j] = _mm256_load_pd (b.energy + g);
        }

        for (int i = 0; i < numSamples; ++i)
        {
            const __m256d m = _mm256_set1_pd (mid[i]);
            for (int j = 0; j < G; ++j)
            {
                const __m256d km = _mm256_mul_pd (k0[j], m);
                const __m256d y1 = _mm256_sub_pd (km, n1a[j]);
                n1a[j] = _mm256_add_pd (n2a[j], _mm256_mul_pd (k1[j], y1));
                n2a[j] = _mm256_add_pd (km, _mm256_mul_pd (k2[j], y1));

                const __m256d ky = _mm256_mul_pd (k0[j], y1);
                const __m256d y2 = _mm256_sub_pd (ky, n1b[j]);
                n1b[j] = _mm256_add_pd (n2b[j], _mm256_mul_pd (k1[j], y2));
                n2b[j] = _mm256_add_pd (ky, _mm256_mul_pd (k2[j], y2));

                energy[j] = _mm256_add_pd (energy[j], _mm256_mul_pd (y2, y2));
            }
        }

        for (int j = 0; j < G; ++j)
        {
            const int g = first + 4 * j;
            _mm256_store_pd (b.z1a + g, n1a[j]);
            _mm256_store_pd (b.z2a + g, n2a[j]);
            _mm256_store_pd (b.z1b + g, n1b[j]);
            _mm256_store_pd (b.z2b + g, n2b[j]);
            _mm256_store_pd (b.energy + g, energy[j]);
        }
    }

    /** runGroupsAvx with eight bands to a register: the same multiplies and adds
        in the same order per band (no fused multiply-add). The arrays are
        aligned to 64 bytes, but the loads do not rely on it. */
    template <int G>
    KT07_TARGET_AVX512 void runGroupsAvx512 (const double* mid, int numSamples, const BankState& b) noexcept
    {
        __m512d k0[G], k1[G], k2[G], n1a[G], n2a[G], n1b[G], n2b[G], energy[G];
        for (int j = 0; j < G; ++j)
        {
            const int g = 8 * j;
            k0[j] = _mm512_loadu_pd (b.b0 + g);
            k1[j] = _mm512_loadu_pd (b.a1 + g);
            k2[j] = _mm512_loadu_pd (b.a2 + g);
            n1a[j] = _mm512_loadu_pd (b.z1a + g);
            n2a[j] = _mm512_loadu_pd (b.z2a + g);
            n1b[j] = _mm512_loadu_pd (b.z1b + g);
            n2b[j] = _mm512_loadu_pd (b.z2b + g);
            energy[j] = _mm512_loadu_pd (b.energy + g);
        }

        for (int i = 0; i < numSamples; ++i)
        {
            const __m512d m = _mm512_set1_pd (mid[i]);
            for (int j = 0; j < G; ++j)
            {
                const __m512d km = _mm512_mul_pd (k0[j], m);
                const __m512d y1 = _mm512_sub_pd (km, n1a[j]);
                n1a[j] = _mm512_add_pd (n2a[j], _mm512_mul_pd (k1[j], y1));
                n2a[j] = _mm512_add_pd (km, _mm512_mul_pd (k2[j], y1));

                const __m512d ky = _mm512_mul_pd (k0[j], y1);
                const __m512d y2 = _mm512_sub_pd (ky, n1b[j]);
                n1b[j] = _mm512_add_pd (n2b[j], _mm512_mul_pd (k1[j], y2));
                n2b[j] = _mm512_add_pd (ky, _mm512_mul_pd (k2[j], y2));

                energy[j] = _mm512_add_pd (energy[j], _mm512_mul_pd (y2, y2));
            }
        }

        for (int j = 0; j < G; ++j)
        {
            const int g = 8 * j;
            _mm512_storeu_pd (b.z1a + g, n1a[j]);
            _mm512_storeu_pd (b.z2a + g, n2a[j]);
            _mm512_storeu_pd (b.z1b + g, n1b[j]);
            _mm512_storeu_pd (b.z2b + g, n2b[j]);
            _mm512_storeu_pd (b.energy + g, energy[j]);
        }
    }

} // namespace
#endif

void ToneAnalysis::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    blockLength = std::max (1, static_cast<int> (std::lround (0.4 * sampleRate)));
    decay = std::exp (-(static_cast<double> (blockLength) / sampleRate) / 30.0);

    const double highestHz = 0.45 * sampleRate;
    numActive = 0;

    for (int i = 0; i < numBands; ++i)
    {
        centreHz[i] = static_cast<float> (1000.0 * std::pow (2.0, (i - 15) / 3.0));

        const double fc = centreHz[i];
        const auto c = dsp::CookbookD::bandPass (sampleRate, std::min (fc, highestHz), 2.78);
        b0[i] = c.b0;
        a1[i] = c.a1;
        a2[i] = c.a2;

        // The centres rise with the index, so the active bands are a prefix.
        if (fc < highestHz)
            numActive = i + 1;
    }

    reset();
}

void ToneAnalysis::reset() noexcept
{
    std::fill (std::begin (z1a), std::end (z1a), 0.0);
    std::fill (std::begin (z2a), std::end (z2a), 0.0);
    std::fill (std::begin (z1b), std::end (z1b), 0.0);
    std::fill (std::begin (z2b), std::end (z2b), 0.0);
    std::fill (std::begin (blockEnergy), std::end (blockEnergy), 0.0);
    std::fill (std::begin (accumulated), std::end (accumulated), 0.0);
    midSum = 0.0;
    midCount = 0;
    numPending = 0;
    figures = {};
}

bool ToneAnalysis::process (const float* left, const float* right, int numSamples) noexcept
{
    bool updated = false;

    for (int done = 0; done < numSamples;)
    {
        // The mid samples wait in a run until it is full or the block ends, so
        // that calls of a few samples do not each pay for loading the bank.
        const int n = std::min ({ numSamples - done, blockLength - midCount, runLength - numPending });
        double* const mid = pending + numPending;
        double sum = midSum;

        for (int i = 0; i < n; ++i)
        {
            const double m = 0.5 * (static_cast<double> (left[done + i]) + static_cast<double> (right[done + i]));
            mid[i] = m;
            sum += m * m;
        }

        midSum = sum;
        numPending += n;
        done += n;
        midCount += n;

        const bool blockEnds = midCount >= blockLength;
        if (numPending == runLength || blockEnds)
        {
            runBank (pending, numPending);
            numPending = 0;
        }

        if (blockEnds && finishBlock())
            updated = true;
    }

    return updated;
}

void ToneAnalysis::runBank (const double* mid, int numSamples) noexcept
{
    // Band-pass with b1 = 0 and b2 = −b0, in transposed direct form II:
    //   y = b0·x + z1;  z1 = z2 − a1·y;  z2 = −b0·x − a2·y
    // kept as the negated states n1 = −z1, n2 = −z2, which saves flipping the
    // sign of b0·x: since −(a − b) = b − a exactly,
    //   y = b0·x − n1;  n1 = n2 + a1·y;  n2 = b0·x + a2·y
    // gives every y the value of the first form (a zero's sign aside, which
    // no square or sum of squares keeps).
    // Each group of four bands runs over the whole run with its states in
    // registers; the last group may carry up to three inactive bands, whose
    // energies are never used.
#if KT07_TONE_AVX
    if (cpu::wide())
    {
        const BankState bank { b0, a1, a2, z1a, z2a, z1b, z2b, blockEnergy };

        // With AVX-512 all the bank's registers fit at once, eight bands to each.
        if (cpu::widest())
        {
            switch ((numActive + 7) / 8)
            {
                case 1:
                    runGroupsAvx512<1> (mid, numSamples, bank);
                    break;
                case 2:
                    runGroupsAvx512<2> (mid, numSamples, bank);
                    break;
                case 3:
                    runGroupsAvx512<3> (mid, numSamples, bank);
                    break;
                default:
                    runGroupsAvx512<4> (mid, numSamples, bank);
                    break;
            }
            return;
        }

        // Three groups at a time (their 21 multiplies keep both multipliers
        // busy; fewer leave the recursion's latency exposed), then the rest.
        const int groups = (numActive + groupSize - 1) / groupSize;
        int g = 0;
        for (; g + 3 <= groups; g += 3)
            runGroupsAvx<3> (mid, numSamples, bank, g * groupSize);
        if (groups - g == 2)
            runGroupsAvx<2> (mid, numSamples, bank, g * groupSize);
        else if (groups - g == 1)
            runGroupsAvx<1> (mid, numSamples, bank, g * groupSize);
        return;
    }
#endif

#if KT07_TONE_SSE2
    for (int g = 0; g < numActive; g += groupSize)
    {
        // Two lanes per register: bands g, g + 1 in the first, g + 2, g + 3 in the second.
        const __m128d k0[2] = { _mm_load_pd (b0 + g), _mm_load_pd (b0 + g + 2) };
        const __m128d k1[2] = { _mm_load_pd (a1 + g), _mm_load_pd (a1 + g + 2) };
        const __m128d k2[2] = { _mm_load_pd (a2 + g), _mm_load_pd (a2 + g + 2) };
        __m128d n1a[2] = { _mm_load_pd (z1a + g), _mm_load_pd (z1a + g + 2) };
        __m128d n2a[2] = { _mm_load_pd (z2a + g), _mm_load_pd (z2a + g + 2) };
        __m128d n1b[2] = { _mm_load_pd (z1b + g), _mm_load_pd (z1b + g + 2) };
        __m128d n2b[2] = { _mm_load_pd (z2b + g), _mm_load_pd (z2b + g + 2) };
        __m128d energy[2] = { _mm_load_pd (blockEnergy + g), _mm_load_pd (blockEnergy + g + 2) };

        for (int i = 0; i < numSamples; ++i)
        {
            const __m128d m = _mm_set1_pd (mid[i]);

            for (int j = 0; j < 2; ++j)
            {
                const __m128d km = _mm_mul_pd (k0[j], m);
                const __m128d y1 = _mm_sub_pd (km, n1a[j]);
                n1a[j] = _mm_add_pd (n2a[j], _mm_mul_pd (k1[j], y1));
                n2a[j] = _mm_add_pd (km, _mm_mul_pd (k2[j], y1));

                const __m128d ky = _mm_mul_pd (k0[j], y1);
                const __m128d y2 = _mm_sub_pd (ky, n1b[j]);
                n1b[j] = _mm_add_pd (n2b[j], _mm_mul_pd (k1[j], y2));
                n2b[j] = _mm_add_pd (ky, _mm_mul_pd (k2[j], y2));

                energy[j] = _mm_add_pd (energy[j], _mm_mul_pd (y2, y2));
            }
        }

        for (int j = 0; j < 2; ++j)
        {
            _mm_store_pd (z1a + g + 2 * j, n1a[j]);
            _mm_store_pd (z2a + g + 2 * j, n2a[j]);
            _mm_store_pd (z1b + g + 2 * j, n1b[j]);
            _mm_store_pd (z2b + g + 2 * j, n2b[j]);
            _mm_store_pd (blockEnergy + g + 2 * j, energy[j]);
        }
    }
#else
    for (int g = 0; g < numActive; g += groupSize)
    {
        for (int j = g; j < g + groupSize; ++j)
        {
            const double k0 = b0[j], k1 = a1[j], k2 = a2[j];
            double n1a = z1a[j], n2a = z2a[j], n1b = z1b[j], n2b = z2b[j], energy = blockEnergy[j];

            for (int i = 0; i < numSamples; ++i)
            {
                const double km = k0 * mid[i];
                const double y1 = km - n1a;
                n1a = n2a + k1 * y1;
                n2a = km + k2 * y1;

                const double ky = k0 * y1;
                const double y2 = ky - n1b;
                n1b = n2b + k1 * y2;
                n2b = ky + k2 * y2;

                energy += y2 * y2;
            }

            z1a[j] = n1a;
            z2a[j] = n2a;
            z1b[j] = n1b;
            z2b[j] = n2b;
            blockEnergy[j] = energy;
        }
    }
#endif
}

bool ToneAnalysis::finishBlock() noexcept
{
    const bool music = midSum / midCount > 1.0e-5;

    if (music)
    {
        const double d = realtime ? decay : 1.0;

        for (int i = 0; i < numActive; ++i)
            accumulated[i] = accumulated[i] * d + blockEnergy[i];

        figures.seconds += midCount / sampleRate;
    }

    std::fill (std::begin (blockEnergy), std::end (blockEnergy), 0.0);
    midSum = 0.0;
    midCount = 0;

    if (music)
        computeFigures();

    return music;
}

double ToneAnalysis::getBandLevelDb (int band) const noexcept
{
    if (! isBandActive (band))
        return -300.0;

    return 10.0 * std::log10 (accumulated[band] + 1.0e-30) + 2.0 * std::log2 (static_cast<double> (centreHz[band]) / 1000.0);
}

double ToneAnalysis::groupLevel (double lowHz, double highHz, const double* levels) const noexcept
{
    double sum = 0.0;
    int count = 0;

    for (int i = 0; i < numActive; ++i)
    {
        if (centreHz[i] >= lowHz && centreHz[i] <= highHz)
        {
            sum += std::pow (10.0, levels[i] / 10.0);
            ++count;
        }
    }

    return count > 0 ? 10.0 * std::log10 (sum / count + 1.0e-30) : 0.0;
}

void ToneAnalysis::computeFigures() noexcept
{
    double levels[numBands];

    for (int i = 0; i < numBands; ++i)
        levels[i] = getBandLevelDb (i);

    const double ref = groupLevel (475.0, 2100.0, levels);
    figures.lowDb = static_cast<float> (groupLevel (38.0, 168.0, levels) - ref);
    figures.lowMidDb = static_cast<float> (groupLevel (190.0, 420.0, levels) - ref);
    figures.presDb = static_cast<float> (groupLevel (2375.0, 5250.0, levels) - ref);
    figures.airDb = isBandActive (25) ? static_cast<float> (groupLevel (5985.0, 13335.0, levels) - ref) : 0.0f;

    // The most prominent band against its neighbours two bands (2/3 octave) away;
    // a tie keeps the lower band.
    double best = -100.0;
    float bestHz = 0.0f;

    for (int c = 2; c <= 25; ++c)
    {
        if (centreHz[c] >= 1500.0f && centreHz[c] <= 6500.0f && isBandActive (c + 2))
        {
            const double prominence = levels[c] - 0.5 * (levels[c - 2] + levels[c + 2]);

            if (prominence > best)
            {
                best = prominence;
                bestHz = centreHz[c];
            }
        }
    }

    figures.peakDb = static_cast<float> (best);
    figures.peakHz = bestHz;
}

} // namespace kt07

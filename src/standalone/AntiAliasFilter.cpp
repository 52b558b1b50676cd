#include "AntiAliasFilter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kalvo::standalone
{
namespace
{
    constexpr double pi = 3.14159265358979323846;

    /** Flat up to this fraction of the device's rate... */
    constexpr double passEdge = 0.45;
    /** ...and at least 90 dB down from half of it: Kaiser's estimate of the
        length falls a little short of what it is asked for, so the design asks
        for 2 dB more. */
    constexpr double stopAttenuation = 92.0;

    /** The modified Bessel function of the first kind, order 0, by its series. */
    double besselI0 (double x)
    {
        double sum = 1.0, term = 1.0;
        const double quarter = x * x / 4.0;
        for (int k = 1; k < 200 && term > 1e-17 * sum; ++k)
        {
            term *= quarter / (static_cast<double> (k) * static_cast<double> (k));
            sum += term;
        }
        return sum;
    }
} // namespace

void AntiAliasFilter::prepare (double inputRate, double outputRate)
{
    rate = inputRate;
    const double pass = passEdge * outputRate / inputRate; // cycles per file frame
    const double stop = 0.5 * outputRate / inputRate;
    const double cutoff = 0.5 * (pass + stop);

    // Kaiser's estimates of the window's shape and the length the attenuation
    // needs over the transition band; an odd length keeps the delay whole.
    const double beta = 0.1102 * (stopAttenuation - 8.7);
    int n = static_cast<int> (std::ceil ((stopAttenuation - 7.95) / (2.285 * 2.0 * pi * (stop - pass)))) + 1;
    n += 1 - n % 2;

    std::vector<double> h (static_cast<size_t> (n));
    const double centre = 0.5 * (n - 1);
    const double i0Beta = besselI0 (beta);
    double sum = 0.0;
    for (int k = 0; k < n; ++k)
    {
        const double m = k - centre;
        const double x = 2.0 * cutoff * m;
        const double sinc = m == 0.0 ? 1.0 : std::sin (pi * x) / (pi * x);
        const double r = m / centre;
        const double w = besselI0 (beta * std::sqrt (std::max (0.0, 1.0 - r * r))) / i0Beta;
        h[static_cast<size_t> (k)] = w * 2.0 * cutoff * sinc;
        sum += h[static_cast<size_t> (k)];
    }
    taps.resize (static_cast<size_t> (n));
    for (size_t k = 0; k < h.size(); ++k)
        taps[k] = static_cast<float> (h[k] / sum);

    const auto line = static_cast<size_t> (n - 1 + chunk);
    lineLeft.assign (line, 0.0f);
    lineRight.assign (line, 0.0f);
    outLeft.assign (chunk, 0.0f);
    outRight.assign (chunk, 0.0f);
}

void AntiAliasFilter::reset() noexcept
{
    std::fill (lineLeft.begin(), lineLeft.end(), 0.0f);
    std::fill (lineRight.begin(), lineRight.end(), 0.0f);
}

void AntiAliasFilter::process (float* left, float* right, int numFrames) noexcept
{
    const int n = numTaps();
    if (n == 0)
        return;
    const auto history = static_cast<size_t> (n - 1);
    const float* const h = taps.data();
    float* const lineL = lineLeft.data();
    float* const lineR = lineRight.data();
    float* const yL = outLeft.data();
    float* const yR = outRight.data();

    for (int done = 0; done < numFrames;)
    {
        const int m = std::min (chunk, numFrames - done);
        const auto bytes = sizeof (float) * static_cast<size_t> (m);
        std::memcpy (lineL + history, left + done, bytes);
        std::memcpy (lineR + history, right + done, bytes);

        // Tap by tap over the chunk's frames: each frame's sum still runs over
        // the taps in order, and the inner loop is a plain multiply-add over
        // contiguous frames.
        std::fill (yL, yL + m, 0.0f);
        std::fill (yR, yR + m, 0.0f);
        for (int k = 0; k < n; ++k)
        {
            const float hk = h[k];
            const float* const xL = lineL + k;
            const float* const xR = lineR + k;
            for (int j = 0; j < m; ++j)
            {
                yL[j] += hk * xL[j];
                yR[j] += hk * xR[j];
            }
        }
        std::memcpy (left + done, yL, bytes);
        std::memcpy (right + done, yR, bytes);

        std::memmove (lineL, lineL + m, sizeof (float) * history);
        std::memmove (lineR, lineR + m, sizeof (float) * history);
        done += m;
    }
}

double AntiAliasFilter::gainDb (double frequency) const
{
    const double w = 2.0 * pi * frequency / rate;
    double re = 0.0, im = 0.0;
    for (size_t k = 0; k < taps.size(); ++k)
    {
        re += taps[k] * std::cos (w * static_cast<double> (k));
        im -= taps[k] * std::sin (w * static_cast<double> (k));
    }
    return 20.0 * std::log10 (std::max (1e-300, std::hypot (re, im)));
}

} // namespace kalvo::standalone

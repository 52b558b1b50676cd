#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace kalvo::test
{

/** A small deterministic generator (no global state). */
struct Lcg
{
    uint32_t state;
    explicit Lcg (uint32_t seed)
        : state (seed) {}
    float uniform() // −1 .. 1
    {
        state = state * 1664525u + 1013904223u;
        return static_cast<float> (state >> 8) / 8388608.0f - 1.0f;
    }
};

/** A small xorshift generator, the same on every platform: uniform in [−1, 1). */
struct Noise
{
    uint32_t state;
    explicit Noise (uint32_t seed)
        : state (seed) {}
    float next() noexcept
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<float> (state) / 2147483648.0f - 1.0f;
    }
};

/** Pink-ish noise (Paul Kellet's economy filter over white noise). */
inline std::vector<float> pinkNoise (int n, uint32_t seed, float gain)
{
    Lcg r (seed);
    std::vector<float> out (static_cast<size_t> (n));
    float b0 = 0, b1 = 0, b2 = 0;
    for (auto& x : out)
    {
        const float w = r.uniform();
        b0 = 0.99765f * b0 + w * 0.0990460f;
        b1 = 0.96300f * b1 + w * 0.2965164f;
        b2 = 0.57000f * b2 + w * 1.0526913f;
        x = gain * (b0 + b1 + b2 + w * 0.1848f);
    }
    return out;
}

/** A dense, music-like stereo signal: a kick, a bass line, chords and noise
    hats, normalised so that its sample peak is `peak`. */
inline void musicLike (std::vector<float>& left, std::vector<float>& right, double fs, double seconds, float peak, uint32_t seed = 7)
{
    const int n = static_cast<int> (seconds * fs);
    left.assign (static_cast<size_t> (n), 0.0f);
    right.assign (static_cast<size_t> (n), 0.0f);
    Lcg r (seed);
    const double twoPi = 6.283185307179586;
    const double beat = 0.5; // 120 bpm
    const double bassNotes[] = { 55.0, 55.0, 73.42, 65.41 };
    const double chords[][3] = { { 220.0, 277.18, 329.63 }, { 293.66, 369.99, 440.0 } };
    float hat = 0.0f;
    for (int i = 0; i < n; ++i)
    {
        const double t = i / fs;
        const double inBeat = std::fmod (t, beat);
        const int bar = static_cast<int> (t / (4 * beat));
        const double kick = std::exp (-inBeat * 18.0) * std::sin (twoPi * (50.0 * inBeat + 60.0 * (1.0 - std::exp (-inBeat * 30.0)) / 30.0));
        const double bass = 0.5 * std::sin (twoPi * bassNotes[bar % 4] * t) + 0.15 * std::sin (2.0 * twoPi * bassNotes[bar % 4] * t);
        const auto& chord = chords[bar % 2];
        double pad = 0.0;
        for (double f : chord)
            pad += 0.12 * std::sin (twoPi * f * t) + 0.04 * std::sin (twoPi * 2.0 * f * t + 0.3);
        const double inEighth = std::fmod (t, beat / 2.0);
        hat = 0.6f * hat + 0.4f * r.uniform();
        const double hats = 0.25 * std::exp (-inEighth * 60.0) * (r.uniform() - hat);
        left[static_cast<size_t> (i)] = static_cast<float> (0.9 * kick + bass + pad + hats);
        right[static_cast<size_t> (i)] = static_cast<float> (0.9 * kick + 0.9 * bass + 1.1 * pad - hats);
    }
    float maxAbs = 0.0f;
    for (int i = 0; i < n; ++i)
        maxAbs = std::max (maxAbs, std::max (std::abs (left[static_cast<size_t> (i)]), std::abs (right[static_cast<size_t> (i)])));
    const float k = peak / maxAbs;
    for (int i = 0; i < n; ++i)
    {
        left[static_cast<size_t> (i)] *= k;
        right[static_cast<size_t> (i)] *= k;
    }
}

} // namespace kalvo::test

namespace kalvo::test
{

/** The kinds of loud synthetic mix that stress a true-peak ceiling. */
enum class MixStyle
{
    dense, // a full arrangement over a noise bed
    bright, // loud noise hats and square-ish synths near a quarter and a third of the rate
    bassHeavy // a clipped kick and a saturated sub bass
};

/** A seeded stereo mix at 128 bpm: clipped kick and snare, noise hats with
    two-sample clicks, square-ish synth tones just under fs/4 and fs/3 gated in
    sixteenths, a saturated bass, chords and a noise bed, weighted by style and
    normalised so that the sample peak is `peak`. */
inline void syntheticMix (std::vector<float>& left, std::vector<float>& right, MixStyle style, double fs, double seconds, float peak, uint32_t seed = 11)
{
    struct Weights
    {
        double kick, snare, hats, quarter, third, bass, chords, bed;
    };
    const Weights w = style == MixStyle::dense    ? Weights { 0.8, 0.5, 0.25, 0.15, 0.10, 0.5, 0.4, 0.25 }
                      : style == MixStyle::bright ? Weights { 0.5, 0.5, 0.60, 0.45, 0.35, 0.25, 0.2, 0.20 }
                                                  : Weights { 1.0, 0.3, 0.20, 0.10, 0.15, 1.0, 0.2, 0.05 };
    const int n = static_cast<int> (seconds * fs);
    left.assign (static_cast<size_t> (n), 0.0f);
    right.assign (static_cast<size_t> (n), 0.0f);
    Noise noise (seed);
    const double twoPi = 6.283185307179586;
    const double beat = 60.0 / 128.0;
    const double quarterHz = fs / 4.0 * 0.9973, thirdHz = fs / 3.0 * 0.9961;
    const double bassNotes[] = { 43.65, 43.65, 51.91, 38.89 };
    double bed = 0.0;

    for (int i = 0; i < n; ++i)
    {
        const double t = i / fs;
        const double inBeat = std::fmod (t, beat);
        const double inSixteenth = std::fmod (t, beat / 4.0);
        const int beatIndex = static_cast<int> (t / beat);
        const int sixteenth = static_cast<int> (t / (beat / 4.0));

        const double kickPhase = twoPi * (48.0 * inBeat + 110.0 * (1.0 - std::exp (-inBeat * 35.0)) / 35.0);
        const double kick = std::clamp (2.5 * std::exp (-inBeat * 9.0) * std::sin (kickPhase), -1.0, 1.0);
        const double snareEnv = beatIndex % 2 == 1 ? std::exp (-inBeat * 22.0) : 0.0;
        const double snare = std::clamp (1.6 * snareEnv * noise.next(), -0.6, 0.6);
        const double click = inSixteenth * fs < 2.0 ? 1.0 : 0.0;
        const double hats = std::exp (-inSixteenth * 70.0) * noise.next() + 0.8 * click * (sixteenth % 2 == 0 ? 1.0 : -1.0);
        const double gate = (sixteenth % 4 == 1 || sixteenth % 4 == 2) ? 1.0 : 0.0;
        const double quarter = gate * std::tanh (4.0 * std::sin (twoPi * quarterHz * t));
        const double third = (1.0 - gate) * std::tanh (4.0 * std::sin (twoPi * thirdHz * t + 0.7));
        const double note = bassNotes[(beatIndex / 4) % 4];
        const double bass = std::tanh (2.5 * std::sin (twoPi * note * t));
        const double chords = (std::sin (twoPi * 220.0 * t) + std::sin (twoPi * 277.18 * t) + std::sin (twoPi * 329.63 * t)) / 3.0;
        bed = 0.97 * bed + 0.03 * noise.next();
        const double noiseBed = 6.0 * bed + 0.2 * noise.next();

        const double centre = w.kick * kick + w.snare * snare + w.bass * bass;
        left[static_cast<size_t> (i)] = static_cast<float> (centre + w.hats * hats + w.quarter * quarter + 0.6 * w.third * third + w.chords * chords + w.bed * noiseBed);
        right[static_cast<size_t> (i)] = static_cast<float> (centre - 0.7 * w.hats * hats + 0.6 * w.quarter * quarter + w.third * third + 0.8 * w.chords * chords - w.bed * noiseBed);
    }

    float maxAbs = 1.0e-9f;
    for (int i = 0; i < n; ++i)
        maxAbs = std::max (maxAbs, std::max (std::abs (left[static_cast<size_t> (i)]), std::abs (right[static_cast<size_t> (i)])));
    const float k = peak / maxAbs;
    for (auto& x : left)
        x *= k;
    for (auto& x : right)
        x *= k;
}

} // namespace kalvo::test

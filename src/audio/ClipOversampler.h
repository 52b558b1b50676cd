#pragma once

#include "engine/Ceiling.h"

#include <array>
#include <vector>

namespace kt07
{

/** The output clipper's oversampler: 4× in two 2× stages at rates up to
    60 kHz, 2× in one stage above.

    Each stage is the framework's polyphase IIR half-band filter, designed by
    the framework with the same widths and stop bands and reporting the same
    latency, made whole by the same first-order Thiran fractional delay at the
    end. Every section is the allpass
        y = α·x + s;   s = x − α·y
    and a stage splits its sections into a direct path (the even samples) and
    a delayed path (the odd ones). Here the two paths of both channels run
    side by side in the four lanes of one register, each lane doing the
    framework's multiplies and adds in its order, so the output is the
    framework's bit for bit at a fraction of the work.

    Between the stages and at the top the signal is stereo-interleaved
    (L, R, L, R, …), which is what the four lanes produce; the soft clip in
    between works sample by sample, so it can run over the interleaved
    buffer as one run. */
class ClipOversampler
{
public:
    /** Designs the stages for the rate and sizes the buffers for blocks of up
        to maxBlock samples; then reset(). Allocates. */
    void prepare (double sampleRate, int maxBlock);

    /** Filter states and the fractional delay back at silence. */
    void reset() noexcept;

    bool isPrepared() const noexcept { return numStages > 0; }

    /** 2 or 4. */
    int getFactor() const noexcept { return 1 << numStages; }

    /** The delay through up- and down-sampling, in base-rate samples: a whole
        number (the framework's latency plus its fractional delay). */
    float getLatencyInSamples() const noexcept { return latency; }

    /** Up-samples n (≤ maxBlock) samples of both channels. Returns the
        oversampled signal, n · factor frames interleaved, to be changed in
        place before processDown. */
    float* processUp (const float* left, const float* right, int n) noexcept;

    /** Down-samples the signal processUp returned back to n samples per
        channel. */
    void processDown (float* left, float* right, int n) noexcept;

    /** processUp(), clip.process() over all of its output, then processDown():
        the same bits, in one pass. left and right (n ≤ maxBlock samples) are
        replaced by their clipped selves. */
    void processClipped (float* left, float* right, int n, const SoftClip& clip) noexcept;

    /** Whether prepare() picks the passes that run both stages (and the
        fractional delay) in one loop where the designs allow, as it does
        unless told otherwise; off, each stage runs over the block in turn.
        Both give the same bits (tests compare them). */
    void setOnePass (bool on) noexcept { onePass = on; }

    /** Passes over the whole path, one loop for all its steps. */
    using TwoStageUp = void (*) (const float*, float*, const float*, float*, const float*, const float*, float*, int) noexcept;
    using FusedDown = void (*) (const float*, float*, float*, const float*, float*, float*, float*, float*, float, const float*, float*, float*, int) noexcept;

    /** Where processClipped()'s pass finds the filters, stage by stage. */
    struct Path
    {
        const float* upAlpha[2];
        float* upState[2];
        const float* downAlpha[2];
        float* downState[2];
        float* downDelay[2];
        float* buffer[2];
        float* thiranInput;
        float* thiranOutput;
        float thiranAlpha;
    };
    using ClippedPass = void (*) (const Path&, SoftClip, float*, float*, int) noexcept;

private:
    static constexpr int maxStages = 2;
    static constexpr int maxSections = 12; // per path

    struct Filter
    {
        // Section k: α of the direct path in lanes 0–1 (L, R), of the delayed
        // path in lanes 2–3; a path with one section fewer has α = 0 there and
        // its lanes pass that section unchanged.
        alignas (16) std::array<float, 4 * maxSections> alpha {};
        alignas (16) std::array<float, 4 * maxSections> state {};
        int sections = 0; // of the direct path; the delayed path has this many or one fewer
        bool delayedShort = false;
    };

    struct Stage
    {
        Filter up, down;
        alignas (16) std::array<float, 4> downDelay {}; // the delayed path's last output, L and R in lanes 0–1
        std::vector<float> buffer; // this stage's output going up: 2 × factor × maxBlock floats, interleaved
    };

    static void design (Filter& filter, float transitionWidth, float stopbandDb);

    std::array<Stage, maxStages> stages;
    int numStages = 0;
    float latency = 0.0f;

    // The Thiran fractional delay: y[n] = x[n − d − 1] + a·(x[n − d] − y[n − 1]),
    // or x[n − d] when its fraction is zero.
    bool fractional = false;
    int thiranWhole = 0; // d: 0 or 1
    float thiranFraction = 0.0f;
    float thiranAlpha = 0.0f;
    alignas (16) std::array<float, 4> thiranInput {}; // x[n − 1] of L and R, then x[n − 2] of L and R
    alignas (16) std::array<float, 2> thiranOutput {}; // y[n − 1] of L and R

    // The designs' section counts have passes that run both stages (and the
    // fractional delay) in one loop; nullptr where the counts have none.
    bool onePass = true;
    ClippedPass clippedPass = nullptr;
    TwoStageUp twoStageUp = nullptr;
    FusedDown fusedDown = nullptr;
};

} // namespace kt07

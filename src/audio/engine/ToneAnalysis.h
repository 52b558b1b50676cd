#pragma once

namespace kt07
{

/** The tone of the incoming mix: a bank of 28 third-octave band-passes (each
    section used twice in series, double precision) on the mid signal, whose
    energies are averaged over 400 ms blocks that carry music, and compared
    with the 500 Hz to 2 kHz region. In realtime the average follows about the
    last 30 s; during an offline render every block counts equally. */
class ToneAnalysis
{
public:
    static constexpr int numBands = 28;
    static constexpr int groupSize = 4;
    static constexpr int runLength = 64; // mid samples run through the bank at a time
    static constexpr int bankLanes = 32; // the bank's arrays, padded for eight-lane groups
    static_assert (numBands % groupSize == 0);
    static_assert (bankLanes >= numBands && bankLanes % 8 == 0);

    /** Figures relative to the reference region, in dB. */
    struct Figures
    {
        double seconds = 0.0; // seconds of input that entered the average
        float lowDb = 0.0f, lowMidDb = 0.0f, presDb = 0.0f, airDb = 0.0f;
        float peakDb = 0.0f; // largest narrow peak from 1.5 to 6.5 kHz; −100 once computed without a candidate
        float peakHz = 0.0f;
    };

    /** Designs the bank, the active flags, the block length and the decay, then resets. */
    void prepare (double sampleRate);

    void reset() noexcept;

    /** The decay of the average applies only in realtime; offline it is 1. */
    void setRealtime (bool isRealtime) noexcept { realtime = isRealtime; }

    /** Feeds one sample pair of the trimmed input. Returns true when a block has
        just entered the average and the figures were recomputed. */
    bool processSample (float xL, float xR) noexcept { return process (&xL, &xR, 1); }

    /** Feeds numSamples pairs of the trimmed input. Returns true when at least one
        block entered the average, so that the figures were recomputed. */
    bool process (const float* left, const float* right, int numSamples) noexcept;

    const Figures& getFigures() const noexcept { return figures; }

    int getNumActiveBands() const noexcept { return numActive; }
    bool isBandActive (int band) const noexcept { return band >= 0 && band < numActive; }
    float getCentreHz (int band) const noexcept { return centreHz[band]; }
    int getBlockLength() const noexcept { return blockLength; }
    double getDecay() const noexcept { return decay; }

    /** The band's level as the figures use it: average energy in dB plus a tilt of
        +2 dB per octave around 1 kHz; −300 for an inactive band. */
    double getBandLevelDb (int band) const noexcept;

private:
    /** Runs every active band over a run of mid samples. */
    void runBank (const double* mid, int numSamples) noexcept;
    bool finishBlock() noexcept;
    void computeFigures() noexcept;
    double groupLevel (double lowHz, double highHz, const double* levels) const noexcept;

    // Structure of arrays over the bands; the active bands are the lowest numActive.
    // The z arrays hold the sections' states negated (see runBank). Lanes from
    // numBands on have zero coefficients and stay zero.
    alignas (64) double b0[bankLanes] {};
    alignas (64) double a1[bankLanes] {};
    alignas (64) double a2[bankLanes] {};
    alignas (64) double z1a[bankLanes] {};
    alignas (64) double z2a[bankLanes] {};
    alignas (64) double z1b[bankLanes] {};
    alignas (64) double z2b[bankLanes] {};
    alignas (64) double blockEnergy[bankLanes] {};
    double accumulated[numBands] {};
    float centreHz[numBands] {};
    int numActive = 0;

    double sampleRate = 44100.0;
    double decay = 1.0;
    int blockLength = 1;
    double midSum = 0.0;
    int midCount = 0; // samples of the block so far, pending ones included
    alignas (32) double pending[runLength] {}; // mid samples not yet through the bank
    int numPending = 0;
    bool realtime = true;

    Figures figures;
};

} // namespace kt07

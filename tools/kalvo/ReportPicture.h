#pragma once

#include "ReportText.h"

#include <juce_graphics/juce_graphics.h>

#include <string>
#include <utility>
#include <vector>

namespace kalvo::tool
{

/** The picture of a run (--report), drawn without a display by the panel's own
    kit: title, the READY TO SEND? rows as the window draws them, loudness and
    true peak over time, the tone bands against the finished-record shape, the
    figures and what the streaming services do with the output. The geometry,
    ticks and labels are pure functions for the tests. */
namespace picture
{
    constexpr int width = 1600;
    constexpr int height = 1280;

    juce::Rectangle<float> header() noexcept;
    juce::Rectangle<float> panel() noexcept; // the Ready panel, at its design size
    juce::Rectangle<float> loudnessPlot() noexcept;
    juce::Rectangle<float> peakPlot() noexcept;
    juce::Rectangle<float> tone() noexcept;
    juce::Rectangle<float> figures() noexcept;
    juce::Rectangle<float> services() noexcept;

    /** Where a plot's curves go inside its box: room for the title and legend
        above, the level labels to the left and the time labels below. */
    juce::Rectangle<float> frameOf (juce::Rectangle<float> box) noexcept;

    struct Tick
    {
        double value;
        std::string label;
    };

    /** Whole seconds as minutes and two-digit seconds ("0:05", "125:00"). */
    std::string timeLabel (double seconds);

    /** Time ticks from 0 to `seconds` in a round step (1 s up to 1 hour)
        chosen so that neighbouring labels are at least 72 px apart across a
        frame `frameWidth` wide. */
    std::vector<Tick> timeTicks (double seconds, float frameWidth);

    /** Level ticks from `low` to `high` every `step` ("-12", "0"; U+2212 minus). */
    std::vector<Tick> levelTicks (double low, double high, double step);

    /** The loudness plot's range: 0 LUFS down to a multiple of 6 at least
        24 dB under the quieter integrated level, from -24 to -60. */
    std::pair<double, double> loudnessRange (const Measurements& m);

    /** The true-peak plot's range, dBTP. */
    constexpr double peakLow = -24.0;
    constexpr double peakHigh = 3.0; // room above full scale for a peak after streaming

    /** The tone scale, dB against the reference band. */
    constexpr double toneLow = -15.0;
    constexpr double toneHigh = 10.0;

    /** The picture's height: the comparison's sections below the rest when
        the run was compared with a reference, else just `height`. */
    int heightFor (bool withReference) noexcept;

    /** The comparison's sections, under the figures and services: the two
        spectra over each other, the four tone bands side by side, the
        figures of both and the sentences. */
    juce::Rectangle<float> spectrumPlot() noexcept;
    juce::Rectangle<float> referenceBands() noexcept;
    juce::Rectangle<float> referenceFigures() noexcept;
    juce::Rectangle<float> referenceSentences() noexcept;

    /** The spectrum's frequency axis, logarithmic from 20 Hz to 20 kHz. */
    constexpr double spectrumLowHz = 20.0;
    constexpr double spectrumHighHz = 20000.0;
    float frequencyX (juce::Rectangle<float> frame, double hz) noexcept;

    /** Frequency ticks on 1-2-5 steps from 20 Hz to 20 kHz ("50", "1k", "20k"). */
    std::vector<Tick> frequencyTicks();

    /** The spectrum plot's level range: 60 dB under a multiple of 6 at least
        3 dB above the highest band of either curve. */
    std::pair<double, double> spectrumRange (const Comparison& c);

    /** The album sheet's height for `tracks` rows. */
    int albumHeight (size_t tracks) noexcept;
} // namespace picture

/** One run's picture; `name` is the file's name as shown. It is
    heightFor (report.reference.has_value()) tall. */
juce::Image drawReport (const FileReport& report, const std::string& name);

/** A track on the album sheet: the name it is shown under and its report. */
struct AlbumTrack
{
    std::string name;
    const FileReport* report;
};

/** The loudest minus the quietest integrated loudness of the tracks that
    were measured; 0 with fewer than two. */
double loudnessSpread (const std::vector<AlbumTrack>& tracks);

/** The sentence under the album's table. */
std::string spreadSentence (double spreadLu, size_t measuredTracks);

/** The album sheet: a row per track (name, integrated loudness, range, true
    peak, PLR, READY count, or its error) and the album's loudness spread. */
juce::Image drawAlbumSheet (const std::vector<AlbumTrack>& tracks);

/** Writes an image as PNG through the tool's safe write (a new file beside
    the target, renamed over it). Returns one line on failure. */
std::string writePicture (const juce::File& target, const juce::Image& image, bool force);

} // namespace kalvo::tool

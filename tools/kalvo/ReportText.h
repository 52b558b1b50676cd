#pragma once

#include "Comparison.h"
#include "Renderer.h"

#include "editor/ReadyVerdicts.h"

#include <string>
#include <vector>

namespace kalvo::tool
{

/** A number with a fixed count of decimals ("15.5"). */
std::string fixed (double v, int decimals);

/** A level with one decimal, the U+2212 minus and its unit ("−14.2 LUFS"), or
    "none" at or under `floor` (nothing measured). */
std::string levelText (double v, const char* unit, double floor = -70.0);

/** "OK", "CHECK" or "LISTENING", as the Ready panel shows a row's state. */
std::string stateWord (int32_t state);

/** The "READY TO SEND?" panel as text: the six rows with their state words and
    messages, the status line, and the figures behind them. */
std::string panelText (const kt07ui::ReadyInputs& in, const kt07ui::ReadyVerdicts& v, bool learnedInBounce);

/** What one file's run found, or why it failed. */
struct FileReport
{
    std::string input; // the file's full path
    std::string error; // one line when the file failed, else ""
    std::string note; // one line when the file held less than its header claims
    kt07ui::ReadyInputs in;
    kt07ui::ReadyVerdicts verdicts;
    bool learnedInBounce = false;
    std::vector<PassTiming> passes;
    double sampleRate = 0.0;
    int channels = 0;
    double seconds = 0.0; // the file's length
    Measurements measured; // loudness of the input and the output, and the curves
    std::optional<Comparison> reference; // against --reference, when one was given
};

/** The loudness of the input and of the finished output, and what each
    streaming service does with the output, as text under the panel. */
std::string loudnessText (const Measurements& m, float outputTruePeakDb);

/** A sample rate in kHz with the decimals it needs ("48 kHz", "44.1 kHz",
    "22.05 kHz"). */
std::string rateText (double sampleRate);

/** A signal's rate, channels and length, joined by `separator`. */
std::string signalText (const ProfileFigures& p, const std::string& separator);

/** The mix beside the reference, as text under the loudness: a table of
    both sides' figures and their differences, then the sentences. */
std::string comparisonText (const Comparison& c);

/** A file's line under the many-file table: its name and how loud it is
    against the reference. */
std::string referenceLine (const std::string& name, size_t nameWidth, const Comparison& c);

/** One file's report as a JSON object for scripts (an "error" member instead of
    the figures when it failed; a "reference" member when it was compared). */
std::string panelJson (const FileReport& report);

/** Several reports as a JSON array. */
std::string reportsJson (const std::vector<FileReport>& reports);

/** The reports of the files finished before a signal stopped the run, marked
    as such: an object with "interrupted": true, "signal" and "files" (the
    array reportsJson() writes). */
std::string interruptedJson (const std::vector<FileReport>& reports, const std::string& signalName);

/** The column titles over summaryLine(); `nameWidth` is the file column's width. */
std::string summaryHeader (size_t nameWidth);

/** One file on one line: its name, the six rows' states, the READY count, the
    true peak, PLR, the peak after streaming and the output's integrated
    loudness ("none" at or under -70 LUFS). */
std::string summaryLine (const std::string& name, size_t nameWidth, const kt07ui::ReadyInputs& in, const kt07ui::ReadyVerdicts& v, double outputLufs = -120.0);

/** A loudness range with its unit, or "none" when no short-term value was
    measured (under 3 s of audio). */
std::string rangeText (const LoudnessFigures& f);

/** The width of a UTF-8 text in characters. */
size_t textWidth (const std::string& utf8);

/** "learn pass: 20.0 s of audio in 0.31 s (64.5x realtime)" lines. */
std::string timingText (const std::vector<PassTiming>& passes);

/** One such line with its own label ("total: ..."). */
std::string timingLine (const std::string& label, double audioSeconds, double wallSeconds);

} // namespace kalvo::tool

#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kt07
{
struct BounceReport;
}

namespace kt07ui
{

/** One row of the Ready panel: a check's name, its verdict and its HEAR key. */
struct Row
{
    // state
    static constexpr int32_t listening = -1; // not enough audio yet
    static constexpr int32_t check = 0; // a problem
    static constexpr int32_t ok = 1;

    // hear: the listening mode the row's HEAR key selects (the processor's hearMode)
    static constexpr int32_t hearNone = 0;
    static constexpr int32_t hearLowEnd = 1;
    static constexpr int32_t hearDeHarsh = 2;
    static constexpr int32_t hearStreamed = 3;

    std::string title;
    std::string message; // UTF-8
    int32_t state = listening;
    int32_t hear = hearNone;
};

/** A plain copy of the bounce report's fields, in the report's order and with
    its start values, so that the verdicts can be worked out without atomics. */
struct ReportValues
{
    int64_t time = 0; // milliseconds since the Unix epoch
    float seconds = 0.0f;
    float truePeakDb = -120.0f;
    float lowCorrelation = 1.0f;
    float lowSideDb = -120.0f;
    float harshPerMinute = 0.0f;
    float harshHz = 0.0f;
    float plrDb = 0.0f;
    float inputPeakDb = -120.0f;
    float guardMaxDb = 0.0f;
    float toneSeconds = 0.0f;
    float toneLowDb = 0.0f;
    float toneLowMidDb = 0.0f;
    float tonePresDb = 0.0f;
    float toneAirDb = 0.0f;
    float tonePeakDb = 0.0f;
    float tonePeakHz = 0.0f;
    float streamedPeakDb = -120.0f;
    float streamedSeconds = 0.0f;
};

/** Loads every field of the shared report once. */
ReportValues snapshotOf (const kt07::BounceReport& report) noexcept;

/** Everything the verdicts depend on. */
struct ReadyInputs
{
    ReportValues report;
    bool reportHeld = false; // the figures belong to the last bounce
    bool mastering = false; // bounceFor: Mastering when true, else Streaming
    int32_t hearMode = 0; // the listening mode in use
};

/** The six rows, in panel order, and the line under them. */
struct ReadyVerdicts
{
    std::vector<Row> rows;
    std::string statusLine; // UTF-8
};

/** Converts seconds since the Unix epoch to the local hour (0 to 23) and
    minute; returns false when the local time cannot be had. */
using LocalTimeFn = bool (*) (int64_t secondsSinceEpoch, int& hour, int& minute);

/** The C library's local-time conversion. */
bool systemLocalTime (int64_t secondsSinceEpoch, int& hour, int& minute) noexcept;

/** A level with one decimal place and U+2212 for the minus sign. */
std::string dbStr (float v);

/** Whole seconds as minutes and two-digit seconds, e.g. "2:05". */
std::string durationText (float seconds);

/** A 24-hour time on a 12-hour clock with the suffix, e.g. "3:07PM". */
std::string clockText (int hour, int minute);

/** The status line under the rows: live listening or the last bounce. */
std::string makeStatusLine (const ReadyInputs& in, LocalTimeFn localTime = systemLocalTime);

/** One band of the finished-record shape the Tone row judges against: the
    band's level (dB against the 475-2100 Hz reference) raises no CHECK of
    its own while it lies strictly between `low` and `high`. */
struct ToneBandShape
{
    const char* name;
    float low;
    float high;
};

/** The four bands in the report's order: low, low-mid, presence, air. */
const std::vector<ToneBandShape>& finishedRecordShape();

/** Judges the figures: the six rows and the status line. */
ReadyVerdicts judgeReady (const ReadyInputs& in, LocalTimeFn localTime = systemLocalTime);

/** The counts behind the READY pill. */
struct ReadyCount
{
    int ok = 0; // rows that are OK
    int judged = 0; // rows that are OK or need a check
    int total = 0; // all rows
};

ReadyCount countRows (const std::vector<Row>& rows) noexcept;

/** The READY pill's label, e.g. "STREAMING   4/6 OK", or the destination word
    alone when no row has been judged yet. */
std::string readyPillText (const ReadyCount& count, bool mastering);

} // namespace kt07ui

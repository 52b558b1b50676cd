#include "ReadyVerdicts.h"

#include "processor/BounceReport.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <locale>
#include <sstream>
#include <utility>

namespace kt07ui
{

const std::vector<ToneBandShape>& finishedRecordShape()
{
    static const std::vector<ToneBandShape> shape {
        { "Low", -4.0f, 5.5f }, // light below, boomy above (39-158 Hz)
        { "Low-mid", -6.5f, 4.5f }, // thin below, muddy above (198-397 Hz)
        { "Presence", -4.5f, 5.0f }, // distant below, pushed above (2.5-5 kHz)
        { "Air", -10.5f, 5.0f }, // dull below, very bright above (6.3-12.7 kHz)
    };
    return shape;
}

namespace
{
    const char* const minusSign = "\xe2\x88\x92"; // U+2212

    // Every threshold below is a float, compared with the float figure, so a figure
    // stored as exactly -0.95f counts as -0.95 and not as the double just above it.

    // Seconds of audio a row needs before it judges.
    constexpr float listenSeconds = 30.0f;
    constexpr float toneListenSeconds = 20.0f;

    /** One decimal place with the ordinary '-', independent of the C locale. */
    std::string oneDecimal (float v)
    {
        std::ostringstream out;
        out.imbue (std::locale::classic());
        out.setf (std::ios_base::fixed, std::ios_base::floatfield);
        out.precision (1);
        out << static_cast<double> (v);
        return out.str();
    }

    /** A rounded figure as an int; non-finite or huge values cannot overflow. */
    int toWhole (float v) noexcept
    {
        if (std::isnan (v))
            return 0;

        constexpr float limit = 1.0e9f;
        return static_cast<int> (v < -limit ? -limit : (v > limit ? limit : v));
    }

    int ceilOf (float v) noexcept { return toWhole (std::ceil (v)); }

    std::string whole (int v) { return std::to_string (v); }

    Row makeRow (const char* title, int32_t hear, int32_t state, std::string message)
    {
        Row row;
        row.title = title;
        row.message = std::move (message);
        row.state = state;
        row.hear = hear;
        return row;
    }

    Row peaksRow (const ReportValues& r, bool mastering)
    {
        const auto row = [] (int32_t state, std::string message)
        { return makeRow ("Peaks", Row::hearNone, state, std::move (message)); };

        const auto guardNote = r.guardMaxDb >= 1.0f
                                   ? " The Kalvo held the loudest peaks back by up to " + oneDecimal (r.guardMaxDb) + " dB."
                                   : std::string();

        if (r.seconds < listenSeconds)
            return row (Row::listening, "Play at least 30 seconds of the song.");

        if (r.inputPeakDb > 0.1f)
            return row (Row::check,
                        "Your mix reaches +" + oneDecimal (r.inputPeakDb) + " dBFS going into the Kalvo. Turn IN down about "
                            + whole (ceilOf (r.inputPeakDb + 3.0f)) + " dB, not the fader after the Kalvo.");

        if (r.inputPeakDb > -0.1f)
            return row (Row::check,
                        "Your mix arrives at " + dbStr (r.inputPeakDb)
                            + " dBFS, so it may be clipping already, and the Kalvo has to hold every peak back. Turn IN down about 3 dB.");

        if (r.guardMaxDb >= 1.5f)
            return row (Row::check,
                        "The Kalvo held peaks back by up to " + oneDecimal (r.guardMaxDb) + " dB, which can pump. Turn IN down about "
                            + whole (ceilOf (r.guardMaxDb + 1.0f)) + " dB for a cleaner result.");

        if (mastering)
        {
            if (r.truePeakDb <= -3.0f)
                return row (Row::ok, "Highest peak " + dbStr (r.truePeakDb) + " dBTP. Plenty of headroom for mastering." + guardNote);

            return row (Row::check,
                        "Peaks reach " + dbStr (r.truePeakDb) + " dBTP. Turn the mix down about " + whole (ceilOf (r.truePeakDb + 3.0f))
                            + " dB so mastering has room.");
        }

        if (r.truePeakDb <= -0.95f)
            return row (Row::ok, "Highest peak " + dbStr (r.truePeakDb) + " dBTP. Safe for streaming." + guardNote);

        return row (Row::check, "Peaks reach " + dbStr (r.truePeakDb) + " dBTP and may clip after streaming conversion.");
    }

    Row lowEndRow (const ReportValues& r, int32_t hearMode)
    {
        auto row = [&r]
        {
            const auto make = [] (int32_t state, const char* message)
            { return makeRow ("Low end", Row::hearLowEnd, state, message); };

            if (r.seconds < listenSeconds)
                return make (Row::listening, "Listening to the low end.");
            if (r.lowCorrelation >= 0.5f && r.lowSideDb <= -15.0f)
                return make (Row::ok, "Mono and in phase below 100 Hz.");
            if (r.lowCorrelation < 0.0f)
                return make (Row::check, "Out of phase below 100 Hz. Check stereo bass or kick samples.");
            return make (Row::check, "Wide below 100 Hz. Check stereo bass, synths or reverbs.");
        }();

        if (hearMode == Row::hearLowEnd)
            row.message = "Hearing the low end on its own. Centred and solid is good; wide or hollow is stereo bass.";

        return row;
    }

    Row toneRow (const ReportValues& r)
    {
        const auto row = [] (int32_t state, std::string message)
        { return makeRow ("Tone", Row::hearNone, state, std::move (message)); };

        const auto low = r.toneLowDb;
        const auto lowMid = r.toneLowMidDb;
        const auto presence = r.tonePresDb;
        const auto air = r.toneAirDb;
        const auto& shape = finishedRecordShape();

        if (r.toneSeconds < toneListenSeconds)
            return row (Row::listening, "Listening to the overall tone.");
        if (r.tonePeakDb >= 5.5f)
            return row (Row::check,
                        "A sharp peak around " + oneDecimal (r.tonePeakHz / 1000.0f)
                            + " kHz will sound harsh. Look for a big EQ boost or a ringing sound there.");
        if (low <= -3.5f && lowMid <= -3.5f)
            return row (Row::check, "Thin and honky: the mids and highs sit well above the low end. Check for a big EQ boost.");
        if (presence >= shape[2].high)
            return row (Row::check, "Upper mids (2-5 kHz) are pushed, so it may sound harsh on earbuds. Ease vocals or guitars there.");
        if (lowMid >= shape[1].high)
            return row (Row::check, "Muddy: too much 200-400 Hz. Try cutting a little around 300 Hz on bass, guitars or keys.");
        if (low >= shape[0].high)
            return row (Row::check, "Boomy: a lot of low end below 160 Hz. Check the kick and bass levels.");
        if (air <= shape[3].low)
            return row (Row::check, "Dull top end above 6 kHz. A gentle high shelf on the mix or cymbals could open it up.");
        if (air >= shape[3].high)
            return row (Row::check, "Very bright above 6 kHz. It may sound hissy or thin. Check cymbals, vocals and high shelves.");
        if (presence <= shape[2].low)
            return row (Row::check, "Upper mids (2-5 kHz) are low, so it may sound distant. Lift vocals or guitars a little there.");
        if (lowMid <= shape[1].low)
            return row (Row::check, "Thin: not much 200-400 Hz body. Try less high-pass on guitars, keys or vocals.");
        if (low <= shape[0].low)
            return row (Row::check, "Light on low end below 160 Hz. Check the kick and bass, or high-pass filters set too high.");
        return row (Row::ok, "Close to the shape of a finished record.");
    }

    Row harshnessRow (const ReportValues& r, int32_t hearMode)
    {
        auto row = [&r]
        {
            const auto make = [] (int32_t state, std::string message)
            { return makeRow ("Harshness", Row::hearDeHarsh, state, std::move (message)); };

            if (r.seconds < listenSeconds)
                return make (Row::listening, "Listening for harsh spikes.");
            if (r.harshPerMinute < 6.0f)
                return make (Row::ok, "No harsh spikes beyond what the Kalvo smooths out.");

            // Whole spikes per minute, halves rounded away from zero.
            const auto perMinute = toWhole (std::round (r.harshPerMinute));
            return make (Row::check,
                         "Harsh around " + oneDecimal (r.harshHz / 1000.0f) + " kHz, " + whole (perMinute)
                             + " times a minute. Check cymbals or the vocal.");
        }();

        if (hearMode == Row::hearDeHarsh)
            row.message = "Hearing what de-harsh takes out, 12 dB up. Near silence means it has little to do.";

        return row;
    }

    Row dynamicsRow (const ReportValues& r, bool mastering)
    {
        const auto row = [] (int32_t state, std::string message)
        { return makeRow ("Dynamics", Row::hearNone, state, std::move (message)); };

        const auto limitDb = mastering ? 10.0f : 8.0f;

        if (r.seconds < listenSeconds)
            return row (Row::listening, "Listening to how much the mix moves.");
        if (r.plrDb >= limitDb)
            return row (Row::ok, "Plenty of movement left. Not squashed.");
        return row (Row::check,
                    "This mix arrives already squashed (PLR " + oneDecimal (r.plrDb)
                        + " dB). If a limiter sits before the Kalvo, move it after.");
    }

    Row afterStreamingRow (const ReportValues& r)
    {
        const auto row = [] (int32_t state, std::string message)
        { return makeRow ("After streaming", Row::hearStreamed, state, std::move (message)); };

        if (r.streamedSeconds < listenSeconds)
            return row (Row::listening, "Listening through a streaming encode (Opus, 96 kbps).");
        if (r.streamedPeakDb <= -0.1f)
            return row (Row::ok, "Peaks reach " + dbStr (r.streamedPeakDb) + " dBTP once encoded. No clipping on playback.");

        const auto quieterDb = std::max (1, ceilOf (r.streamedPeakDb + 1.0f));
        return row (Row::check,
                    "Encoding pushes peaks to " + dbStr (r.streamedPeakDb) + " dBTP, so it can click on playback. Bounce about "
                        + whole (quieterDb) + " dB quieter to give the encoder room.");
    }
} // namespace

ReportValues snapshotOf (const kt07::BounceReport& report) noexcept
{
    ReportValues v;
    v.time = report.time.load();
    v.seconds = report.seconds.load();
    v.truePeakDb = report.truePeakDb.load();
    v.lowCorrelation = report.lowCorrelation.load();
    v.lowSideDb = report.lowSideDb.load();
    v.harshPerMinute = report.harshPerMinute.load();
    v.harshHz = report.harshHz.load();
    v.plrDb = report.plrDb.load();
    v.inputPeakDb = report.inputPeakDb.load();
    v.guardMaxDb = report.guardMaxDb.load();
    v.toneSeconds = report.toneSeconds.load();
    v.toneLowDb = report.toneLowDb.load();
    v.toneLowMidDb = report.toneLowMidDb.load();
    v.tonePresDb = report.tonePresDb.load();
    v.toneAirDb = report.toneAirDb.load();
    v.tonePeakDb = report.tonePeakDb.load();
    v.tonePeakHz = report.tonePeakHz.load();
    v.streamedPeakDb = report.streamedPeakDb.load();
    v.streamedSeconds = report.streamedSeconds.load();
    return v;
}

bool systemLocalTime (int64_t secondsSinceEpoch, int& hour, int& minute) noexcept
{
    const auto t = static_cast<std::time_t> (secondsSinceEpoch);
    std::tm local {};

#if defined(_WIN32)
    if (localtime_s (&local, &t) != 0)
        return false;
#else
    if (localtime_r (&t, &local) == nullptr)
        return false;
#endif

    hour = local.tm_hour;
    minute = local.tm_min;
    return true;
}

std::string dbStr (float v)
{
    auto text = oneDecimal (v);
    std::string result;
    result.reserve (text.size() + 2);

    for (auto c : text)
    {
        if (c == '-')
            result += minusSign;
        else
            result += c;
    }

    return result;
}

std::string durationText (float seconds)
{
    // Whole seconds, truncated; a negative or non-finite figure counts as none.
    constexpr float limit = 1.0e9f;
    const auto s = seconds > 0.0f ? static_cast<int64_t> (std::min (seconds, limit)) : int64_t { 0 };
    const auto m = s / 60;
    const auto rest = s - 60 * m;
    return std::to_string (m) + (rest < 10 ? ":0" : ":") + std::to_string (rest);
}

std::string clockText (int hour, int minute)
{
    const auto hour12 = hour % 12 == 0 ? 12 : hour % 12;
    return std::to_string (hour12) + (minute < 10 ? ":0" : ":") + std::to_string (minute) + (hour >= 12 ? "PM" : "AM");
}

std::string makeStatusLine (const ReadyInputs& in, LocalTimeFn localTime)
{
    const auto duration = durationText (in.report.seconds);

    if (! in.reportHeld)
        return "LIVE    " + duration + " HEARD";

    int hour = 0;
    int minute = 0;

    if (localTime == nullptr || ! localTime (in.report.time / 1000, hour, minute))
    {
        hour = 0;
        minute = 0;
    }

    return "LAST BOUNCE    " + duration + "    " + clockText (hour, minute);
}

ReadyVerdicts judgeReady (const ReadyInputs& in, LocalTimeFn localTime)
{
    const auto& r = in.report;

    ReadyVerdicts result;
    result.rows.reserve (6);
    result.rows.push_back (peaksRow (r, in.mastering));
    result.rows.push_back (lowEndRow (r, in.hearMode));
    result.rows.push_back (toneRow (r));
    result.rows.push_back (harshnessRow (r, in.hearMode));
    result.rows.push_back (dynamicsRow (r, in.mastering));
    result.rows.push_back (afterStreamingRow (r));
    result.statusLine = makeStatusLine (in, localTime);
    return result;
}

ReadyCount countRows (const std::vector<Row>& rows) noexcept
{
    ReadyCount count;
    count.total = static_cast<int> (rows.size());

    for (const auto& row : rows)
    {
        if (row.state == Row::ok)
            ++count.ok;
        if (row.state == Row::ok || row.state == Row::check)
            ++count.judged;
    }

    return count;
}

std::string readyPillText (const ReadyCount& count, bool mastering)
{
    std::string text = mastering ? "MASTERING" : "STREAMING";

    if (count.judged > 0)
        text += "   " + std::to_string (count.ok) + "/" + std::to_string (count.total) + " OK";

    return text;
}

} // namespace kt07ui

#include "ReportText.h"

#include "StreamingServices.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace kalvo::tool
{
std::string fixed (double v, int decimals)
{
    char text[64];
    std::snprintf (text, sizeof text, "%.*f", decimals, v);
    return text;
}

std::string levelText (double v, const char* unit, double floor)
{
    if (! (v > floor))
        return "none";
    return kt07ui::dbStr (static_cast<float> (v)) + " " + unit;
}

namespace
{
    /** Text padded with spaces to a width in characters. */
    std::string padded (const std::string& text, size_t width)
    {
        const auto w = textWidth (text);
        return text + std::string (w < width ? width - w : 0, ' ');
    }

    /** A JSON string literal (UTF-8 passes through; control characters escaped). */
    std::string quoted (const std::string& s)
    {
        std::string out = "\"";
        for (unsigned char c : s)
        {
            switch (c)
            {
                case '"':
                    out += "\\\"";
                    break;
                case '\\':
                    out += "\\\\";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                default:
                    if (c < 0x20)
                    {
                        char esc[8];
                        std::snprintf (esc, sizeof esc, "\\u%04x", c);
                        out += esc;
                    }
                    else
                        out += static_cast<char> (c);
            }
        }
        return out + "\"";
    }

    /** A JSON number; non-finite values are written as null. */
    std::string num (double v)
    {
        if (! std::isfinite (v))
            return "null";
        char text[64];
        std::snprintf (text, sizeof text, "%.9g", v);
        return text;
    }

    const char* hearName (int32_t hear)
    {
        switch (hear)
        {
            case kt07ui::Row::hearLowEnd:
                return "low end";
            case kt07ui::Row::hearDeHarsh:
                return "de-harsh";
            case kt07ui::Row::hearStreamed:
                return "after streaming";
            default:
                return "";
        }
    }

    struct Figure
    {
        const char* name;
        double value;
    };

    std::vector<Figure> figures (const kt07ui::ReportValues& r)
    {
        return {
            { "seconds", r.seconds },
            { "truePeakDb", r.truePeakDb },
            { "lowCorrelation", r.lowCorrelation },
            { "lowSideDb", r.lowSideDb },
            { "harshPerMinute", r.harshPerMinute },
            { "harshHz", r.harshHz },
            { "plrDb", r.plrDb },
            { "inputPeakDb", r.inputPeakDb },
            { "guardMaxDb", r.guardMaxDb },
            { "toneSeconds", r.toneSeconds },
            { "toneLowDb", r.toneLowDb },
            { "toneLowMidDb", r.toneLowMidDb },
            { "tonePresDb", r.tonePresDb },
            { "toneAirDb", r.toneAirDb },
            { "tonePeakDb", r.tonePeakDb },
            { "tonePeakHz", r.tonePeakHz },
            { "streamedPeakDb", r.streamedPeakDb },
            { "streamedSeconds", r.streamedSeconds },
        };
    }
} // namespace

namespace
{
    /** A loudness as JSON: null when nothing was measured. */
    std::string lufsJson (double v)
    {
        return v > -70.0 ? num (v) : "null";
    }

} // namespace

std::string rangeText (const LoudnessFigures& f)
{
    return f.maxShortTermLufs > -70.0 ? fixed (f.rangeLu, 1) + " LU" : std::string ("none");
}

namespace
{
    std::string loudnessJson (const LoudnessFigures& f)
    {
        // No range without a short-term value (under 3 s of audio, or silence).
        const auto range = f.maxShortTermLufs > -70.0 ? num (f.rangeLu) : std::string ("null");
        return "{ \"integratedLufs\": " + lufsJson (f.integratedLufs) + ", \"rangeLu\": " + range + ", \"maxShortTermLufs\": "
               + lufsJson (f.maxShortTermLufs) + ", \"maxMomentaryLufs\": " + lufsJson (f.maxMomentaryLufs) + " }";
    }
} // namespace

std::string loudnessText (const Measurements& m, float outputTruePeakDb)
{
    const auto row = [] (const char* name, const std::string& in, const std::string& out)
    { return "    " + padded (name, 17) + padded (in, 14) + out + "\n"; };

    std::string text = "  loudness:\n" + row ("", "input", "output");
    text += row ("integrated", levelText (m.input.integratedLufs, "LUFS"), levelText (m.output.integratedLufs, "LUFS"));
    text += row ("range", rangeText (m.input), rangeText (m.output));
    text += row ("max short-term", levelText (m.input.maxShortTermLufs, "LUFS"), levelText (m.output.maxShortTermLufs, "LUFS"));
    text += row ("max momentary", levelText (m.input.maxMomentaryLufs, "LUFS"), levelText (m.output.maxMomentaryLufs, "LUFS"));

    text += "\n  on streaming services (the output):\n";
    for (const auto& p : playbackOnServices (m.output.integratedLufs, outputTruePeakDb))
        text += "    " + padded (p.name, 15) + padded (kt07ui::dbStr (p.referenceLufs) + " LUFS", 12) + p.sentence + "\n";
    return text;
}

std::string rateText (double sampleRate)
{
    auto text = fixed (sampleRate / 1000.0, 2);
    while (text.back() == '0')
        text.pop_back();
    if (text.back() == '.')
        text.pop_back();
    return text + " kHz";
}

std::string signalText (const ProfileFigures& p, const std::string& separator)
{
    return rateText (p.sampleRate) + separator + (p.channels == 1 ? "mono" : "stereo") + separator + kt07ui::durationText (static_cast<float> (p.seconds));
}

std::string comparisonText (const Comparison& c)
{
    const auto row = [] (const std::string& name, const std::string& mix, const std::string& reference, const std::string& difference)
    {
        // A row with no difference ends at its last figure, not in padding.
        auto line = "    " + padded (name, 22) + padded (mix, 18) + padded (reference, 18) + difference;
        line.erase (line.find_last_not_of (' ') + 1);
        return line + "\n";
    };

    std::string text = "  against the reference: " + c.referencePath + "\n";
    text += "    mix " + signalText (c.mix, ", ") + "; reference " + signalText (c.reference, ", ") + "\n";
    if (c.mix.channels == 1 || c.reference.channels == 1)
        text += "    a mono file is measured as two speakers play it, the same signal on both sides\n";
    text += row ("", c.finishedMix ? "the finished mix" : "your mix", "reference", "difference");
    bool toneTitled = false;
    for (const auto& figure : comparedFigures())
    {
        if (figure.signedValue && ! toneTitled)
        {
            text += "    tone, against 500 Hz-2 kHz:\n";
            toneTitled = true;
        }
        const auto m = valueOf (figure, c.mix), r = valueOf (figure, c.reference);
        text += row (figure.label,
                     m ? valueText (figure, *m) : "none",
                     r ? valueText (figure, *r) : "none",
                     m && r ? differenceText (figure, *m - *r) : "");
    }
    text += "\n";
    for (const auto& sentence : c.sentences)
        text += "    " + sentence + "\n";
    return text;
}

std::string referenceLine (const std::string& name, size_t nameWidth, const Comparison& c)
{
    return padded (name, nameWidth + 2) + loudnessSentence (c.mix, c.reference) + "\n";
}

std::string stateWord (int32_t state)
{
    return state == kt07ui::Row::ok ? "OK" : (state == kt07ui::Row::check ? "CHECK" : "LISTENING");
}

std::string panelText (const kt07ui::ReadyInputs& in, const kt07ui::ReadyVerdicts& v, bool learnedInBounce)
{
    std::ostringstream out;
    out << "READY TO SEND?    " << (in.mastering ? "MASTERING" : "STREAMING") << "\n\n";
    for (const auto& row : v.rows)
    {
        std::string title = row.title;
        title.resize (std::max<size_t> (title.size(), 17), ' ');
        std::string word = stateWord (row.state);
        word.resize (std::max<size_t> (word.size(), 11), ' ');
        out << "  " << title << word << row.message << "\n";
    }
    out << "\n  " << v.statusLine << "\n";
    out << "  " << kt07ui::readyPillText (kt07ui::countRows (v.rows), in.mastering) << "\n\n";

    const auto& r = in.report;
    out << "  figures: true peak " << kt07ui::dbStr (r.truePeakDb) << " dBTP, input peak " << kt07ui::dbStr (r.inputPeakDb)
        << " dBFS, PLR " << fixed (r.plrDb, 1) << " dB, guard " << fixed (r.guardMaxDb, 1) << " dB,\n"
        << "           low-end correlation " << fixed (r.lowCorrelation, 2) << ", low side " << kt07ui::dbStr (r.lowSideDb) << " dB,\n"
        << "           harsh spikes " << fixed (r.harshPerMinute, 1) << "/min" << (r.harshHz > 0.0f ? " at " + fixed (r.harshHz, 0) + " Hz" : "") << ",\n"
        << "           tone low " << kt07ui::dbStr (r.toneLowDb) << ", low-mid " << kt07ui::dbStr (r.toneLowMidDb) << ", presence "
        << kt07ui::dbStr (r.tonePresDb) << ", air " << kt07ui::dbStr (r.toneAirDb) << " dB (" << fixed (r.toneSeconds, 1) << " s),\n"
        << "           after streaming " << kt07ui::dbStr (r.streamedPeakDb) << " dBTP (" << fixed (r.streamedSeconds, 1) << " s), "
        << fixed (r.seconds, 1) << " s measured" << (learnedInBounce ? ", level learned in the bounce" : "") << "\n";
    return out.str();
}

namespace
{
    std::string profileJson (const ProfileFigures& p, const std::string& indent)
    {
        std::string out = "{\n" + indent + "  \"sampleRate\": " + num (p.sampleRate) + ",\n" + indent + "  \"channels\": " + std::to_string (p.channels)
                          + ",\n" + indent + "  \"seconds\": " + num (p.seconds) + ",\n" + indent + "  \"samplePeakDb\": " + (p.samplePeakDb > -119.0 ? num (p.samplePeakDb) : "null");
        for (const auto& figure : comparedFigures())
        {
            // As measured: the table's floor is for comparing, not for the record.
            const auto v = figure.read (p);
            out += ",\n" + indent + "  " + quoted (figure.key) + ": " + (v ? num (*v) : "null");
        }
        return out + "\n" + indent + "}";
    }

    std::string comparisonJson (const Comparison& c)
    {
        std::ostringstream out;
        out << "{\n    \"path\": " << quoted (c.referencePath) << ",\n";
        out << "    \"mixSignal\": " << quoted (c.finishedMix ? "output" : "input") << ",\n";
        out << "    \"mix\": " << profileJson (c.mix, "    ") << ",\n";
        out << "    \"reference\": " << profileJson (c.reference, "    ") << ",\n";
        out << "    \"loudnessMatchDb\": " << num (c.matchDb) << ",\n";
        out << "    \"spectrum\": [";
        for (size_t i = 0; i < c.spectrum.size(); ++i)
            out << (i == 0 ? "\n" : ",\n") << "      { \"centreHz\": " << num (c.spectrum[i].centreHz) << ", \"mixDb\": " << num (c.spectrum[i].mixDb)
                << ", \"referenceDb\": " << num (c.spectrum[i].referenceDb) << " }";
        out << (c.spectrum.empty() ? "" : "\n    ") << "],\n    \"sentences\": [";
        for (size_t i = 0; i < c.sentences.size(); ++i)
            out << (i == 0 ? "\n" : ",\n") << "      " << quoted (c.sentences[i]);
        out << (c.sentences.empty() ? "" : "\n    ") << "]\n  }";
        return out.str();
    }
} // namespace

std::string panelJson (const FileReport& report)
{
    std::ostringstream out;
    out << "{\n  \"input\": " << quoted (report.input) << ",\n";
    if (! report.error.empty())
    {
        out << "  \"error\": " << quoted (report.error) << "\n}";
        return out.str();
    }
    const auto& in = report.in;
    const auto& v = report.verdicts;
    out << "  \"note\": " << (report.note.empty() ? std::string ("null") : quoted (report.note)) << ",\n";
    out << "  \"bounceFor\": " << quoted (in.mastering ? "Mastering" : "Streaming") << ",\n";
    out << "  \"learnedInBounce\": " << (report.learnedInBounce ? "true" : "false") << ",\n";
    out << "  \"report\": {\n    \"time\": " << in.report.time;
    for (const auto& f : figures (in.report))
        out << ",\n    " << quoted (f.name) << ": " << num (f.value);
    out << "\n  },\n  \"loudness\": {\n    \"input\": " << loudnessJson (report.measured.input) << ",\n    \"output\": "
        << loudnessJson (report.measured.output) << "\n  },\n  \"services\": [";
    const auto services = playbackOnServices (report.measured.output.integratedLufs, in.report.truePeakDb);
    for (size_t i = 0; i < services.size(); ++i)
        out << (i == 0 ? "\n" : ",\n") << "    { \"name\": " << quoted (services[i].name) << ", \"referenceLufs\": " << num (services[i].referenceLufs)
            << ", \"gainDb\": " << num (std::round (services[i].gainDb * 10.0) / 10.0) << ", \"sentence\": " << quoted (services[i].sentence) << " }";
    out << "\n  ],\n  \"rows\": [";
    for (size_t i = 0; i < v.rows.size(); ++i)
    {
        const auto& row = v.rows[i];
        out << (i == 0 ? "\n" : ",\n") << "    { \"title\": " << quoted (row.title) << ", \"state\": " << quoted (stateWord (row.state))
            << ", \"message\": " << quoted (row.message) << ", \"hear\": " << quoted (hearName (row.hear)) << " }";
    }
    out << "\n  ],\n  \"statusLine\": " << quoted (v.statusLine) << ",\n";
    out << "  \"ready\": " << quoted (kt07ui::readyPillText (kt07ui::countRows (v.rows), in.mastering)) << ",\n";
    out << "  \"passes\": [";
    const auto& passes = report.passes;
    for (size_t i = 0; i < passes.size(); ++i)
        out << (i == 0 ? "\n" : ",\n") << "    { \"name\": " << quoted (passes[i].name) << ", \"audioSeconds\": " << num (passes[i].audioSeconds)
            << ", \"wallSeconds\": " << num (passes[i].wallSeconds) << ", \"realtimeFactor\": " << num (passes[i].realtimeFactor()) << " }";
    out << "\n  ]";
    if (report.reference)
        out << ",\n  \"reference\": " << comparisonJson (*report.reference);
    out << "\n}";
    return out.str();
}

std::string reportsJson (const std::vector<FileReport>& reports)
{
    std::string out = "[";
    for (size_t i = 0; i < reports.size(); ++i)
    {
        // Each object indented by one level inside the array.
        auto object = panelJson (reports[i]);
        std::string indented = "  ";
        for (char c : object)
        {
            indented += c;
            if (c == '\n')
                indented += "  ";
        }
        out += (i == 0 ? "\n" : ",\n") + indented;
    }
    return out + "\n]\n";
}

std::string interruptedJson (const std::vector<FileReport>& reports, const std::string& signalName)
{
    std::string files;
    for (char c : reportsJson (reports))
    {
        files += c;
        if (c == '\n')
            files += "  ";
    }
    while (! files.empty() && (files.back() == ' ' || files.back() == '\n'))
        files.pop_back();
    return "{\n  \"interrupted\": true,\n  \"signal\": " + quoted (signalName) + ",\n  \"files\": " + files + "\n}\n";
}

size_t textWidth (const std::string& utf8)
{
    size_t n = 0;
    for (unsigned char c : utf8)
        if ((c & 0xc0) != 0x80)
            ++n;
    return n;
}

namespace
{
    constexpr const char* summaryTitles[] = { "PEAKS", "LOW END", "TONE", "HARSHNESS", "DYNAMICS", "AFTER STREAMING" };

    size_t columnWidth (size_t i) { return std::max<size_t> (std::char_traits<char>::length (summaryTitles[i]), 9) + 2; }
} // namespace

std::string summaryHeader (size_t nameWidth)
{
    std::string line = padded ("FILE", nameWidth + 2);
    for (size_t i = 0; i < 6; ++i)
        line += padded (summaryTitles[i], columnWidth (i));
    return line + padded ("READY", 7) + padded ("TRUE PEAK", 12) + padded ("PLR", 9) + padded ("STREAMED PEAK", 15) + "LOUDNESS\n";
}

std::string summaryLine (const std::string& name, size_t nameWidth, const kt07ui::ReadyInputs& in, const kt07ui::ReadyVerdicts& v, double outputLufs)
{
    std::string line = padded (name, nameWidth + 2);
    for (size_t i = 0; i < 6; ++i)
        line += padded (i < v.rows.size() ? stateWord (v.rows[i].state) : "", columnWidth (i));
    const auto count = kt07ui::countRows (v.rows);
    const auto& r = in.report;
    line += padded (std::to_string (count.ok) + "/" + std::to_string (count.total), 7);
    line += padded (kt07ui::dbStr (r.truePeakDb) + " dBTP", 12);
    line += padded (fixed (r.plrDb, 1) + " dB", 9);
    line += padded (kt07ui::dbStr (r.streamedPeakDb) + " dBTP", 15);
    return line + (outputLufs > -70.0 ? kt07ui::dbStr (static_cast<float> (outputLufs)) + " LUFS" : std::string ("none")) + "\n";
}

std::string timingLine (const std::string& label, double audioSeconds, double wallSeconds)
{
    const double factor = wallSeconds > 0.0 ? audioSeconds / wallSeconds : 0.0;
    return label + ": " + fixed (audioSeconds, 1) + " s of audio in " + fixed (wallSeconds, 2) + " s (" + fixed (factor, 1) + "x realtime)\n";
}

std::string timingText (const std::vector<PassTiming>& passes)
{
    std::string out;
    for (const auto& p : passes)
        out += timingLine (p.name + " pass", p.audioSeconds, p.wallSeconds);
    return out;
}

} // namespace kalvo::tool

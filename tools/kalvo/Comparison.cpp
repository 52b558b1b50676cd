#include "Comparison.h"

#include "ReportText.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kalvo::tool
{
namespace
{
    constexpr double noFloor = -std::numeric_limits<double>::infinity();

    /** `text` with its "{}" replaced by `value`. */
    std::string fill (const char* text, const std::string& value)
    {
        std::string s = text;
        if (const auto at = s.find ("{}"); at != std::string::npos)
            s.replace (at, 2, value);
        return s;
    }

    /** A value rounded to the figure's decimals, as the table prints it (and
        never "-0.0"). */
    double rounded (const ComparedFigure& figure, double value)
    {
        const double scale = std::pow (10.0, figure.decimals);
        return std::round (value * scale) / scale + 0.0;
    }

    /** The figure as measured: nullopt when the profile has none or it is not
        a number. */
    std::optional<double> measured (const ComparedFigure& figure, const ProfileFigures& p)
    {
        auto v = figure.read (p);
        if (v && ! std::isfinite (*v))
            v.reset();
        return v;
    }

    /** The difference of two printed figures is called about the same when it
        is under the figure's threshold, so that "+0.5 LU" is never called
        "within 0.5 LU". Rounded again only to shed the binary remainder of
        the subtraction. */
    bool aboutTheSame (const ComparedFigure& figure, double difference)
    {
        return rounded (figure, std::abs (difference)) < figure.sameWithin;
    }

    /** The sentence for a difference that is not about the same. Against a
        value at the floor no figure is given: how far the other lies over it
        says nothing of how far apart the two are. */
    std::string differenceSentence (const ComparedFigure& figure, double mix, double reference)
    {
        const double d = mix - reference;
        if (d > 0.0 && figure.moreOverFloor != nullptr && reference <= figure.floor)
            return figure.moreOverFloor;
        if (d < 0.0 && figure.lessAtFloor != nullptr && mix <= figure.floor)
            return figure.lessAtFloor;
        return fill (d > 0.0 ? figure.more : figure.less, fixed (std::abs (d), figure.decimals));
    }

    /** "a", "a and b", "a, b and c". */
    std::string listed (const std::vector<std::string>& names)
    {
        std::string s;
        for (size_t i = 0; i < names.size(); ++i)
            s += (i == 0 ? "" : (i + 1 == names.size() ? " and " : ", ")) + names[i];
        return s;
    }
} // namespace

const std::vector<ComparedFigure>& comparedFigures()
{
    // The thresholds: a difference under `sameWithin` is called about the
    // same. 0.5 LU of loudness, about the smallest step a listener notices
    // between two level-matched songs; 1 LU of loudness range and 1 dB of PLR,
    // a tenth or less of the spans those figures take across records; 0.5 dB
    // of true peak, a little under the 0.6 dB between the two ceilings; 1 dB
    // in a tone band, about the smallest shelf heard on a whole mix; 0.1 of
    // low-end correlation and 3 dB (twice the energy) of low-end side level,
    // fine beside the Low end row's own marks (correlation 0.5 and 0, side
    // -15 dB). The side level counts no lower than -40 dB: under that the low
    // end is mono, and how far under says nothing; nor does how far the other
    // side lies over it, so that sentence is worded without a figure.
    using P = ProfileFigures;
    using opt = std::optional<double>;
    static constexpr std::nullopt_t none = std::nullopt;
    static const std::vector<ComparedFigure> figures {
        { "integratedLufs", "integrated", "LUFS", "LU", 1, false, 0.5, noFloor, "{} LU louder than the reference.", "{} LU quieter than the reference.", nullptr, nullptr, "loudness", [] (const P& p)
          { return p.loudness.integratedLufs > -70.0 ? opt (p.loudness.integratedLufs) : none; } },
        { "rangeLu", "loudness range", "LU", "LU", 1, false, 1.0, noFloor, "Moves more than the reference: its loudness range is {} LU wider.", "Moves less than the reference: its loudness range is {} LU narrower.", nullptr, nullptr, "loudness range", [] (const P& p)
          { return p.loudness.maxShortTermLufs > -70.0 ? opt (p.loudness.rangeLu) : none; } },
        { "truePeakDb", "true peak", "dBTP", "dB", 1, false, 0.5, noFloor, "True peak {} dB higher than the reference's.", "True peak {} dB lower than the reference's.", nullptr, nullptr, "true peak", [] (const P& p)
          { return p.truePeakDb > -119.0 ? opt (p.truePeakDb) : none; } },
        { "plrDb", "PLR", "dB", "dB", 1, false, 1.0, noFloor, "More open than the reference: PLR {} dB higher.", "More squashed than the reference: PLR {} dB lower.", nullptr, nullptr, "PLR", [] (const P& p)
          { return p.plrMeasured ? opt (p.plrDb) : none; } },
        { "toneLowDb", "low 40-160 Hz", "dB", "dB", 1, true, 1.0, noFloor, "{} dB more low end below 160 Hz than the reference, with the mids matched.", "{} dB less low end below 160 Hz than the reference, with the mids matched.", nullptr, nullptr, "low end", [] (const P& p)
          { return p.toneSeconds > 0.0 ? opt (p.toneDb[0]) : none; } },
        { "toneLowMidDb", "low-mid 200-400 Hz", "dB", "dB", 1, true, 1.0, noFloor, "{} dB more low-mids (200-400 Hz) than the reference, with the mids matched.", "{} dB less low-mids (200-400 Hz) than the reference, with the mids matched.", nullptr, nullptr, "low-mids", [] (const P& p)
          { return p.toneSeconds > 0.0 ? opt (p.toneDb[1]) : none; } },
        { "tonePresDb", "presence 2.5-5 kHz", "dB", "dB", 1, true, 1.0, noFloor, "{} dB more presence (2.5-5 kHz) than the reference, with the mids matched.", "{} dB less presence (2.5-5 kHz) than the reference, with the mids matched.", nullptr, nullptr, "presence", [] (const P& p)
          { return p.toneSeconds > 0.0 ? opt (p.toneDb[2]) : none; } },
        { "toneAirDb", "air 6.3-12.7 kHz", "dB", "dB", 1, true, 1.0, noFloor, "{} dB more air above 6 kHz than the reference, with the mids matched.", "{} dB less air above 6 kHz than the reference, with the mids matched.", nullptr, nullptr, "air", [] (const P& p)
          { return p.toneSeconds > 0.0 && p.airMeasured ? opt (p.toneDb[3]) : none; } },
        { "lowCorrelation", "low-end correlation", "", "", 2, false, 0.1, noFloor, "More in phase below 100 Hz than the reference: correlation {} higher.", "Less in phase below 100 Hz than the reference: correlation {} lower.", nullptr, nullptr, "low-end phase", [] (const P& p)
          { return p.lowEndMeasured ? opt (p.lowCorrelation) : none; } },
        { "lowSideDb", "low-end side level", "dB", "dB", 1, false, 3.0, -40.0, "Wider below 100 Hz than the reference: {} dB more side.", "Narrower below 100 Hz than the reference: {} dB less side.", "Wider below 100 Hz than the reference, which is mono there.", "Narrower below 100 Hz than the reference: mono there, where the reference is not.", "low-end width", [] (const P& p)
          { return p.lowEndMeasured ? opt (p.lowSideDb) : none; } },
    };
    return figures;
}

std::optional<double> valueOf (const ComparedFigure& figure, const ProfileFigures& p)
{
    auto v = measured (figure, p);
    if (v)
        v = std::max (rounded (figure, *v), figure.floor);
    return v;
}

std::string valueText (const ComparedFigure& figure, double value)
{
    const std::string unit = figure.unit;
    const auto withUnit = [&unit] (const std::string& number)
    { return unit.empty() ? number : number + " " + unit; };
    if (value <= figure.floor)
        return withUnit ("under " + kt07ui::dbStr (static_cast<float> (figure.floor)));
    if (figure.signedValue)
        return withUnit ((value >= 0.05 ? "+" : "") + kt07ui::dbStr (static_cast<float> (value)));
    if (figure.decimals != 1)
        return withUnit (fixed (value, figure.decimals));
    return withUnit (kt07ui::dbStr (static_cast<float> (value)));
}

std::string differenceText (const ComparedFigure& figure, double difference)
{
    const double step = 0.5 * std::pow (10.0, -figure.decimals);
    const std::string unit = figure.differenceUnit;
    const auto magnitude = fixed (std::abs (difference), figure.decimals) + (unit.empty() ? "" : " " + unit);
    if (std::abs (difference) < step)
        return magnitude;
    return (difference > 0.0 ? "+" : "\xe2\x88\x92") + magnitude;
}

std::string loudnessSentence (const ProfileFigures& mix, const ProfileFigures& reference)
{
    const auto& figure = comparedFigures().front();
    const auto m = valueOf (figure, mix), r = valueOf (figure, reference);
    if (! r)
        return "The reference is too quiet to measure: there is no loudness to compare.";
    if (! m)
        return "The mix is too quiet to measure: there is no loudness to compare.";
    if (aboutTheSame (figure, *m - *r))
        return "About as loud as the reference (within " + fixed (figure.sameWithin, 1) + " LU).";
    return differenceSentence (figure, *m, *r);
}

std::vector<std::string> differenceSentences (const ProfileFigures& mix, const ProfileFigures& reference)
{
    std::vector<std::string> sentences { loudnessSentence (mix, reference) };
    std::vector<std::string> same, notInMix, notInReference, notInEither;
    const auto& figures = comparedFigures();
    for (size_t i = 1; i < figures.size(); ++i)
    {
        const auto& figure = figures[i];
        const auto m = valueOf (figure, mix), r = valueOf (figure, reference);
        if (! m || ! r)
        {
            (m ? notInReference : (r ? notInMix : notInEither)).push_back (figure.sameName);
            continue;
        }
        if (aboutTheSame (figure, *m - *r))
            same.push_back (figure.sameName);
        else
            sentences.push_back (differenceSentence (figure, *m, *r));
    }
    if (! same.empty())
        sentences.push_back ("About the same as the reference: " + listed (same) + ".");
    if (! notInReference.empty())
        sentences.push_back ("Not compared, not measured in the reference: " + listed (notInReference) + ".");
    if (! notInMix.empty())
        sentences.push_back ("Not compared, not measured in the mix: " + listed (notInMix) + ".");
    if (! notInEither.empty())
        sentences.push_back ("Not compared, measured in neither: " + listed (notInEither) + ".");
    return sentences;
}

Comparison compare (const ProfileFigures& mix, const ProfileFigures& reference, const std::string& referencePath, bool finishedMix)
{
    Comparison c;
    c.referencePath = referencePath;
    c.finishedMix = finishedMix;
    c.mix = mix;
    c.reference = reference;
    // The spectra are matched by the loudness as measured, not as printed.
    const auto& loudness = comparedFigures().front();
    const auto m = measured (loudness, mix), r = measured (loudness, reference);
    c.matchDb = m && r ? *m - *r : 0.0;

    // The bands share their centres at every rate; a lower rate has fewer.
    const size_t common = std::min (mix.spectrum.size(), reference.spectrum.size());
    for (size_t i = 0; i < common; ++i)
        c.spectrum.push_back ({ mix.spectrum[i].centreHz, mix.spectrum[i].levelDb, reference.spectrum[i].levelDb + c.matchDb });
    c.sentences = differenceSentences (mix, reference);
    return c;
}

} // namespace kalvo::tool

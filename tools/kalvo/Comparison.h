#pragma once

#include "Profile.h"

#include <optional>
#include <string>
#include <vector>

namespace kalvo::tool
{

/** One figure of the comparison with a reference: how it is named, printed
    and worded, and how far apart the two must be before a sentence says so. */
struct ComparedFigure
{
    const char* key; // the JSON member
    const char* label; // the table's row
    const char* unit; // of the values ("LUFS", "dB"), "" for none
    const char* differenceUnit; // of the difference ("LU", "dB")
    int decimals;
    bool signedValue; // a level against another (the tone bands), shown with its sign
    double sameWithin; // a difference under this is "about the same"
    double floor; // values under it count as it (-infinity for none)
    const char* more; // the sentence when the mix's figure is higher; {} is the difference
    const char* less; // when it is lower
    const char* moreOverFloor; // when it is higher and the reference's lies at the floor (nullptr: `more`)
    const char* lessAtFloor; // when it is lower and lies at the floor itself (nullptr: `less`)
    const char* sameName; // how "about the same" lists it
    std::optional<double> (*read) (const ProfileFigures&); // nullopt when the profile has none
};

/** The figures compared, in the table's order: loudness first, then the
    loudness range, peaks, the four tone bands and the low end. */
const std::vector<ComparedFigure>& comparedFigures();

/** The figure's value in a profile as the comparison reads it: rounded to the
    decimals it is printed with and no lower than its floor, so that every
    difference is the one between the printed figures. nullopt when that
    profile has none (a signal too quiet to measure, a rate that stops below
    the air band, no low end on both channels). */
std::optional<double> valueOf (const ComparedFigure& figure, const ProfileFigures& p);

/** A third-octave band measured in both signals: the mix's level and the
    reference's moved by the loudness difference, so that the two lie over
    each other where they sound alike at the same loudness. */
struct ComparedBand
{
    double centreHz;
    double mixDb;
    double referenceDb;
};

/** A mix against a reference. */
struct Comparison
{
    std::string referencePath;
    bool finishedMix = false; // the mix is the finished output (render), else the input as it is (check)
    ProfileFigures mix, reference;
    double matchDb = 0.0; // added to the reference's spectrum: the mix's loudness minus the reference's
    std::vector<ComparedBand> spectrum; // the bands under both rates' reach
    std::vector<std::string> sentences;
};

/** The comparison of two profiles: the loudness match, the spectrum and the
    sentences. */
Comparison compare (const ProfileFigures& mix, const ProfileFigures& reference, const std::string& referencePath, bool finishedMix);

/** One sentence per difference worth saying, then one listing what is about
    the same, then what could not be compared (missing in the reference, in
    the mix, in both). The loudness always has its own, first. */
std::vector<std::string> differenceSentences (const ProfileFigures& mix, const ProfileFigures& reference);

/** The sentence about the loudness alone (the first of differenceSentences). */
std::string loudnessSentence (const ProfileFigures& mix, const ProfileFigures& reference);

/** The difference as the table shows it: signed, with its unit ("+3.0 dB",
    "−2.1 LU", "+0.12"). */
std::string differenceText (const ComparedFigure& figure, double difference);

/** A figure's value as the table shows it ("−14.0 LUFS", "0.85"). */
std::string valueText (const ComparedFigure& figure, double value);

} // namespace kalvo::tool

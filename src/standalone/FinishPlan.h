#pragma once

#include "Options.h"

#include <juce_core/juce_core.h>

namespace kalvo::standalone
{

/** The formats Finish… offers, in the order of its menu. */
enum class FinishFormat
{
    wav24, // the default, as the tool's
    wavFloat,
    flac
};

/** "24-bit WAV", "32-bit float WAV", "FLAC". */
juce::String formatLabel (FinishFormat f);

/** The extension the format is written with, with its dot. */
juce::String formatExtension (FinishFormat f);

/** The renderer's name for the format. */
tool::OutputFormat toOutputFormat (FinishFormat f);

/** Where a finished mix goes unless the user says otherwise: beside the mix,
    named after it ("song.flac" → "song (finished).wav"). */
juce::File defaultFinishedFile (const juce::File& mix, FinishFormat f);

} // namespace kalvo::standalone

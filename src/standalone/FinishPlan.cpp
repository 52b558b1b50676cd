#include "FinishPlan.h"

namespace kalvo::standalone
{

juce::String formatLabel (FinishFormat f)
{
    switch (f)
    {
        case FinishFormat::wavFloat:
            return "32-bit float WAV";
        case FinishFormat::flac:
            return "FLAC";
        case FinishFormat::wav24:
            break;
    }
    return "24-bit WAV";
}

juce::String formatExtension (FinishFormat f) { return f == FinishFormat::flac ? ".flac" : ".wav"; }

tool::OutputFormat toOutputFormat (FinishFormat f)
{
    switch (f)
    {
        case FinishFormat::wavFloat:
            return tool::OutputFormat::wavFloat;
        case FinishFormat::flac:
            return tool::OutputFormat::flac;
        case FinishFormat::wav24:
            break;
    }
    return tool::OutputFormat::wav24;
}

juce::File defaultFinishedFile (const juce::File& mix, FinishFormat f)
{
    return mix.getSiblingFile (mix.getFileNameWithoutExtension() + " (finished)" + formatExtension (f));
}

} // namespace kalvo::standalone

#pragma once

#include "AudioFiles.h"
#include "Measurements.h"
#include "Options.h"

#include "processor/PluginProcessor.h"

#include <atomic>
#include <string>
#include <vector>

namespace kalvo::tool
{

struct PassTiming
{
    std::string name;
    double audioSeconds = 0.0;
    double wallSeconds = 0.0;
    double realtimeFactor() const { return wallSeconds > 0.0 ? audioSeconds / wallSeconds : 0.0; }
};

struct RenderOutcome
{
    std::string error; // one line, naming the file
    std::vector<PassTiming> passes;
    int latency = 0;
    juce::int64 frames = 0; // of the input, bounced (and written, aligned with it)
    bool learnSkipped = false; // the state brought a learned level
    bool interrupted = false; // a signal stopped the run
    Measurements measured; // the bounce's input and output, beside the report
};

/** What a caller on another thread sees of a run, and its way to stop it:
    the pass under way (0 the learn pass, 1 the bounce) and how far it is. A
    cancel stops the run at its next block as a signal does. */
struct RenderWatch
{
    std::atomic<bool> cancel { false };
    std::atomic<int> pass { 0 };
    std::atomic<float> fraction { 0.0f };
};

/** Runs the real processor over a mix file as a host's offline bounce does: a
    realtime play-through so that the level is learned, then the non-realtime
    bounce with the latency compensated, block by block from the file (and to the
    output file), so that memory does not grow with the song. The processor's timer
    is served between the play-through's blocks as a host's message thread would. */
class Renderer
{
public:
    explicit Renderer (KT07AudioProcessor& processor)
        : p (processor) {}

    /** Loads a saved state (with its bypass off: a run always finishes the mix),
        then applies the program and the explicit values over it: every option
        given wins over the state. */
    std::string configure (const Options& o);

    /** The same from a state held in memory (the stand-alone application's
        current settings) instead of a --state file. */
    std::string configure (const juce::MemoryBlock& state, const Options& o);

    /** Progress goes to `w` and its cancel is obeyed from then on (nullptr: none). */
    void setWatch (RenderWatch* w) noexcept { watch = w; }

    /** Plays and bounces `input`; the bounce goes to `output` when one is given. */
    RenderOutcome run (AudioInput& input, AudioOutput* output, const Options& o);

private:
    void setParameter (const char* id, float value);
    bool learn (AudioInput& input, const Options& o, RenderOutcome& r);
    bool bounce (AudioInput& input, AudioOutput* output, const Options& o, RenderOutcome& r);
    void serveTrim();
    bool loadState (const juce::MemoryBlock& bytes);
    std::string applyOptions (const Options& o);
    bool stopAsked() const noexcept;
    void report (int pass, double done) noexcept;

    KT07AudioProcessor& p;
    bool fixedTrim = false; // --trim: the automatic trim leaves it alone
    RenderWatch* watch = nullptr;
};

} // namespace kalvo::tool

// The tool's check of a file, with and without the loudness measurements it
// makes beside the processor's report, in the same run: the cost of the
// input's and output's loudness and of the true-peak curve. And a folder of
// mixes checked one at a time and side by side (--jobs).

#include "Renderer.h"
#include "Tool.h"

#include "support/Signals.h"

#include <benchmark/benchmark.h>

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <sstream>

namespace
{
/** A minute of a music-like stereo mix at 44.1 kHz, written once. */
const juce::File& mixFile()
{
    static const juce::File file = []
    {
        auto f = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("kalvo-tool-bench-mix.wav");
        std::vector<float> l, r;
        kalvo::test::musicLike (l, r, 44100.0, 60.0, 0.8f);
        juce::AudioBuffer<float> b (2, static_cast<int> (l.size()));
        b.copyFrom (0, 0, l.data(), b.getNumSamples());
        b.copyFrom (1, 0, r.data(), b.getNumSamples());
        f.deleteFile();
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> w (wav.createWriterFor (f.createOutputStream().release(), 44100.0, 2, 16, {}, 0));
        w->writeFromAudioSampleBuffer (b, 0, b.getNumSamples());
        return f;
    }();
    return file;
}

/** What `kalvo check` does for one file, the learn pass included; range(0)
    switches the loudness measurements on. */
void checkOneMinute (benchmark::State& state)
{
    kalvo::tool::Options o;
    o.command = kalvo::tool::Command::check;
    o.quiet = true;
    o.measureLoudness = state.range (0) != 0;
    for (auto _ : state)
    {
        kalvo::tool::AudioInput input;
        if (! input.open (mixFile()).empty())
        {
            state.SkipWithError ("the mix cannot be read");
            return;
        }
        KT07AudioProcessor processor;
        kalvo::tool::Renderer renderer (processor);
        renderer.configure (o);
        const auto outcome = renderer.run (input, nullptr, o);
        benchmark::DoNotOptimize (outcome.measured.output.integratedLufs);
    }
    state.counters["x_realtime"] = benchmark::Counter (60.0 * static_cast<double> (state.iterations()), benchmark::Counter::kIsRate);
}

/** The measurements alone over the same minute: input and output loudness and
    the 100 ms true-peak curve. */
void bounceMeters (benchmark::State& state)
{
    std::vector<float> l, r;
    kalvo::test::musicLike (l, r, 44100.0, 60.0, 0.8f);
    constexpr int block = 512;
    for (auto _ : state)
    {
        kalvo::tool::BounceMeters meters;
        meters.prepare (44100.0, 2, 60.0);
        for (size_t i = 0; i + block <= l.size(); i += block)
        {
            const float* const channels[] { l.data() + i, r.data() + i };
            meters.addInput (channels, block);
            meters.addOutput (channels, block);
        }
        benchmark::DoNotOptimize (meters.finish().output.integratedLufs);
    }
    state.counters["x_realtime"] = benchmark::Counter (60.0 * static_cast<double> (state.iterations()), benchmark::Counter::kIsRate);
}

/** Eight mixes of a minute each, an album's worth, in a folder of their own,
    written once. */
constexpr int albumFiles = 8;

const juce::File& albumFolder()
{
    static const juce::File folder = []
    {
        auto f = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("kalvo-tool-bench-album");
        f.deleteRecursively();
        f.createDirectory();
        for (int i = 1; i <= albumFiles; ++i)
            mixFile().copyFileTo (f.getChildFile ("track " + juce::String (i) + ".wav"));
        return f;
    }();
    return folder;
}

/** `kalvo check` of the folder, range(0) files at a time. */
void checkAlbum (benchmark::State& state)
{
    const std::vector<std::string> args { "check", albumFolder().getFullPathName().toStdString(), "--jobs", std::to_string (state.range (0)), "--quiet" };
    for (auto _ : state)
    {
        std::ostringstream out, err;
        if (kalvo::tool::runTool (args, out, err) != 0)
        {
            state.SkipWithError (err.str().c_str());
            return;
        }
    }
    state.counters["x_realtime"] = benchmark::Counter (albumFiles * 60.0 * static_cast<double> (state.iterations()), benchmark::Counter::kIsRate);
}
} // namespace

BENCHMARK (checkOneMinute)->ArgNames ({ "loudness" })->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (bounceMeters)->Unit (benchmark::kMillisecond);
BENCHMARK (checkAlbum)->ArgNames ({ "jobs" })->Arg (1)->Arg (2)->Arg (4)->Unit (benchmark::kMillisecond)->UseRealTime();

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI framework;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    mixFile().deleteFile();
    albumFolder().deleteRecursively();
    return 0;
}

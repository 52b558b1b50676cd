// Speed of the audio callback and of its main parts, per stereo sample.
//   kalvo_bench --benchmark_counters_tabular=true
// "ns_per_sample" is the cost of one stereo sample frame; "realtime_x" is how
// many times faster than realtime the measured part runs on one core.

#include "processor/PluginProcessor.h"
#include "support/Signals.h"

#include "audio/ClipOversampler.h"
#include "audio/engine/Ceiling.h"
#include "audio/engine/Engine.h"
#include "audio/engine/Readiness.h"
#include "audio/engine/TruePeakLimiter.h"
#include "audio/engine/TruePeakMeter.h"
#include "streaming/OpusRoundTrip.h"

#include <benchmark/benchmark.h>

namespace
{
std::vector<float> left, right;

void makeSignal (double fs)
{
    kalvo::test::musicLike (left, right, fs, 2.0, 0.9f);
}

void setCounters (benchmark::State& state, double fs, int64_t frames)
{
    state.counters["ns_per_sample"] = benchmark::Counter (static_cast<double> (frames),
                                                          benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert,
                                                          benchmark::Counter::kIs1000);
    state.counters["realtime_x"] = benchmark::Counter (static_cast<double> (frames) / fs, benchmark::Counter::kIsIterationInvariantRate);
}

/** Runs body (l, r) once per iteration on consecutive blocks of the test
    signal, read in place, starting over at its end. */
template <typename Body>
void overSignal (benchmark::State& state, int block, Body&& body)
{
    const int n = static_cast<int> (left.size());
    int pos = 0;
    for (auto _ : state)
    {
        if (pos + block > n)
            pos = 0;
        body (left.data() + pos, right.data() + pos);
        pos += block;
    }
}

/** The same with each block copied first, for stages that work in place. */
template <typename Body>
void overCopies (benchmark::State& state, int block, Body&& body)
{
    std::vector<float> l (static_cast<size_t> (block)), r (static_cast<size_t> (block));
    overSignal (state, block, [&] (const float* inL, const float* inR)
                {
        std::copy (inL, inL + block, l.data());
        std::copy (inR, inR + block, r.data());
        body (l.data(), r.data());
        benchmark::DoNotOptimize (l.data()); });
}

/** Feeds the signal through the prepared processor's callback, block by block, once per iteration. */
void runCallback (benchmark::State& state, KT07AudioProcessor& p, double fs, int block)
{
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    const int n = static_cast<int> (left.size());
    int pos = 0;
    for (auto _ : state)
    {
        if (pos + block > n)
            pos = 0;
        buffer.copyFrom (0, 0, left.data() + pos, block);
        buffer.copyFrom (1, 0, right.data() + pos, block);
        p.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        pos += block;
    }
    setCounters (state, fs, block);
}

/** The whole processBlock, as a host calls it. */
void wholeCallback (benchmark::State& state)
{
    const double fs = static_cast<double> (state.range (0));
    const int block = static_cast<int> (state.range (1));
    makeSignal (fs);

    KT07AudioProcessor p;
    p.setRateAndBufferSizeDetails (fs, block);
    p.prepareToPlay (fs, block);
    if (auto* finish = p.getState().getParameter ("finish"))
        finish->setValueNotifyingHost (0.7f);

    runCallback (state, p, fs, block);
}

/** The engine alone: learning, measurements and the finishing chain. */
void engineChain (benchmark::State& state)
{
    const double fs = static_cast<double> (state.range (0));
    const int block = static_cast<int> (state.range (1));
    makeSignal (fs);
    kt07::Engine e;
    e.finish = 7.0f;
    e.prepare (fs, block);
    overCopies (state, block, [&] (float* l, float* r)
                { e.process (l, r, block); });
    setCounters (state, fs, block);
}

/** The readiness measurements alone (input passes, tone bank, low-end meter, true peak). */
void measurements (benchmark::State& state)
{
    const double fs = static_cast<double> (state.range (0));
    const int block = static_cast<int> (state.range (1));
    makeSignal (fs);
    kt07::Readiness m;
    m.prepare (fs);
    const double counts[3] = { 0.0, 0.0, 0.0 };
    overSignal (state, block, [&] (const float* l, const float* r)
                {
        // Block by block, as the engine calls them.
        m.measureInput (l, r, block);
        m.measureTone (l, r, block);
        m.measureLowEnd (l, r, block);
        m.endOfCall (block, -14.0f, counts);
        m.measureTruePeak (l, r, block);
        benchmark::DoNotOptimize (m.getFigures()); });
    setCounters (state, fs, block);
}

/** The output clipper: up-sampling, the oversampled soft clip, down-sampling, the base-rate clip. */
void oversampledClipper (benchmark::State& state)
{
    const double fs = static_cast<double> (state.range (0));
    const int block = static_cast<int> (state.range (1));
    makeSignal (fs);
    kt07::ClipOversampler os;
    os.prepare (fs, block);
    const auto ceiling = kt07::ceilingFor (false);
    const auto over = kt07::SoftClip::oversampled (ceiling), base = kt07::SoftClip::baseRate (ceiling);
    overCopies (state, block, [&] (float* l, float* r)
                {
        float* const up = os.processUp (l, r, block);
        over.process (up, 2 * block * os.getFactor());
        os.processDown (l, r, block);
        base.process (l, block);
        base.process (r, block); });
    setCounters (state, fs, block);
}

/** The same clipper through the framework's oversampler, which gives the same
    samples: what the two-lane filters save. */
void oversampledClipperFramework (benchmark::State& state)
{
    const double fs = static_cast<double> (state.range (0));
    const int block = static_cast<int> (state.range (1));
    makeSignal (fs);
    using Oversampler = juce::dsp::Oversampling<float>;
    Oversampler os (2);
    os.clearOversamplingStages();
    os.addOversamplingStage (Oversampler::filterHalfBandPolyphaseIIR, 0.05f, -90.0f, 0.06f, -75.0f);
    if (fs <= 60000.0)
        os.addOversamplingStage (Oversampler::filterHalfBandPolyphaseIIR, 0.1f, -80.0f, 0.12f, -65.0f);
    os.setUsingIntegerLatency (true);
    os.initProcessing (static_cast<size_t> (block));
    const auto ceiling = kt07::ceilingFor (false);
    const auto over = kt07::SoftClip::oversampled (ceiling), base = kt07::SoftClip::baseRate (ceiling);
    overCopies (state, block, [&] (float* l, float* r)
                {
        float* channels[2] = { l, r };
        juce::dsp::AudioBlock<float> b (channels, 2, static_cast<size_t> (block));
        auto up = os.processSamplesUp (b);
        for (size_t ch = 0; ch < 2; ++ch)
            over.process (up.getChannelPointer (ch), static_cast<int> (up.getNumSamples()));
        os.processSamplesDown (b);
        base.process (l, block);
        base.process (r, block); });
    setCounters (state, fs, block);
}

/** The true-peak limiter after the clippers: the interpolation of both
    channels, the delay and the look-ahead gain (on a hot mix, so that it works). */
void truePeakLimiter (benchmark::State& state)
{
    const double fs = static_cast<double> (state.range (0));
    const int block = static_cast<int> (state.range (1));
    makeSignal (fs);
    kt07::TruePeakLimiter limiter;
    limiter.prepare (fs);
    const float ceiling = kt07::ceilingFor (false).c0;
    overCopies (state, block, [&] (float* l, float* r)
                { limiter.process (l, r, block, ceiling); });
    setCounters (state, fs, block);
}

/** The true-peak meter alone, as the report and the after-streaming check use it. */
void truePeakMeter (benchmark::State& state)
{
    const double fs = static_cast<double> (state.range (0));
    const int block = static_cast<int> (state.range (1));
    makeSignal (fs);
    kt07::TruePeakMeter meter;
    meter.prepare (fs);
    overSignal (state, block, [&] (const float* l, const float* r)
                {
        meter.process (l, r, block);
        benchmark::DoNotOptimize (meter.getPeak()); });
    setCounters (state, fs, block);
}

/** The after-streaming check's work per block of audio (the worker's job in
    realtime, the audio thread's during a bounce): "cpu_per_audio_s" is CPU
    seconds per second of audio. */
void streamingCheck (benchmark::State& state)
{
    const double fs = static_cast<double> (state.range (0));
    makeSignal (fs);
    kt07::AfterStreamingCheck check;
    check.prepare (fs);
    constexpr int block = 1024;
    overSignal (state, block, [&] (const float* l, const float* r)
                { check.measureOffline (l, r, block); });
    state.counters["cpu_per_audio_s"] = benchmark::Counter (static_cast<double> (block) / fs,
                                                            benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

/** Listening mode 3's own work on the audio thread: the listener's round trip
    at the host's block size. "cpu_per_audio_s" is the share of a core it keeps
    busy while the mode plays. */
void listeningMode (benchmark::State& state)
{
    const double fs = static_cast<double> (state.range (0));
    constexpr int block = 512;
    makeSignal (fs);
    kt07::OpusRoundTrip listener;
    listener.prepare (fs, block);
    overCopies (state, block, [&] (float* l, float* r)
                { listener.process (l, r, block); });
    state.counters["cpu_per_audio_s"] = benchmark::Counter (static_cast<double> (block) / fs,
                                                            benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

/** The whole callback during an offline render: the check runs on the audio thread. */
void offlineBounce (benchmark::State& state)
{
    const double fs = static_cast<double> (state.range (0));
    const int block = 512;
    makeSignal (fs);
    KT07AudioProcessor p;
    p.setRateAndBufferSizeDetails (fs, block);
    p.prepareToPlay (fs, block);
    p.setNonRealtime (true);
    runCallback (state, p, fs, block);
}

/** The trace's share of every callback: the TraceTimer alone, with the trace
    off (the default) and gathering statistics (switched on). "ns_per_callback"
    is its cost per audio callback. */
void traceTimer (benchmark::State& state)
{
    z5mwdiag::StartupTrace trace;
    if (state.range (0) != 0)
        trace.startCollecting();
    double previousStart = 0.0;
    for (auto _ : state)
    {
        const z5mwdiag::TraceTimer timer (&trace, 64, 48000.0, previousStart);
        benchmark::DoNotOptimize (previousStart);
    }
    state.counters["ns_per_callback"] = benchmark::Counter (1.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

/** The whole callback with the trace off and switched on (statistics gathered,
    no log file), to compare with each other. */
void wholeCallbackTrace (benchmark::State& state)
{
    const double fs = 48000.0;
    const int block = static_cast<int> (state.range (1));
    makeSignal (fs);

    KT07AudioProcessor p;
    if (state.range (0) != 0)
        p.getTrace()->startCollecting();
    p.setRateAndBufferSizeDetails (fs, block);
    p.prepareToPlay (fs, block);

    runCallback (state, p, fs, block);
}

void rates (benchmark::internal::Benchmark* b)
{
    for (int fs : { 44100, 48000, 96000 })
        for (int block : { 64, 512, 2048 })
            b->Args ({ fs, block });
    b->ArgNames ({ "fs", "block" });
}
} // namespace

BENCHMARK (wholeCallback)->Apply (rates);
BENCHMARK (engineChain)->Apply (rates);
BENCHMARK (measurements)->Apply (rates);
BENCHMARK (oversampledClipper)->Apply (rates);
BENCHMARK (oversampledClipperFramework)->Apply (rates);
BENCHMARK (truePeakLimiter)->Apply (rates);
BENCHMARK (truePeakMeter)->Apply (rates);
BENCHMARK (streamingCheck)->ArgNames ({ "fs" })->Arg (44100)->Arg (48000)->Arg (96000);
BENCHMARK (listeningMode)->ArgNames ({ "fs" })->Arg (44100)->Arg (48000)->Arg (96000);
BENCHMARK (traceTimer)->ArgNames ({ "on" })->Arg (0)->Arg (1);
BENCHMARK (wholeCallbackTrace)->ArgNames ({ "on", "block" })->Args ({ 0, 64 })->Args ({ 1, 64 })->Args ({ 0, 512 })->Args ({ 1, 512 });
BENCHMARK (offlineBounce)->ArgNames ({ "fs" })->Arg (44100)->Arg (48000);

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI framework;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

#include "Renderer.h"

#include "Interrupt.h"
#include "Progress.h"

#include "processor/Parameters.h"
#include "processor/Programs.h"

#include <chrono>

namespace kalvo::tool
{
namespace
{
    using Clock = std::chrono::steady_clock;

    double since (Clock::time_point start) { return std::chrono::duration<double> (Clock::now() - start).count(); }

    double fraction (juce::int64 done, juce::int64 total) { return total > 0 ? static_cast<double> (done) / static_cast<double> (total) : 0.0; }

    /** Fills `block` from `input`, as far as the file goes; returns the frames read. */
    int fill (AudioInput& input, juce::AudioBuffer<float>& block)
    {
        int got = 0;
        while (got < block.getNumSamples())
        {
            const int n = input.read (block, got, block.getNumSamples() - got);
            if (n == 0)
                break;
            got += n;
        }
        return got;
    }
} // namespace

void Renderer::setParameter (const char* id, float value)
{
    if (auto* param = p.getState().getParameter (id))
    {
        param->beginChangeGesture();
        param->setValueNotifyingHost (param->convertTo0to1 (value));
        param->endChangeGesture();
    }
}

bool Renderer::stopAsked() const noexcept
{
    return interruptSignal() != 0 || (watch != nullptr && watch->cancel.load());
}

void Renderer::report (int pass, double done) noexcept
{
    if (watch != nullptr)
    {
        watch->pass.store (pass);
        watch->fraction.store (static_cast<float> (std::min (1.0, done)));
    }
}

std::string Renderer::configure (const Options& o)
{
    if (! o.stateFile.empty())
    {
        const juce::File file (juce::File::getCurrentWorkingDirectory().getChildFile (o.stateFile));
        juce::MemoryBlock bytes;
        if (file.isDirectory() || ! file.existsAsFile() || isSpecialFile (file))
            return file.getFullPathName().toStdString() + ": cannot be read as a saved state";

        // The processor ignores bytes that are not its state, as a host's load
        // would; here that is a failure: a load replaces the parameters' tree. A
        // state is a few kilobytes, so a mix given by mistake is not read whole.
        constexpr juce::int64 largestState = 1 << 20;
        if (file.getSize() > largestState)
            return file.getFullPathName().toStdString() + ": is not a saved state of this plug-in";
        if (! file.loadFileAsData (bytes))
            return file.getFullPathName().toStdString() + ": cannot be read as a saved state";
        if (! loadState (bytes))
            return file.getFullPathName().toStdString() + ": is not a saved state of this plug-in";
    }
    return applyOptions (o);
}

std::string Renderer::configure (const juce::MemoryBlock& state, const Options& o)
{
    if (! loadState (state))
        return "the settings are not a saved state of this plug-in";
    return applyOptions (o);
}

bool Renderer::loadState (const juce::MemoryBlock& bytes)
{
    const auto before = p.getState().state;
    p.setStateInformation (bytes.getData(), static_cast<int> (bytes.getSize()));
    if (p.getState().state == before)
        return false;

    // A session saved while the plug-in was bypassed would have the run write
    // the dry mix and keep the report from before it: a run always finishes.
    setParameter (kt07::ids::bypass, 0.0f);
    return true;
}

std::string Renderer::applyOptions (const Options& o)
{
    if (o.program)
    {
        // Selecting the program that is already current changes nothing in the
        // processor (as in a host); asked for by name, its values apply all the same.
        p.setCurrentProgram (*o.program);
        const auto values = kt07::programValues (*o.program);
        setParameter (kt07::ids::finish, values.finish);
        setParameter (kt07::ids::balance, values.balance);
        setParameter (kt07::ids::bounceFor, static_cast<float> (values.bounceFor));
    }
    if (o.finish)
        setParameter (kt07::ids::finish, *o.finish);
    if (o.balance)
        setParameter (kt07::ids::balance, *o.balance);
    if (o.mastering)
        setParameter (kt07::ids::bounceFor, *o.mastering ? 1.0f : 0.0f);
    if (o.saturate)
        setParameter (kt07::ids::saturate, *o.saturate ? 1.0f : 0.0f);
    if (o.trim)
        setParameter (kt07::ids::inTrim, *o.trim);
    fixedTrim = o.trim.has_value();
    return {};
}

void Renderer::serveTrim()
{
    // The processor's 8 Hz timer moves the input trim to a posted suggestion; a
    // trim fixed on the command line stays as it is.
    if (fixedTrim)
        p.suggestedTrimDb.store (1.0f);
    else
        p.applySuggestedTrim();
}

bool Renderer::learn (AudioInput& input, const Options& o, RenderOutcome& r)
{
    if (auto e = input.rewind(); ! e.empty())
    {
        r.error = e;
        return false;
    }

    // The play-through only has to learn the level (and move the input trim when
    // the mix arrives hot): the processor's learn-only block leaves everything
    // else out, and the bounce prepares afresh from the learned level.
    p.setNonRealtime (false);

    const int channels = input.getNumChannels();
    const double rate = input.getSampleRate();
    juce::AudioBuffer<float> block (channels, o.blockSize);
    Progress progress ("Learning", ! o.quiet, o.progressStays);
    const auto start = Clock::now();
    double nextTick = 0.125;

    for (;;)
    {
        if (stopAsked())
        {
            r.interrupted = true;
            break;
        }
        const int got = fill (input, block);
        if (! input.getError().empty())
        {
            r.error = input.getError();
            return false;
        }
        if (got == 0)
            break;
        juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), channels, got);
        p.learnBlock (view);

        const double heard = static_cast<double> (input.getPosition()) / rate;
        for (; heard >= nextTick; nextTick += 0.125)
            serveTrim();
        progress.update (fraction (input.getPosition(), input.getExpectedFrames()));
        report (0, fraction (input.getPosition(), input.getExpectedFrames()));
    }
    if (r.interrupted)
        return false;

    // A song shorter than the learning's own lock time is learned from what was
    // heard, as the editor's finish request does.
    if (p.learnState.load() == 1)
    {
        p.finishLearningRequest.store (true);
        juce::AudioBuffer<float> silence (channels, o.blockSize);
        silence.clear();
        p.learnBlock (silence);
    }
    serveTrim();
    r.passes.push_back ({ "learn", static_cast<double> (input.getPosition()) / rate, since (start) });
    return true;
}

bool Renderer::bounce (AudioInput& input, AudioOutput* output, const Options& o, RenderOutcome& r)
{
    if (auto e = input.rewind(); ! e.empty())
    {
        r.error = e;
        return false;
    }

    // Hosts prepare again before an offline render: nothing of the play-through's
    // tail reaches the bounce, and the learned level is kept. The render keeps one
    // input trim from its first block to its last.
    const int channels = input.getNumChannels();
    const double rate = input.getSampleRate();
    p.prepareToPlay (rate, o.blockSize);
    p.setNonRealtime (true);
    r.latency = p.getLatencySamples();

    juce::AudioBuffer<float> block (channels, o.blockSize);
    juce::MidiBuffer midi;
    // Against a reference, a render compares the finished mix and a check the
    // mix as it came in.
    const auto profiled = o.referenceFile.empty() ? MixProfile::none : (output != nullptr ? MixProfile::output : MixProfile::input);
    const bool metering = o.measureLoudness || profiled != MixProfile::none;
    BounceMeters meters;
    meters.prepare (rate, channels, static_cast<double> (input.getExpectedFrames()) / rate, profiled);
    Progress progress ("Bouncing", ! o.quiet, o.progressStays);
    const auto start = Clock::now();

    // Output sample i belongs to input sample i - latency; after the file's end,
    // just enough silence flushes the latency out.
    juce::int64 fed = 0, written = 0;
    bool inputEnded = false;
    while (! inputEnded || written < input.getPosition())
    {
        if (stopAsked())
        {
            r.interrupted = true;
            return false;
        }
        const int got = inputEnded ? 0 : fill (input, block);
        if (! input.getError().empty())
        {
            r.error = input.getError(); // nothing misaligned is written: the output is given up
            return false;
        }
        int length = o.blockSize;
        if (got < o.blockSize)
        {
            inputEnded = true;
            length = static_cast<int> (std::min<juce::int64> (o.blockSize, input.getPosition() + r.latency - fed));
            block.clear (got, o.blockSize - got);
        }
        if (got > 0 && metering)
            meters.addInput (block.getArrayOfReadPointers(), got);
        juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), channels, length);
        p.processBlock (view, midi);

        const auto blockStart = fed - r.latency;
        const auto from = std::max (written, blockStart);
        const auto to = std::min (blockStart + length, inputEnded ? input.getPosition() : blockStart + length);
        if (to > from)
        {
            const int offset = static_cast<int> (from - blockStart);
            const float* const finished[] { block.getReadPointer (0, offset), block.getReadPointer (channels - 1, offset) };
            if (metering)
                meters.addOutput (finished, static_cast<int> (to - from));
            if (output != nullptr && ! output->write (block, static_cast<int> (from - blockStart), static_cast<int> (to - from)))
            {
                r.error = output->getTarget().getFullPathName().toStdString() + ": cannot be written (disk full?)";
                return false;
            }
            written = to;
        }
        fed += length;
        progress.update (fraction (written, input.getExpectedFrames()));
        report (1, fraction (written, input.getExpectedFrames()));
    }

    // The after-streaming check ran alongside: its last pieces complete the report.
    p.finishOfflineCheck();

    r.frames = input.getPosition();
    r.measured = meters.finish();
    r.passes.push_back ({ "bounce", static_cast<double> (r.frames) / rate, since (start) });
    return true;
}

RenderOutcome Renderer::run (AudioInput& input, AudioOutput* output, const Options& o)
{
    RenderOutcome r;
    const int channels = input.getNumChannels();

    juce::AudioProcessor::BusesLayout layout;
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    if (! p.setBusesLayout (layout))
    {
        r.error = input.getFile().getFullPathName().toStdString() + ": the processor refused a " + std::to_string (channels) + "-channel layout";
        return r;
    }

    // The after-streaming check measures the bounce on its own thread, so that a
    // second core shares the work.
    p.setOfflineCheckOnWorker (true);
    p.setRateAndBufferSizeDetails (input.getSampleRate(), o.blockSize);
    p.prepareToPlay (input.getSampleRate(), o.blockSize);

    // A level learned already (from a saved state) is not learned again: the
    // play-through would change nothing.
    r.learnSkipped = o.learnPass && p.learnState.load() == 2;
    if (o.learnPass && ! r.learnSkipped && ! learn (input, o, r))
        return r;

    bounce (input, output, o, r);
    return r;
}

} // namespace kalvo::tool

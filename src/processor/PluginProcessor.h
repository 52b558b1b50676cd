#pragma once

#include "BounceReport.h"
#include "audio/ClipOversampler.h"
#include "audio/DryDelay.h"
#include "audio/dsp/LinearRamp.h"
#include "audio/engine/Engine.h"
#include "audio/engine/TruePeakLimiter.h"
#include "diag/StartupTrace.h"
#include "processor/undo/ParamUndo.h"
#include "streaming/AfterStreamingCheck.h"
#include "streaming/OpusRoundTrip.h"
#include "ui/Fonts.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <iterator>
#include <memory>
#include <mutex>

/** The plug-in object the host creates: parameters and programs, the
    cross-thread values, the session state and the audio path. */
class KT07AudioProcessor : public juce::AudioProcessor, private juce::Timer
{
    // The trace is built before everything else, so that its clock starts with
    // the processor, and destroyed last.
    std::unique_ptr<z5mwdiag::StartupTrace> trace;

    // The parameter state is built before the other members and destroyed after them.
    juce::AudioProcessorValueTreeState state;

    // The undo recorder: filled at the end of construction, emptied first in the destructor.
    std::unique_ptr<z5mw::ParamUndo> undoRecorder;

    // A share of the editor's font set, taken at the end of construction so
    // that the fonts are loaded and warmed before the first editor opens.
    std::unique_ptr<juce::SharedResourcePointer<kt07ui::Fonts>> fontShare;

public:
    KT07AudioProcessor();
    ~KT07AudioProcessor() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout layout();

    // Audio path (preparation and the callback live in audio/).
    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    /** A play-through that only learns the level, for a tool that plays a song once
        before rendering it. Takes the requests, the input trim and the level
        learning exactly as processBlock() in realtime does, and posts the suggested
        trim when the learning locks, so that the learned level, the trim and the
        input-gain smoothing end exactly where processBlock() would leave them; the
        chain, the clippers, the readiness measurements, the after-streaming check,
        the meters and the report are left out. The buffer keeps the input (with
        non-finite samples cleaned). No allocation, no blocking lock. */
    void learnBlock (juce::AudioBuffer<float>& buffer) noexcept;

    /** For a tool that renders on a machine with a core to spare: the
        after-streaming check of offline blocks runs on its worker thread,
        alongside the rendering, with the same result (the live check is then
        off). Set before prepareToPlay(). */
    void setOfflineCheckOnWorker (bool onWorker) noexcept { check.setOfflineOnWorker (onWorker); }

    /** With the check on its worker: waits until it has measured the whole render
        and publishes the report with its final figures. Call on the rendering
        thread after the render's last block; does nothing otherwise. */
    void finishOfflineCheck() noexcept;

    /** The host stopped processing: the next offline block starts a new bounce. */
    void reset() override;
    /** The non-realtime flag going off also ends a bounce. */
    void setNonRealtime (bool offline) noexcept override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    const juce::String getName() const override { return "Z5MW Kalvo"; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destination) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    juce::AudioProcessorParameter* getBypassParameter() const override { return bypassParam; }

    juce::AudioProcessorValueTreeState& getState() noexcept { return state; }
    int getDryLatency() const noexcept { return dryLatency; }
    int getMaxBlock() const noexcept { return maxBlock; }
    const kt07::Engine& getEngine() const noexcept { return engine; }

    /** The undo recorder behind the editor's undo and redo keys. */
    z5mw::ParamUndo* getUndo() noexcept { return undoRecorder.get(); }

    /** The diagnostic trace (always present; it writes only when switched on). */
    z5mwdiag::StartupTrace* getTrace() noexcept { return trace.get(); }

    // Cross-thread values: single atomics, sequentially consistent.
    std::atomic<int> learnState { 0 }; // 0 idle, 1 learning, 2 learned
    std::atomic<bool> learnedInBounce { false };
    std::atomic<float> calTrimDb { 0.0f };
    std::atomic<float> calSongLufs { -18.0f };
    kt07::BounceReport report;
    std::atomic<bool> reportHeld { false };
    std::atomic<float> suggestedTrimDb { 1.0f }; // 1.0: nothing posted
    std::atomic<float> lastSuggestedTrimDb { 1.0f };
    std::atomic<bool> resetLearningRequest { false };
    std::atomic<bool> finishLearningRequest { false };
    std::atomic<bool> resetReadyRequest { false };
    /** The automatic trim moved inTrim: the readiness measurements restart, but a
        held bounce report stays (it describes the file that was written). */
    std::atomic<bool> trimResetRequest { false };
    std::atomic<int> uiWidth { 0 };

    // Published for the editor by the audio thread.
    std::atomic<float> inPeak { 0.0f };
    std::atomic<float> outPeak { 0.0f };
    std::array<std::atomic<float>, 5> stageActivity {};
    std::atomic<bool> louderThanLearned { false };
    std::atomic<bool> signalPresent { false };

    /** Applies a trim the audio thread posted (the 8 Hz timer's work). While the
        host renders offline nothing is applied: a render keeps one input trim. */
    void applySuggestedTrim();

    /** Takes over what a bounce by another instance left (the stand-alone
        application finishes a file in a processor of its own): its report, held
        as after a bounce here, its learned level when this one has none, and its
        input trim. Message thread; the callback keeps running meanwhile. */
    void takeBounceFrom (const KT07AudioProcessor& rendered);

private:
    void timerCallback() override { applySuggestedTrim(); }
    void takeRequests (bool offline) noexcept;
    void startBounceIfNeeded() noexcept;
    void postSuggestedTrim (float trimDb) noexcept;
    void startRealtimeBlock() noexcept;
    float setEngineInputs() noexcept;
    void suggestTrimWhenLocked() noexcept;
    /** The learning's values, and with a whole block the activity and the report. */
    void publish (bool wholeBlock) noexcept;
    void publishReport() noexcept;
    /** A learned level from a loaded state or another instance's bounce, for the
        callback to pick up. Called under restoreLock. */
    void takeLevel (float trimDb, float songLufs) noexcept;

    // Raw parameter values for lock-free reading on the audio thread.
    std::atomic<float>* finishValue = nullptr;
    std::atomic<float>* balanceValue = nullptr;
    std::atomic<float>* bounceForValue = nullptr;
    std::atomic<float>* bypassValue = nullptr;
    std::atomic<float>* inTrimValue = nullptr;
    std::atomic<float>* saturateValue = nullptr;
    juce::AudioProcessorParameter* bypassParam = nullptr;

    // Audio path.
    kt07::Engine engine;
    std::unique_ptr<kt07::ClipOversampler> oversampler;
    kt07::TruePeakLimiter truePeakLimiter; // after the clippers: holds the ceiling between samples too
    juce::AudioBuffer<float> work;
    int dryLatency = 0;
    kt07::DryDelay dryDelay;
    kt07::dsp::LinearRamp bypassRamp; // 0 processed, 1 dry
    kt07::dsp::LinearRamp dryGainRamp; // the input trim as a gain
    int maxBlock = 32;
    double currentRate = 48000.0;

    // The round trip that plays the after-streaming listening mode, and the
    // after-streaming check with its worker thread.
    kt07::OpusRoundTrip listener;
    kt07::AfterStreamingCheck check;

public:
    // Written by the editor, read by the audio thread.
    std::atomic<int> hearMode { 0 }; // 0 normal, 1 low end, 2 de-harsh delta, 3 after streaming
    std::atomic<bool> compareOn { false };

private:
    // Private to the audio thread.
    int lastHearMode = 0;
    bool listenerOn = false;
    bool inBounce = false;
    bool preparedAndUnused = false; // no block since the last preparation, whose measurements are fresh
    float learnPeak = 0.0f;
    int prevLearnState = 0;
    double previousCallbackStartMs = 0.0; // for the trace's lateness figure

    // A trim suggested while a render runs waits here for the first realtime block
    // (1.0: none), so that the render keeps one input trim.
    float keptSuggestionDb = 1.0f;

    // The bounce under way: its start time, whether the host's bypass or the
    // compare wrote the dry signal into it (then its figures describe nothing that
    // was written and the report from before it is kept), and that report.
    struct SavedReport
    {
        bool held = false;
        int64_t time = 0;
        std::array<float, std::size (kt07::BounceReport::floatFields)> values {};
    };
    int64_t bounceStartMillis = 0;
    bool bounceDry = false;
    bool reportBeforeBounceTaken = false;
    bool reportBeforeBounceRestored = false;
    SavedReport reportBeforeBounce;

    // Set by reset() and by the non-realtime flag going off (from any thread).
    std::atomic<bool> processingStopped { false };

    // A loaded state, picked up by the audio thread. The lock also keeps a load's
    // published values (learned level, report) apart from the callback's own.
    std::mutex restoreLock;
    bool restorePending = false; // the state carried a learned level
    float restoreTrimDb = 0.0f;
    float restoreSongLufs = -18.0f;
    bool forgetHeardPending = false; // what was heard before the load suggests no trim

    std::atomic<int> currentProgram { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KT07AudioProcessor)
};

#include "processor/PluginProcessor.h"

#include "audio/engine/Ceiling.h"
#include "audio/engine/LevelLearning.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <emmintrin.h>

namespace
{
/** Raises an atomic peak, never lowers it. */
void raisePeak (std::atomic<float>& peak, float value) noexcept
{
    float old = peak.load();
    while (value > old && ! peak.compare_exchange_weak (old, value))
    {
    }
}

int64_t wallClockMillis() noexcept
{
    using namespace std::chrono;
    const auto us = duration_cast<microseconds> (system_clock::now().time_since_epoch()).count();
    return (us / 1000000) * 1000 + (us % 1000000) / 1000;
}

/** Replaces every infinite or not-a-number sample (exponent bits all ones) by 0.
    Every sample is stored back, masked, so the loop runs four or eight wide. */
void cleanNonFinite (float* data, int n) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        uint32_t bits;
        std::memcpy (&bits, data + i, sizeof bits);
        bits &= (bits & 0x7f800000u) == 0x7f800000u ? 0u : ~0u;
        std::memcpy (data + i, &bits, sizeof bits);
    }
}
float finiteOr (float value, float fallback) noexcept { return std::isfinite (value) ? value : fallback; }

void cleanInput (float* data, int n) noexcept
{
    constexpr float limit = 1.0e6f;
    cleanNonFinite (data, n);
    for (int i = 0; i < n; ++i)
        data[i] = std::clamp (data[i], -limit, limit);
}

/** The largest |sample| of both channels. The samples are finite (cleaned on the
    way in), so the order of the comparisons does not change the result: four
    lanes at a time, then the rest. */
float peakOf (const float* left, const float* right, int n) noexcept
{
    const __m128 magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    __m128 lanes = _mm_setzero_ps();
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        const __m128 l = _mm_and_ps (_mm_loadu_ps (left + i), magnitude);
        const __m128 r = _mm_and_ps (_mm_loadu_ps (right + i), magnitude);
        lanes = _mm_max_ps (lanes, _mm_max_ps (l, r));
    }
    alignas (16) float four[4];
    _mm_store_ps (four, lanes);
    float p = std::max (std::max (four[0], four[1]), std::max (four[2], four[3]));
    for (; i < n; ++i)
        p = std::max (p, std::max (std::abs (left[i]), std::abs (right[i])));
    return p;
}
} // namespace

void KT07AudioProcessor::takeRequests (bool offline) noexcept
{
    // While a load holds the lock it is writing its values: every request waits for
    // the next callback, so that a load can withdraw the requests it supersedes.
    if (! restoreLock.try_lock())
        return;

    auto& learning = engine.getLearning();

    if (forgetHeardPending)
    {
        // Nothing heard before a load may move the loaded input trim.
        learnPeak = 0.0f;
        keptSuggestionDb = 1.0f;
        suggestedTrimDb.store (1.0f);
        forgetHeardPending = false;
    }

    if (restorePending)
    {
        learning.restore (restoreTrimDb, restoreSongLufs);
        prevLearnState = learning.getLearnState(); // restored, not locked by listening
        restorePending = false;
    }

    if (resetLearningRequest.exchange (false))
    {
        learning.resetLearning();
        learnedInBounce.store (false);
        learnPeak = 0.0f;
        keptSuggestionDb = 1.0f;
    }

    if (finishLearningRequest.exchange (false))
        learning.finishLearning();

    // A render is measured whole from its first block, which restarts every
    // measurement itself: a readiness reset asked for while it runs is dropped.
    const bool resetAll = resetReadyRequest.exchange (false);
    const bool resetForTrim = trimResetRequest.exchange (false);
    if (! offline && (resetAll || resetForTrim))
    {
        engine.resetReady();
        check.requestReset();
        if (resetAll)
            reportHeld.store (false);
    }

    restoreLock.unlock();
}

void KT07AudioProcessor::postSuggestedTrim (float trimDb) noexcept
{
    // A load that lands after this block took its requests has made everything
    // heard before it void, and the timer may run before the next block clears
    // what is posted now: post only while no load is being written or waits to
    // be taken. The load writes under this lock, so the two cannot interleave.
    if (! restoreLock.try_lock())
        return;
    if (! forgetHeardPending)
        suggestedTrimDb.store (trimDb);
    restoreLock.unlock();
}

void KT07AudioProcessor::startBounceIfNeeded() noexcept
{
    if (inBounce)
        return;

    // A host that prepares the processor for its render (as the VST3 wrappers
    // do) has just restarted every measurement: the first block need not clear
    // them again.
    if (! preparedAndUnused)
    {
        engine.resetReady();
        check.requestResetForOffline();
    }
    bounceStartMillis = wallClockMillis();
    bounceDry = false;
    reportBeforeBounceTaken = false;
    reportBeforeBounceRestored = false;
    if (learnState.load() != 2)
        learnedInBounce.store (true);
}

void KT07AudioProcessor::startRealtimeBlock() noexcept
{
    inBounce = false;
    // A trim suggested during a render is posted once the render is over.
    if (keptSuggestionDb <= 0.0f)
    {
        postSuggestedTrim (keptSuggestionDb);
        keptSuggestionDb = 1.0f;
    }
    engine.realtime = true;
}

float KT07AudioProcessor::setEngineInputs() noexcept
{
    // A non-finite parameter value (a host may send one) reads as the default.
    const float trimDb = finiteOr (inTrimValue->load(), 0.0f);
    engine.finish = juce::jlimit (0.0f, 10.0f, finiteOr (finishValue->load(), 5.0f));
    engine.balance = juce::jlimit (-5.0f, 5.0f, finiteOr (balanceValue->load(), 0.0f));
    engine.inputGain = trimDb < -24.0f ? 0.063095726f : std::pow (10.0f, std::min (trimDb, 6.0f) / 20.0f);
    engine.saturateOn = saturateValue->load() > 0.5f;
    engine.mastering = bounceForValue->load() > 0.5f;
    return trimDb;
}

void KT07AudioProcessor::suggestTrimWhenLocked() noexcept
{
    // The learning locked in the sub-block just processed (or was finished by request).
    const int learned = engine.getLearning().getLearnState();
    if (learned == 2 && prevLearnState == 1 && learnPeak > 0.0001f)
    {
        const float suggestion = kt07::suggestedTrimForPeak (learnPeak);
        if (inBounce)
            keptSuggestionDb = suggestion; // the render keeps its trim
        else
            postSuggestedTrim (suggestion);
    }
    prevLearnState = learned;
}

void KT07AudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const z5mwdiag::TraceTimer traceTimer (trace.get(), buffer.getNumSamples(), currentRate, previousCallbackStartMs);
    juce::ScopedNoDenormals noDenormals;

    const int n = buffer.getNumSamples();
    const int c = std::min (std::max (getTotalNumInputChannels(), getTotalNumOutputChannels()), buffer.getNumChannels());
    if (c < 1 || n < 1 || oversampler == nullptr)
        return;
    const int c2 = std::min (c, 2);
    const bool flaggedSilent = buffer.hasBeenCleared();

    // A non-finite input sample, or one near the float maximum, would poison
    // every filter state for good and leave the output silent until the next
    // preparation: treat the first as silence and hold the second at +120 dBFS.
    for (int ch = 0; ch < c2; ++ch)
        cleanInput (buffer.getWritePointer (ch), n);

    // The host stopped processing since the last block: an offline block now
    // starts a new bounce.
    if (processingStopped.exchange (false))
        inBounce = false;

    const bool offline = isNonRealtime();
    takeRequests (offline);

    int mode = 0;
    if (offline)
    {
        startBounceIfNeeded();
        inBounce = true;
        engine.realtime = false;
        engine.listenMode = 0;
        listenerOn = false;
    }
    else
    {
        startRealtimeBlock();
        mode = hearMode.load();
        engine.listenMode = mode == 1 ? 2 : (mode == 2 ? 1 : 0);
        listenerOn = mode == 3;
        if (listenerOn && lastHearMode != 3)
            listener.reset(); // never play stale audio when the mode is entered
    }
    lastHearMode = mode;

    const float trimDb = setEngineInputs();

    const float g = trimDb <= -100.0f ? 0.0f : std::pow (10.0f, trimDb / 20.0f);
    dryGainRamp.setTarget (g);
    const bool dryOut = bypassValue->load() > 0.5f || compareOn.load();
    bypassRamp.setTarget (dryOut ? 1.0f : 0.0f);
    if (inBounce && dryOut)
        bounceDry = true;

    const auto ceiling = kt07::ceilingFor (engine.mastering);
    const auto overClip = kt07::SoftClip::oversampled (ceiling);
    const auto baseClip = kt07::SoftClip::baseRate (ceiling);

    float* const inL = buffer.getWritePointer (0);
    float* const inR = c >= 2 ? buffer.getWritePointer (1) : nullptr;
    float* const host[2] = { inL, inR };
    float* const wL = work.getWritePointer (0);
    float* const wR = work.getWritePointer (1);

    for (int offset = 0; offset < n; offset += maxBlock)
    {
        const int len = std::min (n - offset, maxBlock);

        std::memcpy (wL, inL + offset, sizeof (float) * static_cast<size_t> (len));
        std::memcpy (wR, (inR != nullptr ? inR : inL) + offset, sizeof (float) * static_cast<size_t> (len));

        // Input meter and the raw peak that the suggested trim is based on.
        const float p = peakOf (wL, wR, len);
        if (engine.getLearning().getLearnState() != 2)
            learnPeak = std::max (learnPeak, p);
        raisePeak (inPeak, p * g);

        engine.process (wL, wR, len);
        suggestTrimWhenLocked();

        // The ceiling: oversampled soft clip, the base-rate one, then the
        // limiter that holds it between the samples too.
        {
            oversampler->processClipped (wL, wR, len, overClip);
            baseClip.process (wL, len);
            baseClip.process (wR, len);
            truePeakLimiter.process (wL, wR, len, ceiling.c0);
        }

        if (mode == 0 || mode == 3)
        {
            engine.measureTruePeak (wL, wR, len);
            if (inBounce && check.isOfflineOnWorker())
                check.queueOffline (wL, wR, len); // measured alongside, in order
            else if (inBounce)
                check.measureOffline (wL, wR, len); // under the check's lock, on this thread
            else
                check.pushLive (wL, wR, len); // lock-free; what does not fit is dropped
        }

        // Mix with the latency-aligned dry signal for bypass and compare:
        // out = (d·t − w)·o + w, d the input dryLatency samples late, t the trim
        // as a gain, w the processed signal, o the bypass ramp. The ramps step
        // once per sample for both channels; then each channel runs alone.
        constexpr int mixRun = 64;
        for (int start = 0; start < len; start += mixRun)
        {
            const int m = std::min (mixRun, len - start);
            alignas (16) float bypass[mixRun], trim[mixRun], dry[mixRun];
            for (int i = 0; i < m; ++i)
            {
                bypass[i] = bypassRamp.next();
                trim[i] = dryGainRamp.next();
            }

            int written = dryDelay.writeIndex;
            for (int ch = 0; ch < c2; ++ch)
            {
                float* const out = host[ch] + offset + start;
                const float* const wet = (ch == 0 ? wL : wR) + start;
                if (dryLatency >= 1)
                {
                    // the ring in its unbroken stretches: read the late sample, write the new one
                    float* const ring = dryDelay.ring[ch].data();
                    int w = dryDelay.writeIndex;
                    for (int i = 0; i < m;)
                    {
                        const int stretch = std::min (m - i, dryLatency - w);
                        for (int k = 0; k < stretch; ++k)
                        {
                            dry[i + k] = ring[w + k];
                            ring[w + k] = out[i + k];
                        }
                        i += stretch;
                        w += stretch;
                        if (w >= dryLatency)
                            w = 0;
                    }
                    written = w;
                }
                else
                {
                    std::memcpy (dry, out, sizeof (float) * static_cast<size_t> (m));
                }
                for (int i = 0; i < m; ++i)
                    out[i] = (dry[i] * trim[i] - wet[i]) * bypass[i] + wet[i];
            }
            if (dryLatency >= 1)
                dryDelay.writeIndex = written;
        }

        float outMax = 0.0f;
        for (int ch = 0; ch < c2; ++ch)
        {
            const auto range = juce::FloatVectorOperations::findMinAndMax (buffer.getReadPointer (ch) + offset, len);
            outMax = std::max (outMax, std::max (std::abs (range.getStart()), std::abs (range.getEnd())));
        }
        raisePeak (outPeak, outMax);
    }

    if (listenerOn)
    {
        if (c2 == 2)
        {
            listener.process (host[0], host[1], n);
        }
        else
        {
            for (int offset = 0; offset < n; offset += maxBlock)
            {
                const int len = std::min (n - offset, maxBlock);
                std::memcpy (wR, host[0] + offset, sizeof (float) * static_cast<size_t> (len));
                listener.process (host[0] + offset, wR, len);
            }
        }
    }

    if (! flaggedSilent)
        for (int ch = c2; ch < buffer.getNumChannels(); ++ch)
            buffer.clear (ch, 0, n);

    for (int ch = 0; ch < c2; ++ch)
        cleanNonFinite (buffer.getWritePointer (ch), n);

    publish (true);
    preparedAndUnused = false;
}

void KT07AudioProcessor::learnBlock (juce::AudioBuffer<float>& buffer) noexcept
{
    juce::ScopedNoDenormals noDenormals; // as in the callback: the learning's sums must match

    const int n = buffer.getNumSamples();
    const int c = std::min (std::max (getTotalNumInputChannels(), getTotalNumOutputChannels()), buffer.getNumChannels());
    if (c < 1 || n < 1 || oversampler == nullptr)
        return;
    const int c2 = std::min (c, 2);

    // The callback's own steps, in its order, up to the engine.
    for (int ch = 0; ch < c2; ++ch)
        cleanInput (buffer.getWritePointer (ch), n);
    if (processingStopped.exchange (false))
        inBounce = false;
    takeRequests (false); // a play-through, never a render
    startRealtimeBlock();
    setEngineInputs();

    const float* const inL = buffer.getReadPointer (0);
    const float* const inR = c >= 2 ? buffer.getReadPointer (1) : inL;
    float* const wL = work.getWritePointer (0);
    float* const wR = work.getWritePointer (1);

    for (int offset = 0; offset < n; offset += maxBlock)
    {
        const int len = std::min (n - offset, maxBlock);
        std::memcpy (wL, inL + offset, sizeof (float) * static_cast<size_t> (len));
        std::memcpy (wR, inR + offset, sizeof (float) * static_cast<size_t> (len));

        if (engine.getLearning().getLearnState() != 2)
            learnPeak = std::max (learnPeak, peakOf (wL, wR, len));

        engine.learnOnly (wL, wR, len);
        suggestTrimWhenLocked();
    }

    publish (false);
    preparedAndUnused = false;
}

void KT07AudioProcessor::finishOfflineCheck() noexcept
{
    if (! check.isOfflineOnWorker())
        return;
    check.waitForQueuedOffline();
    publish (true);
}

void KT07AudioProcessor::publish (bool wholeBlock) noexcept
{
    if (wholeBlock)
    {
        const auto& activity = engine.getActivity();
        for (size_t i = 0; i < activity.size(); ++i)
            stageActivity[i].store (activity[i]);
    }

    const auto& learning = engine.getLearning();
    louderThanLearned.store (learning.getLouderBlocks() >= 200);
    signalPresent.store (learning.getShortTermLufs() > -60.0f);

    // The learned level and the report are written under the lock that a load
    // writes them under, so a save never mixes the two. While a load holds it
    // they are published on the next callback.
    if (! restoreLock.try_lock())
        return;

    // Until the engine has taken a loaded level, the loaded values stand.
    if (! restorePending)
    {
        learnState.store (learning.getLearnState());
        calTrimDb.store (learning.getTrimDb());
        calSongLufs.store (learning.getSongLufs());
    }
    if (wholeBlock)
        publishReport();

    restoreLock.unlock();
}

void KT07AudioProcessor::publishReport() noexcept
{
    constexpr auto& fields = kt07::BounceReport::floatFields;

    if (inBounce)
    {
        if (! reportBeforeBounceTaken)
        {
            reportBeforeBounce.held = reportHeld.load();
            reportBeforeBounce.time = report.time.load();
            for (size_t k = 0; k < std::size (fields); ++k)
                reportBeforeBounce.values[k] = (report.*fields[k].member).load();
            reportBeforeBounceTaken = true;
        }

        if (bounceDry)
        {
            // The host's bypass or the compare wrote the dry signal into the file:
            // the figures describe sound that was not written, so the report from
            // before the render stands.
            if (! reportBeforeBounceRestored)
            {
                reportHeld.store (reportBeforeBounce.held);
                report.time.store (reportBeforeBounce.time);
                for (size_t k = 0; k < std::size (fields); ++k)
                    (report.*fields[k].member).store (reportBeforeBounce.values[k]);
                reportBeforeBounceRestored = true;
            }
            return;
        }

        reportHeld.store (true);
        report.time.store (bounceStartMillis);
    }
    else if (reportHeld.load())
    {
        return; // a finished bounce's report stays until the measurements are reset
    }

    const auto& f = engine.getFigures();
    report.seconds.store (static_cast<float> (f.seconds));
    report.truePeakDb.store (f.truePeakDb);
    report.lowCorrelation.store (f.lowCorrelation);
    report.lowSideDb.store (f.lowSideDb);
    report.harshPerMinute.store (f.harshPerMinute);
    report.harshHz.store (f.harshHz);
    report.plrDb.store (f.plrDb);
    report.inputPeakDb.store (f.inputPeakDb);
    report.guardMaxDb.store (engine.getGuardMaxDb());
    report.toneSeconds.store (static_cast<float> (f.toneSeconds));
    report.toneLowDb.store (f.toneLowDb);
    report.toneLowMidDb.store (f.toneLowMidDb);
    report.tonePresDb.store (f.tonePresDb);
    report.toneAirDb.store (f.toneAirDb);
    report.tonePeakDb.store (f.tonePeakDb);
    report.tonePeakHz.store (f.tonePeakHz);
    report.streamedPeakDb.store (check.streamedPeakDb.load());
    report.streamedSeconds.store (check.streamedSeconds.load());
}

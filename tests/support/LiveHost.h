#pragma once

#include "processor/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <functional>

namespace kalvo::test
{

/** Drives a processor as a host whose window stays live does: blocks of audio
    and, at the pace of that audio, the processor's 8 Hz timer between them,
    also while it renders offline. */
struct LiveHost
{
    KT07AudioProcessor p;
    const double fs;
    const int blockSize;
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> block;
    int sourcePos = 0;
    double audioSeconds = 0.0, nextTick = 0.125;

    LiveHost (double sampleRate, int maxBlock)
        : fs (sampleRate)
        , blockSize (maxBlock)
        , block (2, maxBlock)
    {
        p.setRateAndBufferSizeDetails (fs, blockSize);
        p.prepareToPlay (fs, blockSize);
    }

    /** Plays `seconds` of `source`, looped and continuing where the last call
        stopped, offline or live; `each` sees every processed block. */
    void play (const juce::AudioBuffer<float>& source, double seconds, bool offline, const std::function<void (const juce::AudioBuffer<float>&)>& each = {})
    {
        if (p.isNonRealtime() != offline)
            p.setNonRealtime (offline);

        const int n = static_cast<int> (std::lround (seconds * fs));
        const int period = source.getNumSamples();
        for (int done = 0; done < n; done += blockSize)
        {
            const int len = std::min (blockSize, n - done);
            block.setSize (2, len, false, false, true);
            for (int i = 0; i < len; ++i)
            {
                for (int ch = 0; ch < 2; ++ch)
                    block.setSample (ch, i, source.getSample (ch % source.getNumChannels(), sourcePos));
                sourcePos = (sourcePos + 1) % period;
            }

            p.processBlock (block, midi);
            if (each)
                each (block);

            audioSeconds += len / fs;
            while (audioSeconds >= nextTick)
            {
                p.applySuggestedTrim(); // what the timer callback runs
                nextTick += 0.125;
            }
        }
    }
};

/** The state the processor saves, as a tree. */
inline juce::ValueTree savedState (KT07AudioProcessor& p)
{
    juce::MemoryBlock b;
    p.getStateInformation (b);
    const auto xml = juce::parseXML (juce::String::fromUTF8 (static_cast<const char*> (b.getData()) + 8, static_cast<int> (b.getSize()) - 9));
    return xml != nullptr ? juce::ValueTree::fromXml (*xml) : juce::ValueTree();
}

/** A parameter's value in a saved tree. */
inline float savedParam (const juce::ValueTree& saved, const char* id)
{
    return static_cast<float> (static_cast<double> (saved.getChildWithProperty ("id", id).getProperty ("value")));
}

/** One second of steady stereo tones on whole hertz (so every second of it is
    alike), scaled so that its sample peak is `peak`. */
inline juce::AudioBuffer<float> steadyTones (double fs, float peak)
{
    const int n = static_cast<int> (fs);
    juce::AudioBuffer<float> b (2, n);
    const struct
    {
        double hz, left, right;
    } tones[] = { { 55, 0.5, 0.45 }, { 110, 0.3, 0.32 }, { 440, 0.2, 0.15 }, { 1000, 0.15, 0.18 }, { 3100, 0.08, 0.06 }, { 8000, 0.04, 0.05 } };
    const double twoPi = 6.283185307179586;
    for (int i = 0; i < n; ++i)
    {
        double l = 0.0, r = 0.0;
        for (const auto& t : tones)
        {
            l += t.left * std::sin (twoPi * t.hz * i / fs);
            r += t.right * std::sin (twoPi * t.hz * i / fs + 0.7);
        }
        b.setSample (0, i, static_cast<float> (l));
        b.setSample (1, i, static_cast<float> (r));
    }
    b.applyGain (peak / std::max (b.getMagnitude (0, 0, n), b.getMagnitude (1, 0, n)));
    return b;
}

} // namespace kalvo::test

#pragma once

#include "FilePlayer.h"

#include "processor/PluginProcessor.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace kalvo::standalone
{

/** The audio device and what feeds the processor: the open file, or the live
    input (muted against feedback until the user unmutes it). The processor
    plays through the framework's processor player, so every meter, pill and
    live row of the panel works as in a host. */
class AudioHost : private juce::AudioIODeviceCallback, private juce::ChangeListener
{
public:
    AudioHost (KT07AudioProcessor& processor, FilePlayer& player);
    ~AudioHost() override;

    /** Opens the device saved in `savedState` (the device manager's XML), else the
        default one; "" or the reason no device could be opened. */
    std::string start (const juce::XmlElement* savedState);

    juce::AudioDeviceManager& getDeviceManager() noexcept { return devices; }

    void setLiveInput (bool live) noexcept { liveInput.store (live); }
    bool isLiveInput() const noexcept { return liveInput.load(); }
    void setLiveMuted (bool muted) noexcept { liveMuted.store (muted); }
    bool isLiveMuted() const noexcept { return liveMuted.load(); }

    /** A line for the window when the device stopped or failed since the last
        call (playback is paused then), else "". Message thread. */
    std::string takeDeviceMessage();

private:
    void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs, int numOutputs, int numSamples, const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart (juce::AudioIODevice* device) override;
    void audioDeviceStopped() override;
    void audioDeviceError (const juce::String& message) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void noteDeviceMessage (const std::string& text);

    KT07AudioProcessor& processor;
    FilePlayer& player;
    juce::AudioDeviceManager devices;
    juce::AudioProcessorPlayer processorPlayer;

    std::atomic<bool> liveInput { false };
    std::atomic<bool> liveMuted { true };

    // The file's two channels (or silence for a muted input) as the player's
    // input, sized when the device starts.
    std::vector<float> left, right;
    std::vector<float> silence;
    bool hadDevice = false;

    std::mutex messageLock; // the device's own threads report errors
    std::string deviceMessage;
};

} // namespace kalvo::standalone

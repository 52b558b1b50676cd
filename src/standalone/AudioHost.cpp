#include "AudioHost.h"

#include <algorithm>
#include <array>

namespace kalvo::standalone
{

AudioHost::AudioHost (KT07AudioProcessor& p, FilePlayer& filePlayer)
    : processor (p), player (filePlayer)
{
    processorPlayer.setProcessor (&processor);
    devices.addChangeListener (this);
}

AudioHost::~AudioHost()
{
    devices.removeChangeListener (this);
    devices.removeAudioCallback (this);
    devices.closeAudioDevice();
    processorPlayer.setProcessor (nullptr);
}

std::string AudioHost::start (const juce::XmlElement* savedState)
{
    // With no device saved, a JACK server that is running is where Linux audio
    // goes (it holds the sound card itself); otherwise the first system with a device.
    if (savedState == nullptr)
        for (auto* type : devices.getAvailableDeviceTypes())
            if (type->getTypeName() == "JACK" && ! type->getDeviceNames (false).isEmpty())
                devices.setCurrentAudioDeviceType ("JACK", false);
    const auto error = devices.initialise (2, 2, savedState, true);
    devices.addAudioCallback (this);
    hadDevice = devices.getCurrentAudioDevice() != nullptr;
    if (! error.isEmpty())
        return "Audio device: " + error.toStdString();
    if (! hadDevice)
        return "No audio device could be opened: choose one in Audio settings.";
    return {};
}

std::string AudioHost::takeDeviceMessage()
{
    const std::lock_guard<std::mutex> hold (messageLock);
    return std::exchange (deviceMessage, {});
}

void AudioHost::noteDeviceMessage (const std::string& text)
{
    const std::lock_guard<std::mutex> hold (messageLock);
    deviceMessage = text;
}

void AudioHost::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    const int block = std::max (device->getCurrentBufferSizeSamples(), 64);
    left.assign (static_cast<size_t> (block), 0.0f);
    right.assign (static_cast<size_t> (block), 0.0f);
    const int inputs = std::max (2, device->getActiveInputChannels().countNumberOfSetBits());
    silence.assign (static_cast<size_t> (block) * static_cast<size_t> (inputs), 0.0f);
    player.prepare (device->getCurrentSampleRate(), block);
    processorPlayer.audioDeviceAboutToStart (device);
}

void AudioHost::audioDeviceStopped()
{
    // The device stopped under a playing mix (the JACK server went away, the
    // device was changed): playback pauses rather than jump on when it returns.
    processorPlayer.audioDeviceStopped();
    if (player.isPlaying())
    {
        player.setPlaying (false);
        noteDeviceMessage ("Audio device stopped: playback paused. Choose a device in Audio settings.");
    }
}

void AudioHost::audioDeviceError (const juce::String& message)
{
    player.setPlaying (false);
    noteDeviceMessage ("Audio device stopped (" + message.toStdString() + "): playback paused.");
}

void AudioHost::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // The device manager says so when the device went away (a USB interface
    // pulled out, the JACK server stopped): playback pauses, the window says why.
    const bool hasDevice = devices.getCurrentAudioDevice() != nullptr;
    if (hadDevice && ! hasDevice)
    {
        player.setPlaying (false);
        noteDeviceMessage ("Audio device stopped: playback paused. Choose a device in Audio settings.");
    }
    hadDevice = hasDevice;
}

void AudioHost::audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs, int numOutputs, int numSamples, const juce::AudioIODeviceCallbackContext& context)
{
    const int capacity = static_cast<int> (left.size());
    const bool live = liveInput.load();
    const bool muted = liveMuted.load();

    // A device may hand over more than it announced: the work goes in pieces.
    for (int done = 0; done < numSamples;)
    {
        const int n = std::min (capacity, numSamples - done);
        std::array<float*, 64> out {};
        std::array<const float*, 64> in {};
        const int outs = std::min (numOutputs, static_cast<int> (out.size()));
        for (int ch = 0; ch < outs; ++ch)
            out[static_cast<size_t> (ch)] = outputs[ch] + done;

        int ins = 0;
        if (! live)
        {
            player.render (left.data(), right.data(), n);
            in[0] = left.data();
            in[1] = right.data();
            ins = 2;
        }
        else
        {
            ins = std::min (numInputs, static_cast<int> (in.size()));
            for (int ch = 0; ch < ins; ++ch)
                in[static_cast<size_t> (ch)] = muted ? silence.data() : inputs[ch] + done;
        }
        processorPlayer.audioDeviceIOCallbackWithContext (in.data(), ins, out.data(), outs, n, context);
        done += n;
    }
}

} // namespace kalvo::standalone

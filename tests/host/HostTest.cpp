// Loads the built VST3 and LV2 binaries through the framework's own plug-in
// hosting, as a Linux host would, and checks what a host sees of them. Only
// this build tree's binaries may be loaded: the LV2 plug-in is chosen by its
// URI, the VST3 by its bundle path, and the test fails if any other copy of the
// plug-in's binary (an installed one, an older build) ends up in the process.

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <link.h>
#include <string>
#include <vector>

namespace
{
const juce::StringArray parameterIds { "finish", "balance", "bounceFor", "bypass", "inTrim", "saturate" };
const juce::StringArray parameterNames { "Finish", "Weight-Shine", "Bouncing For", "Bypass", "In", "Saturate" };
const juce::StringArray programNames { "Default", "Gentle", "Pop", "Rock", "Hip-Hop", "Electronic", "Acoustic", "To Mastering" };
const juce::String pluginName { "Z5MW Kalvo" };
const juce::String lv2Uri { KALVO_LV2_URI };

/** The latency the plug-in must report: the guard's look-ahead, its output
    oversampler's, and the true-peak limiter's interpolator delay (6 samples
    below 96 kHz, 12 from there) and look-ahead (as long as the guard's). */
int expectedLatency (double sampleRate, int blockSize)
{
    using Oversampler = juce::dsp::Oversampling<float>;
    Oversampler os (2);
    os.clearOversamplingStages();
    os.addOversamplingStage (Oversampler::filterHalfBandPolyphaseIIR, 0.05f, -90.0f, 0.06f, -75.0f);
    if (sampleRate <= 60000.0)
        os.addOversamplingStage (Oversampler::filterHalfBandPolyphaseIIR, 0.1f, -80.0f, 0.12f, -65.0f);
    os.setUsingIntegerLatency (true);
    os.initProcessing (static_cast<size_t> (blockSize));
    int v = static_cast<int> (std::lround (0.001 * sampleRate));
    if (v < 9)
        v = 8;
    const int interpolatorDelay = sampleRate < 96000.0 ? 6 : 12;
    return static_cast<int> (std::lround (os.getLatencyInSamples())) + v + interpolatorDelay + v;
}

/** Every shared object in the process that carries the file name of one of
    the plug-in's binaries (the VST3 and LV2 wrappers name theirs differently). */
std::vector<std::filesystem::path> loadedPluginBinaries()
{
    std::vector<std::filesystem::path> loaded;
    dl_iterate_phdr (
        [] (dl_phdr_info* info, size_t, void* data)
        {
            if (info->dlpi_name != nullptr && *info->dlpi_name != 0)
                static_cast<std::vector<std::filesystem::path>*> (data)->emplace_back (info->dlpi_name);
            return 0;
        },
        &loaded);

    const std::filesystem::path names[] { std::filesystem::path (KALVO_VST3_BINARY).filename(),
                                          std::filesystem::path (KALVO_LV2_BINARY).filename() };
    std::vector<std::filesystem::path> found;
    for (const auto& path : loaded)
        if (path.filename() == names[0] || path.filename() == names[1])
            found.push_back (path);
    return found;
}

bool sameFile (const std::filesystem::path& a, const std::filesystem::path& b)
{
    std::error_code ec;
    return std::filesystem::equivalent (a, b, ec);
}

/** Empty when `expected` is loaded and every loaded copy of the plug-in's
    binary is one of this build tree's own (the VST3 module may stay loaded
    beside the LV2 one); otherwise what is wrong. */
std::string foreignBinaries (const char* expected)
{
    const auto loaded = loadedPluginBinaries();
    std::string list;
    bool expectedLoaded = false;
    bool foreign = false;
    for (const auto& path : loaded)
    {
        list += "\n  " + path.string();
        expectedLoaded = expectedLoaded || sameFile (path, expected);
        foreign = foreign || ! (sameFile (path, KALVO_VST3_BINARY) || sameFile (path, KALVO_LV2_BINARY));
    }
    if (foreign)
        return "a copy of the plug-in from outside this build tree is loaded; loaded:" + list;
    if (! expectedLoaded)
        return std::string ("the built binary ") + expected + " is not loaded; loaded:" + list;
    return {};
}

struct Loaded
{
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::PluginDescription description;
    juce::String error;
};

Loaded loadVst3()
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, KALVO_VST3_PATH);
    const auto* only = found.size() == 1 ? found.getFirst() : nullptr;
    if (only == nullptr)
        return { nullptr, {}, juce::String (found.size()) + " VST3 plug-ins found in " KALVO_VST3_PATH ", expected 1" };
    Loaded l;
    l.description = *only;
    if (l.description.name != pluginName)
        return { nullptr, l.description, "the VST3 bundle holds \"" + l.description.name + "\", not \"" + pluginName + "\"" };
    l.instance = format.createInstanceFromDescription (l.description, 48000.0, 512, l.error);
    return l;
}

/** The framework's LV2 hosting always looks in ~/.lv2 and the system folders
    too; the plug-in is picked by its URI, and main() gives the process a home
    of its own so that no copy in the user's ~/.lv2 can stand in for it. */
Loaded loadLv2()
{
    juce::LV2PluginFormat format;
    const juce::FileSearchPath buildFolder (juce::File (KALVO_LV2_PATH).getParentDirectory().getFullPathName());
    const auto uris = format.searchPathsForPlugins (buildFolder, false, false);
    if (! uris.contains (lv2Uri))
        return { nullptr, {}, "no LV2 plug-in <" + lv2Uri + "> found; found: " + uris.joinIntoString (", ") };
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, lv2Uri);
    const auto* only = found.size() == 1 ? found.getFirst() : nullptr;
    if (only == nullptr)
        return { nullptr, {}, juce::String (found.size()) + " LV2 plug-ins found for <" + lv2Uri + ">, expected 1" };
    Loaded l;
    l.description = *only;
    if (l.description.fileOrIdentifier != lv2Uri || l.description.name != pluginName)
        return { nullptr, l.description, "LV2 lookup gave <" + l.description.fileOrIdentifier + "> \"" + l.description.name + "\"" };
    l.instance = format.createInstanceFromDescription (l.description, 48000.0, 512, l.error);
    return l;
}

juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& p, const juce::String& name)
{
    for (auto* param : p.getParameters())
        if (param->getName (100) == name)
            return param;
    return nullptr;
}

/** Lets a format deliver what it reports asynchronously (latency, parameter
        values sent back from the audio side). */
void settle (juce::AudioPluginInstance& p, int blockSize)
{
    juce::AudioBuffer<float> buffer (std::max (2, p.getTotalNumInputChannels()), blockSize);
    buffer.clear();
    juce::MidiBuffer midi;
    for (int i = 0; i < 4; ++i)
    {
        p.processBlock (buffer, midi);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }
}

/** Runs a few seconds of a stereo sine pair through the plug-in and checks the output. */
void processAndCheck (juce::AudioPluginInstance& p, double sampleRate, int blockSize)
{
    p.setRateAndBufferSizeDetails (sampleRate, blockSize);
    p.prepareToPlay (sampleRate, blockSize);
    settle (p, blockSize);
    EXPECT_EQ (p.getLatencySamples(), expectedLatency (sampleRate, blockSize)) << "at " << sampleRate;

    juce::AudioBuffer<float> buffer (std::max (2, p.getTotalNumInputChannels()), blockSize);
    juce::MidiBuffer midi;
    double phase = 0.0;
    float peak = 0.0f;
    bool finite = true;
    const int blocks = static_cast<int> (2.0 * sampleRate / blockSize);
    for (int b = 0; b < blocks; ++b)
    {
        for (int i = 0; i < blockSize; ++i)
        {
            const float x = 0.5f * static_cast<float> (std::sin (phase));
            phase += 2.0 * juce::MathConstants<double>::pi * 220.0 / sampleRate;
            buffer.setSample (0, i, x);
            buffer.setSample (1, i, 0.8f * x);
        }
        p.processBlock (buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
            {
                const float y = buffer.getSample (ch, i);
                finite = finite && std::isfinite (y);
                peak = std::max (peak, std::abs (y));
            }
    }
    p.releaseResources();

    EXPECT_TRUE (finite);
    EXPECT_GT (peak, 0.1f) << "the plug-in passes audio";
    EXPECT_LT (peak, 0.8811f) << "the Streaming ceiling holds";
}

/** checkOrder: the format keeps the host order (VST3); LV2 hosts order parameters themselves. */
void checkCommon (juce::AudioPluginInstance& p, bool checkOrder, bool checkPrograms)
{
    EXPECT_EQ (p.getName(), "Z5MW Kalvo");

    // The six parameters (a format may append its own, such as a program selector).
    const auto& params = p.getParameters();
    ASSERT_GE (params.size(), 6);
    juce::StringArray names;
    for (auto* param : params)
        names.add (param->getName (100));
    for (int i = 0; i < 6; ++i)
    {
        if (checkOrder)
            EXPECT_EQ (names[i], parameterNames[i]) << "parameter " << i;
        else
            EXPECT_TRUE (names.contains (parameterNames[i])) << parameterNames[i] << " in " << names.joinIntoString (", ");
    }

    if (checkPrograms)
    {
        ASSERT_EQ (p.getNumPrograms(), 8);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ (p.getProgramName (i), programNames[i]);
    }

    // State round trip through the format's own state chunk.
    auto* finish = findParameter (p, "Finish");
    auto* balance = findParameter (p, "Weight-Shine");
    ASSERT_NE (finish, nullptr);
    ASSERT_NE (balance, nullptr);
    const auto stateNow = [&p]
    {
        settle (p, 512);
        juce::MemoryBlock b;
        p.getStateInformation (b);
        return b;
    };

    finish->setValueNotifyingHost (0.73f);
    balance->setValueNotifyingHost (0.2f);
    const auto saved = stateNow();
    ASSERT_GT (saved.getSize(), 0u);

    finish->setValueNotifyingHost (0.1f);
    balance->setValueNotifyingHost (0.9f);
    EXPECT_NE (stateNow(), saved) << "the moved knobs reach the plug-in's state";

    p.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    EXPECT_EQ (stateNow(), saved) << "loading the saved state restores it";
    if (checkOrder)
    {
        EXPECT_NEAR (finish->getValue(), 0.73f, 1e-3f);
        EXPECT_NEAR (balance->getValue(), 0.2f, 1e-3f);
    }
}
} // namespace

TEST (HostedVst3, LoadsAndBehavesLikeThePlugIn)
{
    auto loaded = loadVst3();
    ASSERT_NE (loaded.instance, nullptr) << loaded.error;
    auto& p = *loaded.instance;
    ASSERT_EQ (foreignBinaries (KALVO_VST3_BINARY), "");

    // What a host files the plug-in under: vendor, version and categories.
    EXPECT_EQ (loaded.description.manufacturerName, "Z5MW Audio");
    EXPECT_EQ (loaded.description.version, KALVO_VERSION);
    EXPECT_EQ (loaded.description.category, "Fx|Dynamics|Mastering");
    EXPECT_FALSE (loaded.description.isInstrument);

    checkCommon (p, true, true);

    using Set = juce::AudioChannelSet;
    const auto layout = [] (Set in, Set out)
    {
        juce::AudioProcessor::BusesLayout l;
        l.inputBuses.add (in);
        l.outputBuses.add (out);
        return l;
    };
    p.releaseResources(); // a running VST3 processor cannot be asked about layouts
    EXPECT_TRUE (p.checkBusesLayoutSupported (layout (Set::stereo(), Set::stereo())));
    EXPECT_TRUE (p.checkBusesLayoutSupported (layout (Set::mono(), Set::mono())));
    EXPECT_FALSE (p.checkBusesLayoutSupported (layout (Set::mono(), Set::stereo())));
    EXPECT_FALSE (p.checkBusesLayoutSupported (layout (Set::stereo(), Set::mono())));
    EXPECT_FALSE (p.checkBusesLayoutSupported (layout (Set::create5point1(), Set::create5point1())));

    processAndCheck (p, 44100.0, 512);
    processAndCheck (p, 96000.0, 256);
}

TEST (HostedLv2, LoadsAndBehavesLikeThePlugIn)
{
    // The manifest must name the real URI, not a bare product name.
    const auto manifest = juce::File (KALVO_LV2_PATH).getChildFile ("manifest.ttl").loadFileAsString();
    EXPECT_TRUE (manifest.contains ("<https://z5mw.audio/plugins/kalvo>")) << manifest;
    // The eight programs are published as presets.
    EXPECT_TRUE (manifest.contains ("<https://z5mw.audio/plugins/kalvo:preset8>"));
    EXPECT_FALSE (manifest.contains ("<https://z5mw.audio/plugins/kalvo:preset9>"));

    // The plug-in's type names its class, so that hosts list it under dynamics.
    const auto dsp = juce::File (KALVO_LV2_PATH).getChildFile ("dsp.ttl").loadFileAsString();
    const auto description = dsp.fromFirstOccurrenceOf ("<" + lv2Uri + ">\n", false, false).upToFirstOccurrenceOf ("\n\n", false, false);
    EXPECT_TRUE (description.contains ("\ta lv2:DynamicsPlugin , lv2:Plugin ;\n")) << dsp;
    EXPECT_TRUE (description.contains ("doap:revision \"" KALVO_VERSION "\"")) << description;

    auto loaded = loadLv2();
    ASSERT_NE (loaded.instance, nullptr) << loaded.error;
    auto& p = *loaded.instance;
    ASSERT_EQ (foreignBinaries (KALVO_LV2_BINARY), "");
    EXPECT_TRUE (loaded.description.category.startsWith ("Dynamics")) << loaded.description.category;

    checkCommon (p, false, false);

    processAndCheck (p, 44100.0, 512);
    processAndCheck (p, 96000.0, 256);
}

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    // A fresh, empty home for this run: the LV2 hosting reads ~/.lv2, where an
    // installed or older copy of the plug-in would hide the built one.
    const auto tmp = std::filesystem::temp_directory_path() / "kalvo-host-home-XXXXXX";
    std::string home = tmp.string();
    if (mkdtemp (home.data()) == nullptr || setenv ("HOME", home.c_str(), 1) != 0)
    {
        std::perror ("kalvo_host_tests: private home");
        return 1;
    }

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI framework;
        result = RUN_ALL_TESTS();
    }
    std::error_code ec;
    std::filesystem::remove_all (home, ec);
    return result;
}

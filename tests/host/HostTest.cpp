// Loads the built VST3 and LV2 binaries through the framework's own plug-in
// hosting, as a Linux host would, and checks what a host sees of them. Only
// the binaries under test (this build tree's, or an unpacked package's) may be
// loaded: the LV2 plug-in is chosen by its URI in the bundle's own folder, the
// VST3 by its bundle path, and the test fails if any other copy of the
// plug-in's binary (an installed one, an older build) ends up in the process.

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <link.h>
#include <string>
#include <vector>

#include <dlfcn.h>

extern char** environ;
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>

namespace
{
const juce::StringArray parameterIds { "finish", "balance", "bounceFor", "bypass", "inTrim", "saturate" };
const juce::StringArray parameterNames { "Finish", "Weight-Shine", "Bouncing For", "Bypass", "In", "Saturate" };
const juce::StringArray programNames { "Default", "Gentle", "Pop", "Rock", "Hip-Hop", "Electronic", "Acoustic", "To Mastering" };
const juce::String pluginName { "Z5MW Kalvo" };
const juce::String lv2Uri { KALVO_LV2_URI };

/** The binaries under test: this build tree's, or those of an installed or
    unpacked copy named by KALVO_TEST_VST3_BUNDLE, KALVO_TEST_LV2_BUNDLE and
    KALVO_TEST_STANDALONE (the packaging test points them into an unpacked
    package). */
std::string fromEnvironment (const char* name, const char* builtOne)
{
    const char* v = std::getenv (name);
    return v != nullptr && *v != 0 ? v : builtOne;
}

const std::string vst3Bundle = fromEnvironment ("KALVO_TEST_VST3_BUNDLE", KALVO_VST3_PATH);
const std::string lv2Bundle = fromEnvironment ("KALVO_TEST_LV2_BUNDLE", KALVO_LV2_PATH);
const std::string standaloneApp = fromEnvironment ("KALVO_TEST_STANDALONE", KALVO_STANDALONE_PATH);
// Inside a bundle each binary keeps the place and name the build gives it.
const std::string vst3Binary = vst3Bundle + "/" + std::filesystem::path (KALVO_VST3_BINARY).lexically_relative (KALVO_VST3_PATH).string();
const std::string lv2Binary = lv2Bundle + "/" + std::filesystem::path (KALVO_LV2_BINARY).filename().string();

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

    const std::filesystem::path names[] { std::filesystem::path (vst3Binary).filename(),
                                          std::filesystem::path (lv2Binary).filename() };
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
    binary is one of those under test (the VST3 module may stay loaded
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
        foreign = foreign || ! (sameFile (path, vst3Binary) || sameFile (path, lv2Binary));
    }
    if (foreign)
        return "a copy of the plug-in other than the one under test is loaded; loaded:" + list;
    if (! expectedLoaded)
        return std::string ("the binary under test ") + expected + " is not loaded; loaded:" + list;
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
    format.findAllTypesForFile (found, vst3Bundle);
    const auto* only = found.size() == 1 ? found.getFirst() : nullptr;
    if (only == nullptr)
        return { nullptr, {}, juce::String (found.size()) + " VST3 plug-ins found in " + vst3Bundle + ", expected 1" };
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
    const juce::FileSearchPath bundleFolder (juce::File (lv2Bundle).getParentDirectory().getFullPathName());
    const auto uris = format.searchPathsForPlugins (bundleFolder, false, false);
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
    ASSERT_EQ (foreignBinaries (vst3Binary.c_str()), "");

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
    const auto manifest = juce::File (lv2Bundle).getChildFile ("manifest.ttl").loadFileAsString();
    EXPECT_TRUE (manifest.contains ("<https://z5mw.audio/plugins/kalvo>")) << manifest;
    // The eight programs are published as presets.
    EXPECT_TRUE (manifest.contains ("<https://z5mw.audio/plugins/kalvo:preset8>"));
    EXPECT_FALSE (manifest.contains ("<https://z5mw.audio/plugins/kalvo:preset9>"));

    // The plug-in's type names its class, so that hosts list it under dynamics.
    const auto dsp = juce::File (lv2Bundle).getChildFile ("dsp.ttl").loadFileAsString();
    const auto description = dsp.fromFirstOccurrenceOf ("<" + lv2Uri + ">\n", false, false).upToFirstOccurrenceOf ("\n\n", false, false);
    EXPECT_TRUE (description.contains ("\ta lv2:DynamicsPlugin , lv2:Plugin ;\n")) << dsp;
    EXPECT_TRUE (description.contains ("doap:revision \"" KALVO_VERSION "\"")) << description;

    auto loaded = loadLv2();
    ASSERT_NE (loaded.instance, nullptr) << loaded.error;
    auto& p = *loaded.instance;
    ASSERT_EQ (foreignBinaries (lv2Binary.c_str()), "");
    EXPECT_TRUE (loaded.description.category.startsWith ("Dynamics")) << loaded.description.category;

    checkCommon (p, false, false);

    processAndCheck (p, 44100.0, 512);
    processAndCheck (p, 96000.0, 256);
}

// ---------------------------------------------------------------------------
// The editor as a user sees it: the built plug-ins' windows on the X display,
// captured with the X tools, kept as PNG files under the build tree and
// checked pixel by pixel.

namespace
{
constexpr float designWidth = 760.0f;

bool haveDisplay()
{
    return juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty();
}

juce::File screenshotDir()
{
    const juce::File dir (KALVO_SCREENSHOT_DIR);
    dir.createDirectory();
    return dir;
}

/** Runs a command-line tool to its end and returns what it printed. */
juce::String runTool (const juce::StringArray& args)
{
    juce::ChildProcess tool;
    if (! tool.start (args))
        return "cannot start " + args[0];
    const auto out = tool.readAllProcessOutput();
    tool.waitForProcessToFinish (20000);
    return out;
}

/** The X window's contents, with everything mapped inside it, as an image kept in `png`. */
juce::Image captureWindow (const juce::String& windowId, const juce::File& png)
{
    const auto xwd = png.withFileExtension ("xwd");
    png.deleteFile();
    runTool ({ "xwd", "-silent", "-id", windowId, "-out", xwd.getFullPathName() });
    runTool ({ "convert", "xwd:" + xwd.getFullPathName(), "png:" + png.getFullPathName() });
    xwd.deleteFile();
    return juce::ImageFileFormat::loadFrom (png);
}

juce::String windowIdOf (juce::Component& c)
{
    auto* peer = c.getPeer();
    return peer == nullptr ? juce::String() : juce::String (static_cast<juce::uint64> (reinterpret_cast<juce::pointer_sized_uint> (peer->getNativeHandle())));
}

/** A generated stereo mix: a bass line, chords, a hi-hat of noise and a slow swell, peaking near -6 dBFS. */
struct Mix
{
    double rate = 48000.0;
    juce::int64 n = 0;
    juce::Random noise { 1234 };

    void fill (juce::AudioBuffer<float>& b)
    {
        constexpr double twoPi = juce::MathConstants<double>::twoPi;
        for (int i = 0; i < b.getNumSamples(); ++i, ++n)
        {
            const double t = static_cast<double> (n) / rate;
            const double beat = std::fmod (t * 2.0, 1.0);
            const double swell = 0.75 + 0.25 * std::sin (twoPi * 0.1 * t);
            const double bass = 0.22 * std::sin (twoPi * 55.0 * t) * std::exp (-4.0 * beat);
            const double chord = 0.06 * (std::sin (twoPi * 220.0 * t) + std::sin (twoPi * 277.2 * t) + std::sin (twoPi * 329.6 * t));
            const double hat = 0.04 * (noise.nextDouble() * 2.0 - 1.0) * std::exp (-30.0 * std::fmod (t * 4.0, 1.0));
            const double air = 0.01 * std::sin (twoPi * 9000.0 * t);
            const auto left = static_cast<float> (swell * (bass + chord + hat + air));
            const auto right = static_cast<float> (swell * (bass + 0.9 * chord + hat * 0.8 + air));
            b.setSample (0, i, left);
            if (b.getNumChannels() > 1)
                b.setSample (1, i, right);
        }
    }
};

void process (juce::AudioPluginInstance& p, Mix& mix, int blocks, int blockSize = 512)
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    for (int i = 0; i < blocks; ++i)
    {
        mix.fill (buffer);
        p.processBlock (buffer, midi);
    }
}

/** Plays the mix in real time-sized slices while the message loop runs, so that the editor's meters move. */
void playFor (juce::AudioPluginInstance& p, Mix& mix, int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (milliseconds);
    while (juce::Time::getMillisecondCounter() < end)
    {
        process (p, mix, 1);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }
}

/** An offline render of 32 seconds of the mix, ended by one real-time block. */
void bounce (juce::AudioPluginInstance& p, Mix& mix)
{
    p.setNonRealtime (true);
    process (p, mix, static_cast<int> (32.0 * mix.rate / 512.0));
    p.setNonRealtime (false);
    process (p, mix, 1);
}

/** The pixel at a point of the 760 x 460 design, in an image of the window scaled by s. */
juce::Colour designPixel (const juce::Image& img, float x, float y, float s)
{
    return img.getPixelAt (juce::roundToInt (x * s), juce::roundToInt (y * s));
}

bool isNearWhite (juce::Colour c)
{
    return c.getRed() > 200 && c.getGreen() > 200 && c.getBlue() > 190;
}

bool isLitGreen (juce::Colour c) // the meters' green segments
{
    return c.getGreen() > 150 && c.getGreen() > c.getRed() + 25 && c.getGreen() > c.getBlue() + 20;
}

bool isPanelGlass (juce::Colour c) // the Ready panel's near-black fill
{
    return c.getRed() < 22 && c.getGreen() < 22 && c.getBlue() < 22;
}

/** Whether a design rectangle holds text of the bright title colour. */
bool hasBrightText (const juce::Image& img, juce::Rectangle<float> area, float s)
{
    for (float y = area.getY(); y < area.getBottom(); y += 0.5f)
        for (float x = area.getX(); x < area.getRight(); x += 0.5f)
            if (designPixel (img, x, y, s).getBrightness() > 0.6f)
                return true;
    return false;
}

/** Whether a design rectangle holds a coloured state light (teal, amber) or the dark light of a listening row. */
bool hasStateLight (const juce::Image& img, juce::Point<float> centre, float s)
{
    for (float dy = -3.0f; dy <= 3.0f; dy += 0.5f)
        for (float dx = -3.0f; dx <= 3.0f; dx += 0.5f)
        {
            const auto c = designPixel (img, centre.x + dx, centre.y + dy, s);
            const int spread = std::max ({ c.getRed(), c.getGreen(), c.getBlue() }) - std::min ({ c.getRed(), c.getGreen(), c.getBlue() });
            if (spread > 12)
                return true;
        }
    return false;
}

/** Captures the window again and again while the mix plays, until `ready` holds for the image or
    10 s have passed (a plug-in's window shows after its fonts are warm, at the pace of its host's idle calls). */
template <typename Ready>
juce::Image captureWhen (juce::AudioPluginInstance& p, Mix& mix, const juce::String& id, const juce::File& png, Ready ready)
{
    juce::Image img;
    const auto end = juce::Time::getMillisecondCounter() + 10000;
    do
    {
        playFor (p, mix, 250);
        img = captureWindow (id, png);
    } while (! (img.isValid() && ready (img)) && juce::Time::getMillisecondCounter() < end);
    return img;
}

/** Checks a capture of the closed window: both knobs and both meters (playing). */
void checkKnobsAndMeters (const juce::Image& img, float s, const juce::String& name)
{
    ASSERT_TRUE (img.isValid()) << name;
    // The knobs' pointer stripes stand straight up at the default settings.
    EXPECT_TRUE (isNearWhite (designPixel (img, 268.0f, 77.0f, s))) << name << ": finish knob " << designPixel (img, 268.0f, 77.0f, s).toDisplayString (false);
    EXPECT_TRUE (isNearWhite (designPixel (img, 488.0f, 106.0f, s))) << name << ": balance knob " << designPixel (img, 488.0f, 106.0f, s).toDisplayString (false);
    // A low segment of each meter is lit green while the mix plays.
    EXPECT_TRUE (isLitGreen (designPixel (img, 90.0f, 212.0f, s))) << name << ": IN meter " << designPixel (img, 90.0f, 212.0f, s).toDisplayString (false);
    EXPECT_TRUE (isLitGreen (designPixel (img, 670.0f, 212.0f, s))) << name << ": OUT meter " << designPixel (img, 670.0f, 212.0f, s).toDisplayString (false);
}

/** Checks a capture with the Ready panel open: its glass, its six rows, and the knob it covers. */
void checkReadyPanel (const juce::Image& img, float s, const juce::String& name)
{
    ASSERT_TRUE (img.isValid()) << name;
    EXPECT_TRUE (isPanelGlass (designPixel (img, 568.0f, 48.0f, s))) << name << ": panel " << designPixel (img, 568.0f, 48.0f, s).toDisplayString (false);
    EXPECT_FALSE (isNearWhite (designPixel (img, 488.0f, 106.0f, s))) << name << ": the panel covers the balance knob";
    EXPECT_TRUE (isNearWhite (designPixel (img, 268.0f, 77.0f, s))) << name << ": the finish knob stays in view";
    for (int row = 0; row < 6; ++row)
    {
        const float y = 94.0f + 54.0f * static_cast<float> (row);
        EXPECT_TRUE (hasBrightText (img, { 368.0f + 40.0f, y + 8.0f, 60.0f, 14.0f }, s)) << name << ": title of row " << row;
        EXPECT_TRUE (hasStateLight (img, { 368.0f + 26.0f, y + 15.0f }, s)) << name << ": light of row " << row;
    }
}

/** Opens the hosted plug-in's editor at the smallest, default and largest
    widths, with the panel closed and then open after a bounce, and captures each. */
void showEditorAtEveryWidth (juce::AudioPluginInstance& p, const juce::String& format)
{
    p.setRateAndBufferSizeDetails (48000.0, 512);
    p.prepareToPlay (48000.0, 512);
    settle (p, 512);
    Mix mix;
    bounce (p, mix);

    const auto heightFor = [] (int w)
    { return juce::roundToInt (w * 460.0 / 760.0); };

    for (const int width : { 570, 760, 1520 })
    {
        SCOPED_TRACE (format + " at " + juce::String (width));

        std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        editor->setTopLeftPosition (40, 40);
        editor->addToDesktop (0);
        editor->setVisible (true);

        // The host resizes the window; the plug-in keeps its proportion.
        editor->setSize (width, heightFor (width));
        playFor (p, mix, 300);
        EXPECT_EQ (editor->getWidth(), width);
        EXPECT_EQ (editor->getHeight(), heightFor (width));

        runTool ({ "xdotool", "mousemove", "--sync", "1", "1" }); // keep the pointer off the window

        const float s = static_cast<float> (editor->getWidth()) / designWidth;
        const auto id = windowIdOf (*editor);
        ASSERT_TRUE (id.isNotEmpty());
        const auto base = format.toLowerCase() + "-" + juce::String (width);

        // Shown (past the font wait), with the meters moving.
        const auto closed = captureWhen (p, mix, id, screenshotDir().getChildFile (base + ".png"), [s] (const juce::Image& img)
                                         { return isNearWhite (designPixel (img, 268.0f, 77.0f, s)) && isLitGreen (designPixel (img, 90.0f, 212.0f, s)); });
        checkKnobsAndMeters (closed, s, base);

        // A user's click on the READY pill opens the panel.
        const auto pill = editor->localPointToGlobal (juce::Point<float> (503.0f, 405.0f) * s).roundToInt();
        runTool ({ "xdotool", "mousemove", "--sync", juce::String (pill.x), juce::String (pill.y), "click", "1" });
        runTool ({ "xdotool", "mousemove", "--sync", "1", "1" });
        const auto open = captureWhen (p, mix, id, screenshotDir().getChildFile (base + "-ready.png"), [s] (const juce::Image& img)
                                       { return isPanelGlass (designPixel (img, 568.0f, 48.0f, s)); });
        checkReadyPanel (open, s, base + "-ready");

        p.editorBeingDeleted (editor.get());
        editor.reset();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    }

    // Reopened, the window has the last width.
    std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getWidth(), 1520);
    EXPECT_EQ (editor->getHeight(), 920);

    if (format == "VST3")
    {
        // The host's content scale: the design width of 760 drawn 1.5 times as large.
        editor->setTopLeftPosition (40, 40);
        editor->addToDesktop (0);
        editor->setVisible (true);
        editor->setSize (760, 460);
        editor->setScaleFactor (1.5f);
        runTool ({ "xdotool", "mousemove", "--sync", "1", "1" });
        const auto id = windowIdOf (*editor);
        const auto scaled = captureWhen (p, mix, id, screenshotDir().getChildFile ("vst3-760-scale1.5.png"), [] (const juce::Image& img)
                                         { return isNearWhite (designPixel (img, 268.0f, 77.0f, 1.5f)); });
        EXPECT_EQ (scaled.getWidth(), 1140);
        EXPECT_EQ (scaled.getHeight(), 690);
        checkKnobsAndMeters (scaled, 1.5f, "vst3-760-scale1.5");
    }

    p.editorBeingDeleted (editor.get());
    editor.reset();

    p.releaseResources();
}
} // namespace

TEST (HostedEditor, Vst3WindowAtEveryWidth)
{
    if (! haveDisplay())
        GTEST_SKIP() << "no X display";
    auto loaded = loadVst3();
    ASSERT_NE (loaded.instance, nullptr) << loaded.error;
    showEditorAtEveryWidth (*loaded.instance, "VST3");
}

TEST (HostedEditor, Lv2WindowAtEveryWidth)
{
    if (! haveDisplay())
        GTEST_SKIP() << "no X display";
    auto loaded = loadLv2();
    ASSERT_NE (loaded.instance, nullptr) << loaded.error;
    showEditorAtEveryWidth (*loaded.instance, "LV2");
}

TEST (StandaloneWindow, OpensWithThePanel)
{
    if (! haveDisplay())
        GTEST_SKIP() << "no X display";

    juce::ChildProcess app;
    ASSERT_TRUE (app.start (juce::StringArray { juce::String (standaloneApp) }, 0));
    struct EndApp
    {
        juce::ChildProcess& app;
        ~EndApp() { app.kill(); }
    } endApp { app };

    juce::String id;
    for (int i = 0; i < 100 && id.isEmpty(); ++i)
    {
        juce::Thread::sleep (100);
        id = runTool ({ "xdotool", "search", "--onlyvisible", "--name", "Z5MW Kalvo" }).trim().upToFirstOccurrenceOf ("\n", false, false);
    }
    ASSERT_TRUE (id.isNotEmpty()) << "the stand-alone window never appeared";

    // The shell puts its title and notice bars above the editor: find the
    // editor by its two knobs' stripes, then check its panel.
    const auto png = screenshotDir().getChildFile ("standalone.png");
    juce::Point<int> origin { -1, -1 };
    bool found = false; // the editor may sit at the window's very edge, where the stripe's centre rounds to -1
    juce::Image img;
    const auto end = juce::Time::getMillisecondCounter() + 10000;
    while (! found && juce::Time::getMillisecondCounter() < end)
    {
        juce::Thread::sleep (250);
        img = captureWindow (id, png);
        for (int dy = 0; img.isValid() && dy < 200 && ! found; ++dy)
            for (int dx = 0; dx < 24 && ! found; ++dx)
                if (isNearWhite (img.getPixelAt (dx + 268, dy + 77)) && isNearWhite (img.getPixelAt (dx + 488, dy + 106)))
                {
                    origin = { dx, dy };
                    found = true;
                }
    }

    if (found)
    {
        // Centre on the finish knob's stripe, which stands from y 64.5 to 89.3 around x 268.
        int x0 = origin.x + 268, x1 = x0, y0 = origin.y + 77, y1 = y0;
        while (isNearWhite (img.getPixelAt (x0 - 1, origin.y + 77)))
            --x0;
        while (isNearWhite (img.getPixelAt (x1 + 1, origin.y + 77)))
            ++x1;
        const int cx = (x0 + x1) / 2;
        while (isNearWhite (img.getPixelAt (cx, y0 - 1)))
            --y0;
        while (isNearWhite (img.getPixelAt (cx, y1 + 1)))
            ++y1;
        origin = { cx - 268, juce::roundToInt ((y0 + y1) / 2.0 - 76.9) };
    }

    if (found)
    {
        const auto at = [&origin] (const juce::Image& i, int x, int y)
        { return i.getPixelAt (origin.x + x, origin.y + y); };
        EXPECT_GE (img.getWidth(), origin.x + 760);
        EXPECT_GE (img.getHeight(), origin.y + 460);
        // The meters' glass, the strip's windows and the cabinet around them.
        EXPECT_TRUE (isPanelGlass (at (img, 81, 150))) << at (img, 81, 150).toDisplayString (false);
        EXPECT_TRUE (isPanelGlass (at (img, 679, 150))) << at (img, 679, 150).toDisplayString (false);
        EXPECT_TRUE (isPanelGlass (at (img, 27, 337))) << at (img, 27, 337).toDisplayString (false);
        EXPECT_FALSE (isPanelGlass (at (img, 150, 290))) << "cabinet " << at (img, 150, 290).toDisplayString (false);

        // A click on the READY pill opens the panel with its six rows.
        runTool ({ "xdotool", "mousemove", "--sync", "--window", id, juce::String (origin.x + 503), juce::String (origin.y + 405), "click", "1" });
        runTool ({ "xdotool", "mousemove", "--sync", "1", "1" });
        const auto readyPng = screenshotDir().getChildFile ("standalone-ready.png");
        juce::Image ready;
        for (int i = 0; i < 20; ++i)
        {
            juce::Thread::sleep (250);
            ready = captureWindow (id, readyPng);
            if (ready.isValid() && isPanelGlass (at (ready, 568, 48)))
                break;
        }
        ASSERT_TRUE (ready.isValid());
        EXPECT_TRUE (isPanelGlass (at (ready, 568, 48))) << "the Ready panel opened";
        for (int row = 0; row < 6; ++row)
        {
            bool title = false;
            for (int y = 8; y < 22 && ! title; ++y)
                for (int x = 408; x < 470 && ! title; ++x)
                    title = at (ready, x, 94 + 54 * row + y).getBrightness() > 0.6f;
            EXPECT_TRUE (title) << "title of row " << row;
        }
    }
    ASSERT_TRUE (found) << "no knobs in " << png.getFullPathName();
}

namespace
{
/** The application's status file: "key value" lines, replaced whole each time. */
juce::StringPairArray readStatus (const juce::File& f)
{
    juce::StringPairArray values;
    for (const auto& line : juce::StringArray::fromLines (f.loadFileAsString()))
        if (line.containsChar (' '))
            values.set (line.upToFirstOccurrenceOf (" ", false, false), line.fromFirstOccurrenceOf (" ", false, false));
    return values;
}

/** Polls the status file (every 100 ms, at most `ms`) until `done` holds. */
juce::StringPairArray statusWhen (const juce::File& f, int ms, const std::function<bool (const juce::StringPairArray&)>& done)
{
    juce::StringPairArray s;
    for (const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (ms); juce::Time::getMillisecondCounter() < end;)
    {
        s = readStatus (f);
        if (done (s))
            break;
        juce::Thread::sleep (100);
    }
    return s;
}

/** A folder of its own in the temporary folder, removed with what it holds. */
struct TempFolder
{
    explicit TempFolder (const char* prefix)
        : dir (juce::File::createTempFile (prefix)) { dir.createDirectory(); }
    ~TempFolder() { dir.deleteRecursively(); }
    juce::File dir;
};

/** A JACK server on the dummy backend, private to this test. It is stopped
    with SIGTERM, never killed: a killed server leaves its entry in JACK's
    registry, which holds only a few, and later servers then refuse to start. */
struct DummyJack
{
    pid_t pid = -1;
    juce::String name = "kalvo-test-" + juce::String (juce::Time::currentTimeMillis());

    DummyJack()
    {
        // The application, started after this, inherits the server's name.
        setenv ("JACK_DEFAULT_SERVER", name.toRawUTF8(), 1);
        setenv ("JACK_NO_AUDIO_RESERVATION", "1", 1);
        const std::string n = name.toStdString();
        const char* args[] = { "jackd", "--no-realtime", "-n", n.c_str(), "-d", "dummy", "-r", "48000", "-p", "256", nullptr };
        if (posix_spawnp (&pid, "jackd", nullptr, nullptr, const_cast<char* const*> (args), environ) != 0)
            pid = -1;
        // Until the server takes clients (a busy machine may need seconds).
        for (int i = 0; i < 100 && pid > 0; ++i)
        {
            juce::ChildProcess list;
            if (list.start (juce::StringArray { "jack_lsp", "-s", name }, juce::ChildProcess::wantStdOut)
                && list.readAllProcessOutput().contains ("system:playback"))
                break;
            juce::Thread::sleep (200);
        }
    }
    void stop()
    {
        if (pid > 0)
        {
            ::kill (pid, SIGTERM);
            ::waitpid (pid, nullptr, 0);
            pid = -1;
        }
    }
    ~DummyJack()
    {
        stop();
        unsetenv ("JACK_DEFAULT_SERVER");
    }
};
} // namespace

// The built application as a producer uses it, on a real (dummy) JACK device:
// it opens a 44.1 kHz mix given on the command line (the device runs at 48 kHz),
// plays it with the space bar (the position advances, the OUT meter moves), seeks
// with a click on the position bar, finishes the mix to a file, and the panel then
// holds the bounce (LAST BOUNCE).
TEST (StandaloneApp, PlaysSeeksAndFinishesAMixThroughJack)
{
    if (! haveDisplay())
        GTEST_SKIP() << "no X display";
    ASSERT_TRUE (juce::File ("/usr/bin/jackd").existsAsFile()) << "JACK's server (package jackd2) is needed";

    const TempFolder scratch ("kalvo-app");
    const auto& dir = scratch.dir;
    ASSERT_TRUE (dir.isDirectory());

    constexpr double mixRate = 44100.0;
    constexpr int mixSeconds = 20;
    const auto mixFile = dir.getChildFile ("my mix.wav");
    {
        Mix mix;
        mix.rate = mixRate;
        juce::AudioBuffer<float> b (2, mixSeconds * static_cast<int> (mixRate));
        mix.fill (b);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> w (wav.createWriterFor (mixFile.createOutputStream().release(), mixRate, 2, 24, {}, 0));
        ASSERT_NE (w, nullptr);
        w->writeFromAudioSampleBuffer (b, 0, b.getNumSamples());
    }
    const auto status = dir.getChildFile ("status");
    const auto finished = dir.getChildFile ("out/finished.wav");
    finished.getParentDirectory().createDirectory();

    DummyJack jack;
    setenv ("KALVO_STANDALONE_STATUS", status.getFullPathName().toRawUTF8(), 1);
    setenv ("KALVO_TEST_FINISH_TO", finished.getFullPathName().toRawUTF8(), 1);
    juce::ChildProcess app;
    const bool started = app.start (juce::StringArray { juce::String (standaloneApp), mixFile.getFullPathName() }, 0);
    unsetenv ("KALVO_STANDALONE_STATUS");
    unsetenv ("KALVO_TEST_FINISH_TO");
    ASSERT_TRUE (started);
    struct EndApp
    {
        juce::ChildProcess& app;
        ~EndApp() { app.kill(); }
    } endApp { app };

    auto s = statusWhen (status, 20000, [] (const auto& v)
                         { return v["track"].isNotEmpty() && v["message"].isEmpty(); });
    ASSERT_TRUE (s["track"].isNotEmpty()) << "the window never reported its strip";
    ASSERT_EQ (s["message"], "") << "the mix opened and a device started";
    const auto track = juce::StringArray::fromTokens (s["track"], " ", "");
    const int x = track[0].getIntValue(), y = track[1].getIntValue(), w = track[2].getIntValue(), h = track[3].getIntValue();
    const auto id = runTool ({ "xdotool", "search", "--onlyvisible", "--name", "Kalvo" }).trim().upToFirstOccurrenceOf ("\n", false, false);
    EXPECT_TRUE (id.isNotEmpty()) << "no window to take the screenshots of";

    // The space bar plays (the pointer over the window gives it the keys).
    runTool ({ "xdotool", "mousemove", "--sync", juce::String (x + w / 2), juce::String (y - 3 * h) });
    runTool ({ "xdotool", "key", "space" });
    float firstPeak = -1.0f, lastPeak = -1.0f;
    bool peakMoved = false;
    s = statusWhen (status, 8000, [&] (const auto& v)
                    {
                        const float peak = v["outPeak"].getFloatValue();
                        if (v["playing"] == "1" && firstPeak < 0.0f)
                            firstPeak = peak;
                        peakMoved = peakMoved || (firstPeak >= 0.0f && std::abs (peak - firstPeak) > 1e-4f && peak > 0.0f);
                        lastPeak = peak;
                        return v["position"].getDoubleValue() >= 5.0; });
    EXPECT_EQ (s["playing"], "1");
    EXPECT_GE (s["position"].getDoubleValue(), 5.0) << "5 s played";
    EXPECT_LT (s["position"].getDoubleValue(), 8.0) << "no faster than real time";
    EXPECT_TRUE (peakMoved) << "the OUT meter's peak moved: " << firstPeak << " to " << lastPeak;
    if (id.isNotEmpty())
        captureWindow (id, screenshotDir().getChildFile ("standalone-playing.png"));

    // A click at three quarters of the bar seeks there.
    runTool ({ "xdotool", "mousemove", "--sync", juce::String (x + (3 * w) / 4), juce::String (y + h / 2), "click", "1" });
    s = statusWhen (status, 3000, [] (const auto& v)
                    { return v["position"].getDoubleValue() >= 14.5; });
    EXPECT_GE (s["position"].getDoubleValue(), 14.5);
    EXPECT_LT (s["position"].getDoubleValue(), 17.0);

    // Finish… (Ctrl+E) renders the mix; the panel then holds the bounce.
    runTool ({ "xdotool", "mousemove", "--sync", juce::String (x + w / 2), juce::String (y - 3 * h) });
    runTool ({ "xdotool", "key", "ctrl+e" });
    s = statusWhen (status, 60000, [] (const auto& v)
                    { return v["finished"].isNotEmpty() || v["message"].isNotEmpty(); });
    EXPECT_EQ (s["finished"], finished.getFullPathName()) << s["message"];
    EXPECT_EQ (s["reportHeld"], "1");
    EXPECT_GT (s["reportTime"].getLargeIntValue(), 0);
    std::unique_ptr<juce::AudioFormatReader> reader (juce::WavAudioFormat().createReaderFor (finished.createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthInSamples, mixSeconds * static_cast<int> (mixRate));
    EXPECT_EQ (reader->sampleRate, mixRate);
    EXPECT_EQ (finished.getParentDirectory().getNumberOfChildFiles (juce::File::findFiles, "*"), 1) << "no partial file left";
    // The audio device goes away while the mix plays: playback pauses with a
    // line in the strip, and the application stays up.
    runTool ({ "xdotool", "mousemove", "--sync", juce::String (x + w / 2), juce::String (y - 3 * h) });
    runTool ({ "xdotool", "key", "space" });
    statusWhen (status, 3000, [] (const auto& v)
                { return v["playing"] == "1"; });
    jack.stop();
    const auto gone = statusWhen (status, 10000, [] (const auto& v)
                                  { return v["message"].startsWith ("Audio device stopped"); });
    EXPECT_TRUE (gone["message"].startsWith ("Audio device stopped")) << gone["message"];
    EXPECT_EQ (gone["playing"], "0");
    EXPECT_TRUE (app.isRunning());

    // The READY pill opens the Ready panel, which now reads LAST BOUNCE.
    const auto panel = juce::StringArray::fromTokens (s["editor"], " ", "");
    const double scale = panel[2].getDoubleValue() / designWidth;
    runTool ({ "xdotool", "mousemove", "--sync", juce::String (panel[0].getIntValue() + juce::roundToInt (503 * scale)), juce::String (panel[1].getIntValue() + juce::roundToInt (405 * scale)), "click", "1" });
    runTool ({ "xdotool", "mousemove", "--sync", "1", "1" });
    if (id.isNotEmpty())
    {
        juce::Thread::sleep (800); // the panel's next refresh
        const auto png = screenshotDir().getChildFile ("standalone-finished.png");
        EXPECT_TRUE (captureWindow (id, png).isValid());
    }
}

// A session's logout (SIGTERM), a closed terminal (SIGHUP, which comes twice:
// from the shell and from the kernel) or Ctrl-C while a Finish is under way
// quits the application as its Quit item does: the render stops, its
// unfinished file is removed, the settings are saved, and the exit code names
// the first signal.
TEST (StandaloneApp, ASignalDuringAFinishQuitsCleanly)
{
    if (! haveDisplay())
        GTEST_SKIP() << "no X display";

    const TempFolder scratch ("kalvo-app-signal");
    const auto& dir = scratch.dir;
    ASSERT_TRUE (dir.isDirectory());

    // Four minutes, so that the render is still going when the signal comes.
    constexpr double mixRate = 44100.0;
    const auto mixFile = dir.getChildFile ("long mix.wav");
    {
        Mix mix;
        mix.rate = mixRate;
        juce::AudioBuffer<float> b (2, 10 * static_cast<int> (mixRate));
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> w (wav.createWriterFor (mixFile.createOutputStream().release(), mixRate, 2, 16, {}, 0));
        ASSERT_NE (w, nullptr);
        for (int i = 0; i < 24; ++i)
        {
            mix.fill (b);
            w->writeFromAudioSampleBuffer (b, 0, b.getNumSamples());
        }
    }

    struct Case
    {
        int signal;
        int copies;
    };
    for (const auto [signal, copies] : { Case { SIGTERM, 1 }, Case { SIGHUP, 2 }, Case { SIGINT, 1 } })
    {
        SCOPED_TRACE (signal == SIGTERM ? "SIGTERM" : signal == SIGHUP ? "SIGHUP twice"
                                                                       : "SIGINT");
        const auto home = dir.getChildFile ("home-" + juce::String (signal));
        const auto status = dir.getChildFile ("status-" + juce::String (signal));
        const auto out = dir.getChildFile ("out-" + juce::String (signal));
        ASSERT_TRUE (home.createDirectory() && out.createDirectory());

        std::vector<std::string> env { "HOME=" + home.getFullPathName().toStdString(),
                                       "KALVO_STANDALONE_STATUS=" + status.getFullPathName().toStdString(),
                                       "KALVO_TEST_FINISH_TO=" + out.getChildFile ("finished.wav").getFullPathName().toStdString() };
        for (char** e = environ; *e != nullptr; ++e)
            if (std::strncmp (*e, "HOME=", 5) != 0)
                env.emplace_back (*e);
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back (e.data());
        envp.push_back (nullptr);
        const std::string mixPath = mixFile.getFullPathName().toStdString();
        const char* args[] = { standaloneApp.c_str(), mixPath.c_str(), nullptr };
        // The signals as a desktop starts it, whatever this test inherited.
        posix_spawnattr_t attributes;
        posix_spawnattr_init (&attributes);
        sigset_t none, quitting;
        sigemptyset (&none);
        sigemptyset (&quitting);
        for (const int s : { SIGTERM, SIGHUP, SIGINT })
            sigaddset (&quitting, s);
        posix_spawnattr_setsigmask (&attributes, &none);
        posix_spawnattr_setsigdefault (&attributes, &quitting);
        posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        pid_t pid = -1;
        const int spawned = posix_spawn (&pid, standaloneApp.c_str(), nullptr, &attributes, const_cast<char* const*> (args), envp.data());
        posix_spawnattr_destroy (&attributes);
        ASSERT_EQ (spawned, 0);
        int exitStatus = 0;
        const auto reap = [&] (int ms)
        {
            for (int i = 0; i < ms / 50; ++i)
            {
                if (::waitpid (pid, &exitStatus, WNOHANG) == pid)
                    return true;
                juce::Thread::sleep (50);
            }
            return false;
        };
        struct EndApp
        {
            pid_t& pid;
            ~EndApp()
            {
                if (pid > 0 && ::waitpid (pid, nullptr, WNOHANG) == 0)
                {
                    ::kill (pid, SIGKILL);
                    ::waitpid (pid, nullptr, 0);
                }
            }
        } endApp { pid };

        auto s = statusWhen (status, 20000, [] (const auto& v)
                             { return v["track"].isNotEmpty(); });
        ASSERT_TRUE (s["track"].isNotEmpty()) << "the window never reported its strip";
        const auto track = juce::StringArray::fromTokens (s["track"], " ", "");
        const int x = track[0].getIntValue(), y = track[1].getIntValue(), w = track[2].getIntValue(), h = track[3].getIntValue();
        runTool ({ "xdotool", "mousemove", "--sync", juce::String (x + w / 2), juce::String (y - 3 * h) });
        runTool ({ "xdotool", "key", "ctrl+e" });
        s = statusWhen (status, 10000, [] (const auto& v)
                        { return v["finishing"] == "1"; });
        ASSERT_EQ (s["finishing"], "1") << s["message"];
        juce::Thread::sleep (500);
        ASSERT_EQ (out.getNumberOfChildFiles (juce::File::findFiles, "*.kalvo-partial"), 1) << "the unfinished file is there while it renders";

        for (int i = 0; i < copies; ++i)
        {
            ::kill (pid, signal);
            juce::Thread::sleep (20);
        }
        ASSERT_TRUE (reap (20000)) << "the application did not quit";
        pid = -1;
        EXPECT_TRUE (WIFEXITED (exitStatus)) << "it quit, rather than being killed by the signal";
        EXPECT_EQ (WEXITSTATUS (exitStatus), 128 + signal);
        EXPECT_EQ (out.getNumberOfChildFiles (juce::File::findFiles, "*"), 0) << "the unfinished file was removed";
        const auto settings = home.getChildFile (".config/Z5MW Kalvo.settings");
        EXPECT_TRUE (settings.loadFileAsString().contains ("processorState")) << "the settings were saved";
    }
}

namespace
{
using XErrorHandler = int (*) (void*, void*);

int ignoreXError (void*, void*)
{
    return 0;
}

/** Installs, through the Xlib the framework has loaded, a handler that lets X errors pass. */
void ignoreXErrors()
{
    if (auto* xlib = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD))
    {
        using SetHandler = XErrorHandler (*) (XErrorHandler);
        if (auto set = reinterpret_cast<SetHandler> (dlsym (xlib, "XSetErrorHandler")))
            set (ignoreXError);
        dlclose (xlib);
    }
}
} // namespace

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
        // Connect to the display before any plug-in does, as a host opens its own
        // window first, and keep going on X protocol errors as a host does: the
        // framework only installs its forgiving handler in applications of its
        // own, and without a window manager some of the atoms it asks for do not
        // exist, which Xlib's default handler would end the process for.
        if (haveDisplay())
        {
            juce::Desktop::getInstance().getDisplays();
            ignoreXErrors();
        }
        result = RUN_ALL_TESTS();
    }
    std::error_code ec;
    std::filesystem::remove_all (home, ec);
    return result;
}

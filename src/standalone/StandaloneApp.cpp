// The stand-alone application: the plug-in's panel with a transport strip
// under it, a File menu, the audio settings, and the settings kept between runs.

#include "Interrupt.h"
#include "MainContent.h"

#include "processor/PluginProcessor.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace kalvo::standalone
{
namespace
{
    juce::PropertiesFile::Options settingsOptions()
    {
        juce::PropertiesFile::Options o;
        o.applicationName = JucePlugin_Name;
        o.filenameSuffix = ".settings";
        o.osxLibrarySubFolder = "Application Support";
        o.folderName = ".config"; // ~/.config/Z5MW Kalvo.settings
        return o;
    }

    enum MenuItem
    {
        openItem = 1,
        finishItem,
        formatWav24,
        formatWavFloat,
        formatFlac,
        settingsItem,
        quitItem
    };
} // namespace

/** The audio settings: the framework's device chooser and the live input's mute. */
class AudioSettings : public juce::Component
{
public:
    explicit AudioSettings (AudioHost& h)
        : host (h), chooser (h.getDeviceManager(), 0, 2, 0, 2, false, false, true, false)
    {
        addAndMakeVisible (chooser);
        mute.setButtonText ("Mute the live input (against a feedback loop)");
        mute.setToggleState (host.isLiveMuted(), juce::dontSendNotification);
        mute.onClick = [this]
        { host.setLiveMuted (mute.getToggleState()); };
        addAndMakeVisible (mute);
        setSize (520, 420);
    }

    void resized() override
    {
        auto r = getLocalBounds().reduced (8);
        mute.setBounds (r.removeFromBottom (28));
        chooser.setBounds (r);
    }

private:
    AudioHost& host;
    juce::AudioDeviceSelectorComponent chooser;
    juce::ToggleButton mute;
};

class MainWindow : public juce::DocumentWindow, public juce::MenuBarModel, private juce::Timer
{
public:
    MainWindow (juce::PropertiesFile& s, const juce::String& mixArgument)
        : juce::DocumentWindow (JucePlugin_Name, juce::Colours::black, juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton), settings (s)
    {
        // The session as it was left: the panel's settings (with the last
        // bounce's report), then the device.
        juce::MemoryBlock state;
        if (state.fromBase64Encoding (settings.getValue ("processorState")) && state.getSize() > 0)
            processor.setStateInformation (state.getData(), static_cast<int> (state.getSize()));

        content = std::make_unique<MainContent> (processor);
        content->getHost().setLiveMuted (settings.getBoolValue ("liveInputMuted", true));
        content->setFinishFormat (static_cast<FinishFormat> (juce::jlimit (0, 2, settings.getIntValue ("finishFormat", 0))));
        content->onMixChanged = [this]
        { setName (content->getMix().getFileName() + " - " + JucePlugin_Name); };

        const auto devices = settings.getXmlValue ("audioSetup");
        if (auto e = content->getHost().start (devices.get()); ! e.empty())
            content->say (e);

        setUsingNativeTitleBar (true);
        setMenuBar (this);
        setContentNonOwned (content.get(), true);
        setResizable (false, false);
        centreWithSize (getWidth(), getHeight());
        setVisible (true);
        content->grabKeyboardFocus();

        if (mixArgument.isNotEmpty())
            content->openMix (juce::File::getCurrentWorkingDirectory().getChildFile (mixArgument.unquoted()));

        if (const auto* path = std::getenv ("KALVO_STANDALONE_STATUS"))
        {
            statusFile = juce::File (juce::String::fromUTF8 (path));
            startTimer (100);
        }
    }

    ~MainWindow() override
    {
        stopTimer();
        // An Audio settings dialog still open (a signal quits past it) watches
        // the device manager that goes with the content.
        delete settingsDialog.getComponent();
        save();
        setMenuBar (nullptr);
        clearContentComponent();
        content.reset();
    }

    void save()
    {
        juce::MemoryBlock state;
        processor.getStateInformation (state);
        settings.setValue ("processorState", state.toBase64Encoding());
        settings.setValue ("liveInputMuted", content->getHost().isLiveMuted());
        settings.setValue ("finishFormat", static_cast<int> (content->getFinishFormat()));
        if (auto xml = content->getHost().getDeviceManager().createStateXml())
            settings.setValue ("audioSetup", xml.get());
        settings.saveIfNeeded();
    }

    void closeButtonPressed() override { juce::JUCEApplication::getInstance()->systemRequestedQuit(); }

    juce::StringArray getMenuBarNames() override { return { "File" }; }

    juce::PopupMenu getMenuForIndex (int, const juce::String&) override
    {
        juce::PopupMenu m;
        const auto item = [] (int id, const juce::String& text, const juce::String& keys, bool enabled = true, bool ticked = false)
        {
            juce::PopupMenu::Item i (text);
            i.itemID = id;
            i.shortcutKeyDescription = keys;
            i.isEnabled = enabled;
            i.isTicked = ticked;
            return i;
        };
        const bool hasMix = content->getMix() != juce::File();
        m.addItem (item (openItem, juce::CharPointer_UTF8 ("Open\xe2\x80\xa6"), "Ctrl+O", ! content->isFinishing()));
        m.addItem (item (finishItem, juce::CharPointer_UTF8 ("Finish\xe2\x80\xa6"), "Ctrl+E", hasMix && ! content->isFinishing()));
        juce::PopupMenu formats;
        const auto f = content->getFinishFormat();
        formats.addItem (item (formatWav24, formatLabel (FinishFormat::wav24), {}, true, f == FinishFormat::wav24));
        formats.addItem (item (formatWavFloat, formatLabel (FinishFormat::wavFloat), {}, true, f == FinishFormat::wavFloat));
        formats.addItem (item (formatFlac, formatLabel (FinishFormat::flac), {}, true, f == FinishFormat::flac));
        m.addSubMenu ("Finish as", formats);
        m.addSeparator();
        m.addItem (item (settingsItem, juce::CharPointer_UTF8 ("Audio settings\xe2\x80\xa6"), {}));
        m.addSeparator();
        m.addItem (item (quitItem, "Quit", "Ctrl+Q"));
        return m;
    }

    void menuItemSelected (int id, int) override { perform (id); }

    void perform (int id)
    {
        switch (id)
        {
            case openItem:
                content->chooseMix();
                break;
            case finishItem:
                content->chooseFinish();
                break;
            case formatWav24:
                content->setFinishFormat (FinishFormat::wav24);
                break;
            case formatWavFloat:
                content->setFinishFormat (FinishFormat::wavFloat);
                break;
            case formatFlac:
                content->setFinishFormat (FinishFormat::flac);
                break;
            case settingsItem:
                showSettings();
                break;
            case quitItem:
                juce::JUCEApplication::getInstance()->systemRequestedQuit();
                break;
            default:
                break;
        }
    }

    bool keyPressed (const juce::KeyPress& key) override
    {
        const auto mods = juce::ModifierKeys::commandModifier;
        if (content->keyPressed (key)) // the space bar, wherever the focus is
            return true;
        if (key == juce::KeyPress ('o', mods, 0))
            perform (openItem);
        else if (key == juce::KeyPress ('e', mods, 0))
            perform (finishItem);
        else if (key == juce::KeyPress ('q', mods, 0))
            perform (quitItem);
        else
            return juce::DocumentWindow::keyPressed (key);
        return true;
    }

    void openMix (const juce::String& path) { content->openMix (juce::File (path)); }

private:
    void showSettings()
    {
        juce::DialogWindow::LaunchOptions o;
        o.content.setOwned (new AudioSettings (content->getHost()));
        o.dialogTitle = "Audio settings";
        o.dialogBackgroundColour = juce::Colours::black;
        o.useNativeTitleBar = true;
        o.resizable = false;
        settingsDialog = o.launchAsync();
    }

    void timerCallback() override
    {
        // The application's status for its tests, replaced whole each time.
        statusFile.getSiblingFile (statusFile.getFileName() + ".new").replaceWithText (content->statusText());
        statusFile.getSiblingFile (statusFile.getFileName() + ".new").moveFileTo (statusFile);
    }

    juce::PropertiesFile& settings;
    juce::Component::SafePointer<juce::DialogWindow> settingsDialog;
    KT07AudioProcessor processor;
    std::unique_ptr<MainContent> content;
    juce::File statusFile;
};

class StandaloneApp : public juce::JUCEApplication, private juce::Timer
{
public:
    const juce::String getApplicationName() override { return JucePlugin_Name; }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String& commandLine) override
    {
        // A session's logout (SIGTERM), a closed terminal (SIGHUP) or Ctrl-C
        // quits as the Quit item does: a Finish under way stops (its renderer
        // sees the signal, and its unfinished file goes), and the settings are
        // saved. Taken first, before the devices' and the reader's threads
        // exist, so that every thread leaves the signals to one of its own; a
        // later signal ends the application at once, after removing the
        // unfinished file, unless it is the copy of the first that a closing
        // terminal sends.
        tool::installInterruptHandlers ("kalvo-standalone", 2.0);
        // Losing the display ends the program from inside the X library, past
        // shutdown(): the unfinished file still goes.
        std::atexit ([]
                     { tool::removeUnfinishedFile(); });

        // Looking for JACK must not start a server of its own behind the user's
        // back (it can hold the sound card and the window for seconds).
        setenv ("JACK_NO_START_SERVER", "1", 0);

        const auto args = juce::StringArray::fromTokens (commandLine, true);
        if (args.contains ("--version"))
        {
            std::printf ("kalvo-standalone %s\n", JucePlugin_VersionString);
            quit();
            return;
        }
        const bool unknownOption = args.size() == 1 && args[0].startsWith ("-");
        if (args.contains ("--help") || args.size() > 1 || unknownOption)
        {
            std::fprintf (args.contains ("--help") ? stdout : stderr, "usage: kalvo-standalone [MIX]\n");
            setApplicationReturnValue (args.contains ("--help") ? 0 : 2);
            quit();
            return;
        }
        // Without a display there is no window to open: say so instead of
        // failing inside the windowing code.
        if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        {
            std::fprintf (stderr, "kalvo-standalone: no display to open a window on (is DISPLAY set?); the kalvo tool works without one\n");
            setApplicationReturnValue (1);
            quit();
            return;
        }

        settings = std::make_unique<juce::PropertiesFile> (settingsOptions());
        window = std::make_unique<MainWindow> (*settings, args.isEmpty() ? juce::String() : args[0]);

        startTimer (100);
    }

    void shutdown() override
    {
        stopTimer();
        window.reset();
        settings.reset();
        if (tool::interruptSignal() != 0)
            tool::sayInterrupted (std::cerr);
    }

    void systemRequestedQuit() override { quit(); }

    void anotherInstanceStarted (const juce::String& commandLine) override
    {
        const auto args = juce::StringArray::fromTokens (commandLine, true);
        if (window != nullptr && ! args.isEmpty())
            window->openMix (args[0].unquoted());
    }

private:
    void timerCallback() override
    {
        if (tool::interruptSignal() == 0)
            return;
        stopTimer();
        setApplicationReturnValue (128 + tool::interruptSignal());
        quit();
    }

    std::unique_ptr<juce::PropertiesFile> settings;
    std::unique_ptr<MainWindow> window;
};

} // namespace kalvo::standalone

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication() { return new kalvo::standalone::StandaloneApp(); }

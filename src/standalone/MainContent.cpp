#include "MainContent.h"

#include "AudioFiles.h"

#include "processor/Parameters.h"

namespace kalvo::standalone
{

MainContent::MainContent (KT07AudioProcessor& p)
    : processor (p)
{
    host = std::make_unique<AudioHost> (processor, player);
    editor.reset (processor.createEditorIfNeeded());
    addAndMakeVisible (*editor);
    addAndMakeVisible (strip);

    strip.onPlayPause = [this]
    {
        if (player.hasFile())
            player.setPlaying (! player.isPlaying());
    };
    strip.onLoopToggle = [this]
    { player.setLooping (! player.isLooping()); };
    strip.onSeek = [this] (double fraction)
    { player.seek (fraction * player.getLengthSeconds()); };
    strip.onSourceChange = [this] (bool live)
    {
        host->setLiveInput (live);
        if (live)
            player.setPlaying (false);
    };
    strip.onCancelFinish = [this]
    { job.cancel(); };

    job.onFinished = [this] (FinishJob::Result& r)
    {
        if (r.cancelled)
            message = "Finish cancelled: no file was written.";
        else if (! r.error.empty())
            message = r.error;
        else
        {
            // The panel shows this bounce as LAST BOUNCE, as after a host's bounce.
            if (! trimTakenOver)
                trimBefore = processor.getState().getParameter (kt07::ids::inTrim)->convertFrom0to1 (processor.getState().getParameter (kt07::ids::inTrim)->getValue());
            processor.takeBounceFrom (*r.processor);
            trimTakenOver = true;
            staleLevel = false;
            lastFinished = r.written;
            message = "Finished: " + r.written.getFullPathName().toStdString();
        }
    };

    setWantsKeyboardFocus (true);
    fitToEditor();
    startTimerHz (30);
}

MainContent::~MainContent()
{
    stopTimer();
    job.onFinished = nullptr; // a render still running is cancelled and removed
    host.reset();
    editor.reset(); // tells the processor itself
}

void MainContent::fitToEditor()
{
    const int w = editor->getWidth();
    setSize (w, editor->getHeight() + TransportStrip::heightFor (w));
}

void MainContent::resized()
{
    const int w = getWidth();
    editor->setTopLeftPosition (0, 0);
    strip.setBounds (0, editor->getBottom(), w, TransportStrip::heightFor (w));
}

void MainContent::childBoundsChanged (juce::Component* child)
{
    // The panel resizes itself (its corner and its size keys): the strip and the
    // window follow.
    if (child == editor.get())
        fitToEditor();
}

std::string MainContent::openMix (const juce::File& file)
{
    if (job.isRunning())
    {
        message = "A finish is under way: open another mix when it is done (or cancel it).";
        return message;
    }
    if (auto e = player.open (file); ! e.empty())
    {
        message = e;
        return e;
    }
    if (! tool::sameFile (file, mix))
    {
        // Another mix: what was learned (and the trim a Finish set) belonged to
        // the last one. The panel learns again as this one plays.
        processor.resetLearningRequest.store (true);
        staleLevel = processor.learnState.load() == 2;
        if (trimTakenOver)
            if (auto* trim = processor.getState().getParameter (kt07::ids::inTrim))
            {
                trim->beginChangeGesture();
                trim->setValueNotifyingHost (trim->convertTo0to1 (trimBefore));
                trim->endChangeGesture();
            }
        trimTakenOver = false;
    }
    mix = file;
    lastFolder = file.getParentDirectory();
    host->setLiveInput (false);
    message.clear();
    if (onMixChanged)
        onMixChanged();
    return {};
}

void MainContent::chooseMix()
{
    chooser = std::make_unique<juce::FileChooser> ("Open a mix", lastFolder, tool::audioFileWildcard());
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                          [this] (const juce::FileChooser& c)
                          {
                              if (c.getResult() != juce::File())
                                  openMix (c.getResult());
                          });
}

void MainContent::chooseFinish()
{
    if (mix == juce::File())
    {
        message = "Open a mix first: File > Open…, or drop a file here.";
        return;
    }
    if (job.isRunning())
        return;

    // Tests name the file instead of answering the dialog.
    if (const auto* target = std::getenv ("KALVO_TEST_FINISH_TO"))
    {
        finishTo (juce::File (juce::String::fromUTF8 (target)));
        return;
    }
    const auto suggested = defaultFinishedFile (mix, finishFormat);
    chooser = std::make_unique<juce::FileChooser> ("Finish the mix to", suggested, finishFormat == FinishFormat::flac ? "*.flac" : "*.wav");
    chooser->launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles | juce::FileBrowserComponent::warnAboutOverwriting,
                          [this] (const juce::FileChooser& c)
                          {
                              if (c.getResult() != juce::File())
                                  finishTo (c.getResult());
                          });
}

void MainContent::finishTo (const juce::File& chosen)
{
    auto target = chosen;
    auto format = finishFormat;
    if (target.hasFileExtension ("flac"))
        format = FinishFormat::flac;
    else if (! target.hasFileExtension ("wav"))
        target = target.withFileExtension (formatExtension (format));
    else if (format == FinishFormat::flac)
        format = FinishFormat::wav24;

    if (tool::sameFile (target, mix))
    {
        message = target.getFullPathName().toStdString() + ": is the mix itself; choose another name";
        return;
    }
    // The dialog asked about the name as typed; a name the format completed
    // may still be taken.
    if (target != chosen && target.existsAsFile() && std::getenv ("KALVO_TEST_FINISH_TO") == nullptr)
    {
        const auto options = juce::MessageBoxOptions()
                                 .withIconType (juce::MessageBoxIconType::QuestionIcon)
                                 .withTitle ("Replace the file?")
                                 .withMessage (target.getFileName() + " already exists. Replace it with the finished mix?")
                                 .withButton ("Replace")
                                 .withButton ("Cancel")
                                 .withAssociatedComponent (this);
        juce::AlertWindow::showAsync (options, [safe = juce::Component::SafePointer<MainContent> (this), target, format] (int button)
                                      {
                                          if (safe != nullptr && button == 1)
                                              safe->finishConfirmed (target, format); });
        return;
    }
    finishConfirmed (target, format);
}

void MainContent::finishConfirmed (const juce::File& target, FinishFormat format)
{
    if (auto e = job.start (mix, target, format, settingsForFinish()); ! e.empty())
        message = e;
    else
        message.clear();
}

juce::MemoryBlock MainContent::settingsForFinish()
{
    juce::MemoryBlock settings;
    processor.getStateInformation (settings);
    if (! staleLevel)
        return settings;

    // Our own saved state: the level and its flag are attributes of the root.
    auto xml = juce::AudioProcessor::getXmlFromBinary (settings.getData(), static_cast<int> (settings.getSize()));
    if (xml == nullptr)
        return settings;
    for (const auto* id : { "calTrimDb", "calSongLufs", "learnedInBounce" })
        xml->removeAttribute (id);
    juce::MemoryBlock fresh;
    juce::AudioProcessor::copyXmlToBinary (*xml, fresh);
    return fresh;
}

bool MainContent::keyPressed (const juce::KeyPress& key)
{
    if (key == juce::KeyPress::spaceKey)
    {
        if (player.hasFile() && ! host->isLiveInput())
            player.setPlaying (! player.isPlaying());
        return true;
    }
    return false;
}

bool MainContent::isInterestedInFileDrag (const juce::StringArray& files) { return files.size() > 0; }

void MainContent::filesDropped (const juce::StringArray& files, int, int)
{
    openMix (juce::File (files[0]));
}

void MainContent::timerCallback()
{
    if (auto e = player.takeError(); ! e.empty())
        message = e;
    if (auto e = host->takeDeviceMessage(); ! e.empty())
    {
        message = e;
        deviceLineShown = true;
    }
    // A level learned from this mix while it plays is its own.
    if (staleLevel && processor.learnState.load() != 2)
        staleLevel = false;

    // Without a running device nothing plays: the strip says so instead of
    // pretending, and the line goes once a device runs again.
    auto* device = host->getDeviceManager().getCurrentAudioDevice();
    const bool running = device != nullptr && device->isPlaying();
    if (! running)
    {
        if (player.isPlaying())
            player.setPlaying (false);
        if (message.empty())
        {
            message = "No audio device is running: choose one in File > Audio settings.";
            deviceLineShown = true;
        }
    }
    else if (deviceLineShown)
    {
        message.clear();
        deviceLineShown = false;
    }

    TransportView v;
    v.hasFile = player.hasFile();
    v.playing = player.isPlaying();
    v.looping = player.isLooping();
    v.liveInput = host->isLiveInput();
    v.liveMuted = host->isLiveMuted();
    v.positionSeconds = player.getPositionSeconds();
    v.lengthSeconds = player.getLengthSeconds();
    v.fileName = player.getFile().getFileName();
    v.sampleRate = player.getFileSampleRate();
    v.message = juce::String::fromUTF8 (message.c_str());
    v.finishing = job.isRunning();
    v.finishProgress = job.getProgress();
    strip.setView (v);
}

juce::String MainContent::statusText() const
{
    juce::String s;
    s << "position " << juce::String (player.getPositionSeconds(), 3) << "\n"
      << "playing " << (player.isPlaying() ? 1 : 0) << "\n"
      << "outPeak " << juce::String (processor.outPeak.load(), 6) << "\n"
      << "finishing " << (job.isRunning() ? 1 : 0) << "\n"
      << "reportHeld " << (processor.reportHeld.load() ? 1 : 0) << "\n"
      << "reportTime " << juce::String (processor.report.time.load()) << "\n"
      << "finished " << lastFinished.getFullPathName() << "\n"
      << "message " << juce::String::fromUTF8 (message.c_str()) << "\n";
    // Where the panel and the position bar's track are on the screen, for a test's clicks.
    if (strip.isShowing())
    {
        const auto panel = editor->getScreenBounds();
        s << "editor " << panel.getX() << " " << panel.getY() << " " << panel.getWidth() << " " << panel.getHeight() << "\n";
        const auto track = TransportStrip::layoutFor (strip.getWidth()).track + strip.getScreenPosition().toFloat();
        s << "track " << juce::roundToInt (track.getX()) << " " << juce::roundToInt (track.getY()) << " "
          << juce::roundToInt (track.getWidth()) << " " << juce::roundToInt (track.getHeight()) << "\n";
    }
    return s;
}

} // namespace kalvo::standalone

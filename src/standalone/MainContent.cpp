#include "MainContent.h"

#include "AudioFiles.h"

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
            processor.takeBounceFrom (*r.processor);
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
    juce::MemoryBlock settings;
    processor.getStateInformation (settings);
    if (auto e = job.start (mix, target, format, settings); ! e.empty())
        message = e;
    else
        message.clear();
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
        message = e;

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

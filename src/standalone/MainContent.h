#pragma once

#include "AudioHost.h"
#include "FilePlayer.h"
#include "FinishJob.h"
#include "TransportStrip.h"

#include "processor/PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>

namespace kalvo::standalone
{

/** The application's window content: the plug-in's own panel, unchanged, with
    the transport strip under it. It opens mixes (File ▸ Open…, a drop, the
    command line), plays them through the processor, finishes them, and says
    what went wrong in one line in the strip. */
class MainContent : public juce::Component,
                    public juce::FileDragAndDropTarget,
                    private juce::Timer
{
public:
    explicit MainContent (KT07AudioProcessor& processor);
    ~MainContent() override;

    AudioHost& getHost() noexcept { return *host; }
    FilePlayer& getPlayer() noexcept { return player; }

    /** Opens a mix to play; a file that cannot be read leaves everything as it
        was and says why in the strip. Returns the one-line error, or "". */
    std::string openMix (const juce::File& file);

    /** File ▸ Open… */
    void chooseMix();

    /** Finish… (asks where, and before replacing a file). */
    void chooseFinish();

    /** Starts finishing the open mix to `target` (the file chosen). */
    void finishTo (const juce::File& target);

    void setFinishFormat (FinishFormat f) noexcept { finishFormat = f; }
    FinishFormat getFinishFormat() const noexcept { return finishFormat; }
    bool isFinishing() const noexcept { return job.isRunning(); }

    /** Shows a line in the strip until the next action. */
    void say (const std::string& text) { message = text; }

    /** Starts finishing the open mix to `target` once the user agreed to
        replace an existing file the dialog did not ask about. */
    void finishConfirmed (const juce::File& target, FinishFormat format);

    /** The status the application reports for its tests: position, playing, the
        OUT meter's peak, the last bounce's time, the message. */
    juce::String statusText() const;

    const juce::File& getMix() const noexcept { return mix; }
    const juce::File& getLastFinished() const noexcept { return lastFinished; }

    void resized() override;
    void childBoundsChanged (juce::Component* child) override;
    bool keyPressed (const juce::KeyPress& key) override;
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    std::function<void()> onMixChanged; // the window's title follows the mix

private:
    void timerCallback() override;
    void fitToEditor();

    KT07AudioProcessor& processor;
    FilePlayer player;
    std::unique_ptr<AudioHost> host;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    TransportStrip strip;
    FinishJob job;
    std::unique_ptr<juce::FileChooser> chooser;
    FinishFormat finishFormat = FinishFormat::wav24;
    /** The window's settings for a Finish of the open mix: a learned level (and
        the trim a Finish took over with it) that belongs to another mix is left
        out, so each mix is learned afresh, as `kalvo render` would. */
    juce::MemoryBlock settingsForFinish();

    juce::File mix, lastFinished, lastFolder;
    std::string message;
    bool staleLevel = false; // the processor's learned level came from another mix
    bool trimTakenOver = false; // a Finish moved the input trim, from trimBefore
    float trimBefore = 0.0f;
    bool deviceLineShown = false;
};

} // namespace kalvo::standalone

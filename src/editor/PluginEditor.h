#pragma once

#include "ReadyPanel.h"
#include "ReadyVerdicts.h"
#include "StatusRules.h"
#include "ui/ActivityStrip.h"
#include "ui/Fonts.h"
#include "ui/Knob.h"
#include "ui/Look.h"
#include "ui/Meter.h"
#include "ui/StatusPill.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class KT07AudioProcessor;

/** The plug-in's window: a fixed 760 x 460 design scaled to the chosen width,
    the two knobs, the IN and OUT meters, the activity strip, three status
    pills and the Ready panel, refreshed 30 times a second. It borrows the
    processor and talks to the audio thread only through its atomics and
    parameters. */
class KT07AudioProcessorEditor : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    explicit KT07AudioProcessorEditor (KT07AudioProcessor&);
    ~KT07AudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;

    /** The learning and READY pills (which also rebuilds the Ready rows). */
    void updateStatus();

    /** The Ready panel's rows and status line from the processor's report. */
    void updateReady();

    /** The "READY TO SEND?" panel (its own component, ReadyPanel.h). */
    using ReadyPanel = kt07ui::ReadyPanel;

private:
    friend struct EditorProbe;
    friend class kt07ui::ReadyPanel; // reads the processor, closes itself through readyOpen

    /** Records "editor: fully destroyed" once everything else has gone. */
    struct GoneMark
    {
        explicit GoneMark (KT07AudioProcessor& p)
            : processor (p) {}
        ~GoneMark();
        KT07AudioProcessor& processor;
    };

    /** Gives the editor the keyboard focus on any click, so that the undo keys
        keep working after a click on a control. */
    struct ClickFocus : public juce::MouseListener
    {
        explicit ClickFocus (KT07AudioProcessorEditor& e)
            : editor (e) {}
        void mouseDown (const juce::MouseEvent&) override;
        KT07AudioProcessorEditor& editor;
    };

    /** The 760 x 460 design surface that holds every control, scaled to the window. */
    class Content : public juce::Component
    {
    public:
        explicit Content (KT07AudioProcessorEditor& e)
            : editor (e) {}
        void paint (juce::Graphics&) override;

    private:
        KT07AudioProcessorEditor& editor;
    };

    void timerCallback() override;
    void layout();
    void refresh();
    void setPill (kt07ui::StatusPill&, const kt07ui::PillLook&);
    void mark (const juce::String& text);
    bool isOn (const char* parameterId) const;

    GoneMark gone;
    bool windowShown = false;
    bool inputContextDone = false;
    double waitStartMs = 0.0;
    ClickFocus clickFocus;
    KT07AudioProcessor& processor;
    kt07ui::Look look;
    juce::SharedResourcePointer<kt07ui::Fonts> fonts;
    Content content;
    juce::TooltipWindow tooltipWindow;
    kt07ui::Knob finishKnob;
    kt07ui::Knob balanceKnob;
    kt07ui::Meter inMeter;
    kt07ui::Meter outMeter;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> finishAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> balanceAttachment;
    kt07ui::ActivityStrip strip;
    kt07ui::StatusPill learnPill;
    kt07ui::StatusPill readyPill;
    kt07ui::StatusPill comparePill;
    ReadyPanel readyPanel;
    bool readyOpen = false;
    std::array<float, 5> activity {};
    int32_t ticks = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KT07AudioProcessorEditor)
};

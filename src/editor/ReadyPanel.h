#pragma once

#include "ReadyVerdicts.h"
#include "ui/BounceSelector.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <vector>

class KT07AudioProcessorEditor;
struct EditorProbe;

namespace kt07ui
{

/** The "READY TO SEND?" panel over the right-hand part of the window: the six
    verdict rows with their HEAR keys, the destination selector, the status
    line and START AGAIN. The editor's updateReady() fills `rows` and
    `statusLine`; painting only draws them, and remembers where its keys are
    for the mouse. */
class ReadyPanel : public juce::Component
{
public:
    using Row = kt07ui::Row;

    explicit ReadyPanel (KT07AudioProcessorEditor&);
    ~ReadyPanel() override;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    BounceSelector selector;
    std::vector<Row> rows;
    juce::String statusLine;

private:
    friend struct ::EditorProbe;

    /** What is under a point: the boxes of the last paint, nothing before it. */
    int32_t hitAt (juce::Point<float>) const noexcept;

    KT07AudioProcessorEditor& editor;
    juce::Rectangle<float> closeBox;
    juce::Rectangle<float> startAgainBox;
    std::vector<juce::Rectangle<float>> hearBoxes;
    int32_t hover = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ReadyPanel)
};

} // namespace kt07ui

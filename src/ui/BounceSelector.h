#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace kt07ui
{

/** Two keys, STREAMING and MASTERING, bound to the destination parameter: the
    selected key is pressed in with its LED lit. A click on the other key sets
    the parameter; the keys follow only when the parameter reports back. */
class BounceSelector : public juce::Component, public juce::SettableTooltipClient
{
public:
    static const char* const captions[2];

    explicit BounceSelector (juce::RangedAudioParameter& parameter);

    std::function<void()> onChange; // after the selection followed the parameter
    juce::ParameterAttachment attachment;
    int selected = 0; // 0 STREAMING, 1 MASTERING
    int hovered = -1; // the key under the mouse, -1 none

    /** One key's face and the room it keeps for its LED. */
    struct KeyLayout
    {
        juce::Rectangle<float> face;
        float gap = 0.0f;
        float ledZone = 0.0f;
    };

    /** Key i of a selector w x h; the selected key sits 1 pixel lower. */
    static KeyLayout keyLayout (int i, float w, float h, bool isSelected) noexcept;

    /** The key under a whole-pixel x: the right one from the middle on. */
    static int keyAt (int x, int width) noexcept { return x >= width / 2 ? 1 : 0; }

    /** The caption's font, shrunk 0.5 at a time (down to a height of 8) until
        the caption and the LED zone fit the face less 10. */
    static juce::Font captionFont (const juce::String& caption, const KeyLayout& key);

    void paint (juce::Graphics&) override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;

private:
    void follow (float value);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BounceSelector)
};

} // namespace kt07ui

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace kalvo::standalone
{

/** What the transport strip shows. The application fills it from its player
    and its finishing job, and hands it over with TransportStrip::setView. */
struct TransportView
{
    bool hasFile = false; // a mix is open
    bool playing = false;
    bool looping = false;
    bool liveInput = false; // the source is the audio input, not the file
    bool liveMuted = false; // the live input is muted against feedback
    double positionSeconds = 0.0;
    double lengthSeconds = 0.0;
    juce::String fileName; // the name only, no folder: "mix.wav"
    double sampleRate = 0.0; // the file's own rate; 0 when not known
    juce::String message; // one line shown in place of the info line until cleared
    bool finishing = false; // Finish… is writing the finished mix
    float finishProgress = 0.0f; // 0 ... 1

    bool operator== (const TransportView&) const;
    bool operator!= (const TransportView& other) const { return ! operator== (other); }
};

/** The stand-alone application's transport, under the plug-in's window: a
    FILE / LIVE INPUT switch, play and pause, loop, the position bar behind
    glass with the elapsed and total time either side, and a line about the
    open mix (or a message, or what the live input is doing).

    It is drawn on a design surface 760 wide, scaled by width / 760 exactly as
    the editor scales its own, so that at any width the two read as one
    panel. It holds only what the owner last set and the mouse's state; every
    action goes out through a callback. Keys on the keyboard are the window's
    business, not the strip's. */
class TransportStrip : public juce::Component, public juce::TooltipClient
{
public:
    /** The design surface: the editor's width, and the strip's own height. */
    static constexpr int designWidth = 760;
    static constexpr int designHeight = 82;

    /** The editor's design height: the grain of the strip's face carries on
        from the editor's, as if it were cut from the same sheet. */
    static constexpr int editorDesignHeight = 460;

    /** What lies under a point: the keys, the bar, or nothing that reacts. */
    enum class Target
    {
        none,
        file,
        live,
        play,
        cancel, // the play key's place while finishing
        loop,
        bar
    };

    /** Where everything goes on a strip of a given width, in its pixels. */
    struct Layout
    {
        float scale = 1.0f; // pixels per design unit
        juce::Rectangle<float> file, live; // the two keys of the source switch
        juce::Rectangle<float> play; // play / pause, or CANCEL while finishing
        juce::Rectangle<float> loop;
        juce::Rectangle<float> elapsed; // the time played, right-aligned against the bar
        juce::Rectangle<float> bar; // the glass window of the position bar
        juce::Rectangle<float> track; // the run of the playhead inside the bar
        juce::Rectangle<float> total; // the mix's length, left-aligned after the bar
        juce::Rectangle<float> line; // the info line or message, under the row
    };

    /** How much a visible change needs redrawn. */
    enum class Change
    {
        none,
        position, // the bar and the times only
        all
    };

    TransportStrip();
    ~TransportStrip() override;

    std::function<void()> onPlayPause;
    std::function<void()> onLoopToggle;
    std::function<void()> onCancelFinish;
    std::function<void (double fraction)> onSeek; // 0 ... 1 of the mix's length
    std::function<void (bool live)> onSourceChange;

    /** Takes what to show; repaints only what visibly changed. */
    void setView (const TransportView&);
    const TransportView& getView() const noexcept { return view; }

    /** The strip's height for a width: the design height at the editor's scale. */
    static int heightFor (int width) noexcept;

    /** The fonts of the times and of the info line, at design size. */
    static juce::Font timeFont();
    static juce::Font lineFont();

    /** Pixels per design unit at a width. */
    static float scaleFor (int width) noexcept;

    /** The layout of a strip this wide. */
    static Layout layoutFor (int width) noexcept;

    /** Where along a track a point's x falls: 0 at its left, 1 at its right,
        held to 0 ... 1. */
    static double positionFraction (float x, juce::Rectangle<float> track) noexcept;

    /** "0:00", "4:56", "1:02:03": whole seconds, h:mm:ss from an hour on.
        Negative or not finite counts as 0. */
    static juce::String timeText (double seconds);

    /** The file's rate: "44.1 kHz", "48 kHz", "88.2 kHz"; empty when unknown. */
    static juce::String rateText (double sampleRate);

    /** The line under the row: the message when there is one, else what the
        live input does, else the open mix ("mix.wav · 44.1 kHz · 4:12"), else
        how to open one. */
    static juce::String infoLine (const TransportView&);

    /** The info line made to fit a width in a font: a mix's name is shortened
        with an ellipsis, keeping its extension, its rate and its length. */
    static juce::String fittedInfoLine (const TransportView&, const juce::Font&, float width);

    /** "FINISHING 42 %": whole percent, rounded down, so 100 % only when done. */
    static juce::String finishingText (float progress);

    /** The share of the bar to fill: the render's progress while finishing,
        else the position in the mix; 0 without a length. */
    static double shownFraction (const TransportView&) noexcept;

    /** What a press at a point would work, given what the strip shows: a key
        that can do nothing now (play without a mix, the transport while the
        live input plays, anything but CANCEL while finishing) is none. */
    static Target targetAt (juce::Point<float> p, int width, const TransportView&) noexcept;

    /** The tooltip of what lies under the mouse. */
    static juce::String tooltipFor (Target, const TransportView&);

    /** What must be redrawn when the view moves from `before` to `after` on a
        strip this wide: the position only when just the time texts, the
        playhead's pixel or the render's progress moved. */
    static Change changeBetween (const TransportView& before, const TransportView& after, int width);

    void paint (juce::Graphics&) override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    juce::String getTooltip() override;

    /** The key under the mouse, and the one held down (none when neither). */
    Target hoveredTarget() const noexcept { return hovered; }
    Target pressedTarget() const noexcept { return pressed; }

private:
    void seekTo (float x);
    void setHovered (Target);
    juce::Rectangle<int> positionArea() const;

    TransportView view;
    Target hovered = Target::none;
    Target pressed = Target::none;
    // While the bar is dragged, and until the owner's next view, the playhead
    // follows the mouse rather than the last position the owner reported.
    bool holdingSeek = false;
    double seekFraction = 0.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TransportStrip)
};

} // namespace kalvo::standalone

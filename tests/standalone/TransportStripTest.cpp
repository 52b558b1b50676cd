// The stand-alone application's transport strip: its layout at the editor's
// widths, its texts, what a press at each place does in each state, what a
// new view makes it redraw, and how it looks, alone and under the editor.

#include "TransportStrip.h"

#include "editor/PluginEditor.h"
#include "processor/PluginProcessor.h"
#include "ui/BounceSelector.h"
#include "ui/DrawingKit.h"
#include "ui/Fonts.h"
#include "ui/Palette.h"
#include "ui/UiTestSupport.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

using kalvo::standalone::TransportStrip;
using kalvo::standalone::TransportView;
using kalvo::uitest::distance;
using Target = TransportStrip::Target;
using Change = TransportStrip::Change;

namespace
{
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

const juce::String dot (juce::CharPointer_UTF8 (" \xc2\xb7 "));
const juce::String ellipsis (juce::CharPointer_UTF8 ("\xe2\x80\xa6"));

// The editor's smallest, default, one-and-a-half and largest widths.
constexpr int widths[] = { 570, 760, 1140, 1520 };

TransportView noFile() { return {}; }

TransportView stopped()
{
    TransportView v;
    v.hasFile = true;
    v.fileName = "mix.wav";
    v.sampleRate = 44100.0;
    v.lengthSeconds = 296.0;
    return v;
}

TransportView playingLooped()
{
    auto v = stopped();
    v.playing = true;
    v.looping = true;
    v.positionSeconds = 83.0;
    return v;
}

TransportView live (bool muted)
{
    auto v = stopped();
    v.liveInput = true;
    v.liveMuted = muted;
    return v;
}

TransportView withMessage()
{
    auto v = playingLooped();
    v.playing = false;
    v.message = "mix.aiff: not an audio file this tool can read (no AIFF header)";
    return v;
}

TransportView finishing (float progress)
{
    auto v = stopped();
    v.finishing = true;
    v.finishProgress = progress;
    return v;
}

std::vector<std::pair<const char*, juce::Rectangle<float>>> rowAndLine (const TransportStrip::Layout& l)
{
    return { { "file", l.file }, { "live", l.live }, { "play", l.play }, { "loop", l.loop }, { "elapsed", l.elapsed }, { "bar", l.bar }, { "total", l.total }, { "line", l.line } };
}

/** Presses and releases at a point, as the framework would deliver it. */
void click (TransportStrip& strip, juce::Point<float> p)
{
    strip.mouseDown (kalvo::uitest::mouseAt (strip, p, p));
    strip.mouseUp (kalvo::uitest::mouseAt (strip, p, p));
}

/** Counts what the strip sends out. */
struct Outbox
{
    int playPause = 0, loop = 0, cancel = 0;
    std::vector<double> seeks;
    std::vector<bool> sources;

    explicit Outbox (TransportStrip& strip)
    {
        strip.onPlayPause = [this]
        { ++playPause; };
        strip.onLoopToggle = [this]
        { ++loop; };
        strip.onCancelFinish = [this]
        { ++cancel; };
        strip.onSeek = [this] (double f)
        { seeks.push_back (f); };
        strip.onSourceChange = [this] (bool l)
        { sources.push_back (l); };
    }

    int total() const { return playPause + loop + cancel + static_cast<int> (seeks.size() + sources.size()); }
};
} // namespace

TEST (TransportStripLayout, FitsEveryWidthOfTheEditorWithTheBarTakingWhatIsLeft)
{
    const struct
    {
        int width, height;
    } heights[] = { { 570, 62 }, { 760, 82 }, { 1140, 123 }, { 1520, 164 }, { 0, 0 } };
    for (const auto& h : heights)
        EXPECT_EQ (TransportStrip::heightFor (h.width), h.height) << h.width;

    const auto design = TransportStrip::layoutFor (760);
    for (const int w : widths)
    {
        SCOPED_TRACE (w);
        const auto l = TransportStrip::layoutFor (w);
        const float s = static_cast<float> (w) / 760.0f;
        EXPECT_FLOAT_EQ (l.scale, s);
        const juce::Rectangle<float> bounds (0.0f, 0.0f, static_cast<float> (w), static_cast<float> (TransportStrip::heightFor (w)));

        const auto areas = rowAndLine (l);
        for (size_t i = 0; i < areas.size(); ++i)
        {
            EXPECT_TRUE (bounds.contains (areas[i].second)) << areas[i].first << " " << areas[i].second.toString();
            EXPECT_FALSE (areas[i].second.isEmpty()) << areas[i].first;
            for (size_t j = i + 1; j < areas.size(); ++j)
                EXPECT_FALSE (areas[i].second.intersects (areas[j].second)) << areas[i].first << " overlaps " << areas[j].first;
        }

        // One row, left to right, with the line under it.
        const juce::Rectangle<float> row[] = { l.file, l.live, l.play, l.loop, l.elapsed, l.bar, l.total };
        for (size_t i = 1; i < std::size (row); ++i)
        {
            EXPECT_GT (row[i].getX(), row[i - 1].getRight());
            EXPECT_FLOAT_EQ (row[i].getY(), row[0].getY());
        }
        EXPECT_GT (l.line.getY(), l.bar.getBottom());
        // The row and the line run margin to margin, the same margins both sides.
        EXPECT_NEAR (l.file.getX(), bounds.getRight() - l.total.getRight(), 1e-3f);
        EXPECT_FLOAT_EQ (l.line.getX(), l.file.getX());
        EXPECT_FLOAT_EQ (l.line.getRight(), l.total.getRight());
        // The bar is the widest part of the row and the times sit against it.
        for (const auto& r : row)
        {
            if (r != l.bar)
            {
                EXPECT_LT (r.getWidth() * 2.0f, l.bar.getWidth());
            }
        }
        EXPECT_FLOAT_EQ (l.bar.getX() - l.elapsed.getRight(), l.total.getX() - l.bar.getRight());
        EXPECT_TRUE (l.bar.contains (l.track));
        EXPECT_FLOAT_EQ (l.track.getCentreX(), l.bar.getCentreX());
        // Everything scales with the editor, as its own panel does.
        EXPECT_NEAR (l.bar.getWidth(), design.bar.getWidth() * s, 1e-3f);
        EXPECT_NEAR (l.play.getX(), design.play.getX() * s, 1e-3f);
    }

    // Every caption fits its key at the panel's caption size, without shrinking.
    const auto captionFits = [] (const juce::String& caption, float room)
    { return kt07ui::caps (10.0f).getStringWidthFloat (caption) <= room; };
    const auto pair = design.live.getRight() - design.file.getX();
    for (int i = 0; i < 2; ++i)
    {
        const auto key = kt07ui::BounceSelector::keyLayout (i, pair, design.file.getHeight(), false);
        EXPECT_TRUE (captionFits (i == 0 ? "FILE" : "LIVE INPUT", key.face.getWidth() - 10.0f - key.ledZone)) << i;
    }
    const auto captionRoom = [] (juce::Rectangle<float> key, bool led)
    { return ck::Key::face (key, false).getWidth() - 20.0f - (led ? 10.0f : 0.0f); };
    EXPECT_TRUE (captionFits ("CANCEL", captionRoom (design.play, false)));
    EXPECT_TRUE (captionFits ("LOOP", captionRoom (design.loop, true)));
    EXPECT_TRUE (captionFits ("FINISHING 100 %", design.bar.getWidth() - 8.0f));
    // The longest times fit their boxes.
    for (const auto* t : { "59:59", "9:59:59" })
        EXPECT_LE (TransportStrip::timeFont().getStringWidthFloat (t), design.elapsed.getWidth()) << t;
}

TEST (TransportStripText, TimesRatesAndProgress)
{
    const struct
    {
        double seconds;
        const char* text;
    } times[] = { { 0.0, "0:00" }, { 0.999, "0:00" }, { 59.999, "0:59" }, { 60.0, "1:00" }, { 83.0, "1:23" }, { 296.0, "4:56" }, { 599.5, "9:59" }, { 3599.9, "59:59" }, { 3600.0, "1:00:00" }, { 3723.0, "1:02:03" }, { 36000.0, "10:00:00" }, { -5.0, "0:00" }, { kNan, "0:00" }, { kInf, "0:00" } };
    for (const auto& t : times)
        EXPECT_EQ (TransportStrip::timeText (t.seconds), t.text) << t.seconds;

    const struct
    {
        double rate;
        const char* text;
    } rates[] = { { 44100.0, "44.1 kHz" }, { 48000.0, "48 kHz" }, { 88200.0, "88.2 kHz" }, { 96000.0, "96 kHz" }, { 192000.0, "192 kHz" }, { 22050.0, "22.05 kHz" }, { 11025.0, "11.025 kHz" }, { 8000.0, "8 kHz" }, { 0.0, "" }, { -44100.0, "" }, { kNan, "" } };
    for (const auto& r : rates)
        EXPECT_EQ (TransportStrip::rateText (r.rate), r.text) << r.rate;

    const struct
    {
        float progress;
        const char* text;
    } progress[] = { { 0.0f, "FINISHING 0 %" }, { 0.42f, "FINISHING 42 %" }, { 0.29f, "FINISHING 29 %" }, { 0.4299f, "FINISHING 42 %" }, { 0.999f, "FINISHING 99 %" }, { 1.0f, "FINISHING 100 %" }, { 1.5f, "FINISHING 100 %" }, { -0.2f, "FINISHING 0 %" }, { std::numeric_limits<float>::quiet_NaN(), "FINISHING 0 %" } };
    for (const auto& p : progress)
        EXPECT_EQ (TransportStrip::finishingText (p.progress), p.text) << p.progress;
}

TEST (TransportStripText, TheInfoLineSaysWhatIsPlayingAndAMessageWins)
{
    auto noRate = stopped();
    noRate.sampleRate = 0.0;
    auto liveWithMessage = live (true);
    liveWithMessage.message = "Audio device stopped: playback paused.";
    auto long_ = stopped();
    long_.lengthSeconds = 4000.0;
    long_.sampleRate = 48000.0;

    const struct
    {
        const char* what;
        TransportView view;
        juce::String line;
    } cases[] = {
        { "no file", noFile(), juce::String (juce::CharPointer_UTF8 ("No mix open. File \xe2\x96\xb8 Open\xe2\x80\xa6, or drop a file here.")) },
        { "a file", stopped(), "mix.wav" + dot + "44.1 kHz" + dot + "4:56" },
        { "a file playing", playingLooped(), "mix.wav" + dot + "44.1 kHz" + dot + "4:56" },
        { "rate unknown", noRate, "mix.wav" + dot + "4:56" },
        { "over an hour", long_, "mix.wav" + dot + "48 kHz" + dot + "1:06:40" },
        { "live, muted", live (true), "Live input muted against feedback: unmute it in Audio settings." },
        { "live, through", live (false), "Live input playing through." },
        { "a message over the file", withMessage(), "mix.aiff: not an audio file this tool can read (no AIFF header)" },
        { "a message over the live input", liveWithMessage, "Audio device stopped: playback paused." },
    };
    for (const auto& c : cases)
        EXPECT_EQ (TransportStrip::infoLine (c.view), c.line) << c.what;
}

TEST (TransportStripText, ALongNameIsShortenedKeepingItsExtensionRateAndLength)
{
    juce::SharedResourcePointer<kt07ui::Fonts> fonts;
    const auto font = TransportStrip::lineFont();
    const float width = 300.0f;

    auto v = stopped();
    v.fileName = "Final mixdown for the label, second revision with the louder vocal and no count-in.wav";
    const auto suffix = ".wav" + dot + "44.1 kHz" + dot + "4:56";
    const auto fitted = TransportStrip::fittedInfoLine (v, font, width);
    EXPECT_TRUE (fitted.startsWith ("Final mixdown")) << fitted;
    EXPECT_TRUE (fitted.endsWith (ellipsis + suffix)) << fitted;
    EXPECT_LE (font.getStringWidthFloat (fitted), width);
    // As much of the name as fits: one more character would not.
    const auto kept = fitted.dropLastCharacters ((ellipsis + suffix).length());
    int next = kept.length() + 1;
    while (v.fileName.substring (0, next).trimEnd() == kept)
        ++next;
    const auto oneMore = v.fileName.substring (0, next).trimEnd() + ellipsis + suffix;
    EXPECT_GT (font.getStringWidthFloat (oneMore), width) << oneMore;

    // A name without an extension keeps the rate and length all the same.
    v.fileName = "Final mixdown for the label, second revision with the louder vocal and no count-in";
    const auto bare = TransportStrip::fittedInfoLine (v, font, width);
    EXPECT_TRUE (bare.endsWith (ellipsis + dot + "44.1 kHz" + dot + "4:56")) << bare;
    EXPECT_LE (font.getStringWidthFloat (bare), width);

    // What fits is left alone, and so is a message (cut as it is drawn).
    EXPECT_EQ (TransportStrip::fittedInfoLine (stopped(), font, width), TransportStrip::infoLine (stopped()));
    auto message = stopped();
    message.message = "Audio device stopped: playback paused, and a great deal more than fits the line at all.";
    EXPECT_EQ (TransportStrip::fittedInfoLine (message, font, 100.0f), message.message);
}

TEST (TransportStripMouse, PositionsAlongTheBarAreHeldToItsEnds)
{
    const juce::Rectangle<float> track (100.0f, 10.0f, 200.0f, 20.0f);
    const struct
    {
        float x;
        double fraction;
    } cases[] = { { 100.0f, 0.0 }, { 150.0f, 0.25 }, { 200.0f, 0.5 }, { 300.0f, 1.0 }, { 99.0f, 0.0 }, { -1.0e6f, 0.0 }, { 301.0f, 1.0 }, { 1.0e6f, 1.0 }, { std::numeric_limits<float>::quiet_NaN(), 0.0 } };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ (TransportStrip::positionFraction (c.x, track), c.fraction) << c.x;
    EXPECT_DOUBLE_EQ (TransportStrip::positionFraction (50.0f, { 50.0f, 0.0f, 0.0f, 10.0f }), 0.0) << "an empty track";

    const struct
    {
        const char* what;
        TransportView view;
        double fraction;
    } shown[] = { { "no file", noFile(), 0.0 }, { "at 1:23 of 4:56", playingLooped(), 83.0 / 296.0 }, { "finishing", finishing (0.42f), 0.42f }, { "no length", []
                                                                                                                                                   { auto v = stopped(); v.lengthSeconds = 0.0; v.positionSeconds = 3.0; return v; }(),
                                                                                                                                                   0.0 },
                  { "past the end", []
                    { auto v = stopped(); v.positionSeconds = 400.0; return v; }(),
                    1.0 } };
    for (const auto& s : shown)
        EXPECT_NEAR (TransportStrip::shownFraction (s.view), s.fraction, 1e-6) << s.what;
}

TEST (TransportStripMouse, WhatAPressReachesInEachState)
{
    const int w = 1140;
    const auto l = TransportStrip::layoutFor (w);
    const juce::Point<float> file = l.file.getCentre(), liveKey = l.live.getCentre(), play = l.play.getCentre(), loop = l.loop.getCentre(), bar = l.bar.getCentre(),
                             text = l.line.getCentre(), time = l.elapsed.getCentre(), outside = { -3.0f, 10.0f };

    const struct
    {
        const char* what;
        TransportView view;
        Target file, live, play, loop, bar;
    } cases[] = {
        { "a mix open", stopped(), Target::file, Target::live, Target::play, Target::loop, Target::bar },
        { "playing", playingLooped(), Target::file, Target::live, Target::play, Target::loop, Target::bar },
        { "no mix", noFile(), Target::file, Target::live, Target::none, Target::loop, Target::none },
        { "live input", live (false), Target::file, Target::live, Target::none, Target::none, Target::none },
        { "finishing", finishing (0.42f), Target::none, Target::none, Target::cancel, Target::none, Target::none },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (TransportStrip::targetAt (file, w, c.view), c.file);
        EXPECT_EQ (TransportStrip::targetAt (liveKey, w, c.view), c.live);
        EXPECT_EQ (TransportStrip::targetAt (play, w, c.view), c.play);
        EXPECT_EQ (TransportStrip::targetAt (loop, w, c.view), c.loop);
        EXPECT_EQ (TransportStrip::targetAt (bar, w, c.view), c.bar);
        for (const auto& p : { text, time, outside })
            EXPECT_EQ (TransportStrip::targetAt (p, w, c.view), Target::none);
        // Whatever reacts explains itself.
        for (const auto t : { c.file, c.live, c.play, c.loop, c.bar })
        {
            if (t != Target::none)
            {
                EXPECT_TRUE (TransportStrip::tooltipFor (t, c.view).isNotEmpty());
            }
        }
    }
    // The keys' edges: the bar's glass reaches its rounded corners.
    EXPECT_EQ (TransportStrip::targetAt (l.bar.getTopLeft(), w, stopped()), Target::bar);
    EXPECT_EQ (TransportStrip::targetAt (l.bar.getTopLeft() - juce::Point<float> (0.5f, 0.0f), w, stopped()), Target::none);
    EXPECT_NE (TransportStrip::tooltipFor (Target::play, noFile()), TransportStrip::tooltipFor (Target::play, stopped()));
}

TEST (TransportStripMouse, KeysCallBackWhenReleasedOverThemselves)
{
    TransportStrip strip;
    strip.setBounds (0, 0, 760, TransportStrip::heightFor (760));
    const auto l = TransportStrip::layoutFor (760);

    const struct
    {
        const char* what;
        TransportView view;
        juce::Point<float> at;
        int playPause, loop, cancel;
        std::vector<bool> sources;
    } cases[] = {
        { "play", stopped(), l.play.getCentre(), 1, 0, 0, {} },
        { "pause", playingLooped(), l.play.getCentre(), 1, 0, 0, {} },
        { "loop", stopped(), l.loop.getCentre(), 0, 1, 0, {} },
        { "loop without a mix", noFile(), l.loop.getCentre(), 0, 1, 0, {} },
        { "play without a mix", noFile(), l.play.getCentre(), 0, 0, 0, {} },
        { "play while live", live (true), l.play.getCentre(), 0, 0, 0, {} },
        { "loop while live", live (true), l.loop.getCentre(), 0, 0, 0, {} },
        { "cancel", finishing (0.42f), l.play.getCentre(), 0, 0, 1, {} },
        { "loop while finishing", finishing (0.42f), l.loop.getCentre(), 0, 0, 0, {} },
        { "to live input", stopped(), l.live.getCentre(), 0, 0, 0, { true } },
        { "back to the file", live (false), l.file.getCentre(), 0, 0, 0, { false } },
        { "the file again", stopped(), l.file.getCentre(), 0, 0, 0, {} },
        { "live input again", live (false), l.live.getCentre(), 0, 0, 0, {} },
        { "source while finishing", finishing (0.42f), l.live.getCentre(), 0, 0, 0, {} },
        { "the info line", stopped(), l.line.getCentre(), 0, 0, 0, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Outbox out (strip);
        strip.setView (c.view);
        click (strip, c.at);
        EXPECT_EQ (out.playPause, c.playPause);
        EXPECT_EQ (out.loop, c.loop);
        EXPECT_EQ (out.cancel, c.cancel);
        EXPECT_EQ (out.sources, c.sources);
        EXPECT_TRUE (out.seeks.empty());
        EXPECT_EQ (strip.pressedTarget(), Target::none);
    }

    // Pressed on play, released on loop (and the other way round): nothing.
    Outbox out (strip);
    strip.setView (stopped());
    strip.mouseDown (kalvo::uitest::mouseAt (strip, l.play.getCentre(), l.play.getCentre()));
    EXPECT_EQ (strip.pressedTarget(), Target::play);
    strip.mouseDrag (kalvo::uitest::mouseAt (strip, l.loop.getCentre(), l.play.getCentre()));
    EXPECT_EQ (strip.hoveredTarget(), Target::none) << "off the pressed key it shows released";
    strip.mouseUp (kalvo::uitest::mouseAt (strip, l.loop.getCentre(), l.play.getCentre()));
    strip.mouseDown (kalvo::uitest::mouseAt (strip, l.loop.getCentre(), l.loop.getCentre()));
    strip.mouseUp (kalvo::uitest::mouseAt (strip, l.play.getCentre(), l.loop.getCentre()));
    EXPECT_EQ (out.total(), 0);

    // Without callbacks installed a click is harmless.
    strip.onPlayPause = nullptr;
    click (strip, l.play.getCentre());
}

TEST (TransportStripMouse, TheBarSeeksWhereItIsClickedAndFollowsADrag)
{
    juce::SharedResourcePointer<kt07ui::Fonts> fonts;
    for (const int w : { 570, 1520 })
    {
        SCOPED_TRACE (w);
        TransportStrip strip;
        strip.setBounds (0, 0, w, TransportStrip::heightFor (w));
        strip.setView (playingLooped());
        const auto l = TransportStrip::layoutFor (w);
        Outbox out (strip);

        const float y = l.bar.getCentreY();
        const auto quarter = juce::Point<float> (l.track.getX() + 0.25f * l.track.getWidth(), y);
        strip.mouseDown (kalvo::uitest::mouseAt (strip, quarter, quarter));
        ASSERT_EQ (out.seeks.size(), 1u);
        EXPECT_NEAR (out.seeks[0], 0.25, 1e-6);

        // Dragged on, past the end, back past the start, over the line: held to the ends.
        const float xs[] = { l.track.getX() + 0.6f * l.track.getWidth(), l.bar.getRight() + 50.0f, l.bar.getRight() + 80.0f, -20.0f };
        for (const float x : xs)
            strip.mouseDrag (kalvo::uitest::mouseAt (strip, { x, l.line.getCentreY() }, quarter));
        ASSERT_EQ (out.seeks.size(), 4u) << "the same place twice over seeks once";
        EXPECT_NEAR (out.seeks[1], 0.6, 1e-6);
        EXPECT_DOUBLE_EQ (out.seeks[2], 1.0);
        EXPECT_DOUBLE_EQ (out.seeks[3], 0.0);

        // The owner's views do not pull the playhead back while it is
        // dragged, nor after it is let go until the owner has had its say.
        const float headY = l.bar.getY() + 8.0f * l.scale;
        const float reported = l.track.getX() + static_cast<float> (83.0 / 296.0) * l.track.getWidth();
        const auto headAtStart = [&]
        { return kalvo::uitest::render (strip, 1.0f).at (l.track.getX(), headY).getBrightness() > 0.7f; };
        const auto headReported = [&]
        { return kalvo::uitest::render (strip, 1.0f).at (reported, headY).getBrightness() > 0.7f; };
        strip.setView (playingLooped());
        EXPECT_TRUE (headAtStart());
        EXPECT_FALSE (headReported());
        strip.mouseUp (kalvo::uitest::mouseAt (strip, { -20.0f, y }, quarter));
        EXPECT_EQ (out.seeks.size(), 4u) << "letting go is not a seek of its own";
        EXPECT_EQ (out.playPause + out.loop + out.cancel, 0);
        EXPECT_TRUE (headAtStart());
        strip.setView (playingLooped());
        EXPECT_FALSE (headAtStart());
        EXPECT_TRUE (headReported());

        // Nothing to seek in: no mix, the live input, a render under way,
        // also when it began while the bar was held.
        for (const auto& v : { noFile(), live (false), finishing (0.5f) })
        {
            strip.setView (v);
            click (strip, l.bar.getCentre());

            strip.setView (playingLooped());
            strip.mouseDown (kalvo::uitest::mouseAt (strip, quarter, quarter));
            strip.setView (v);
            strip.mouseDrag (kalvo::uitest::mouseAt (strip, l.bar.getCentre(), quarter));
            strip.mouseUp (kalvo::uitest::mouseAt (strip, l.bar.getCentre(), quarter));
        }
        EXPECT_EQ (out.seeks.size(), 7u) << "only the three presses while the mix could play";
    }
}

TEST (TransportStripMouse, ANewViewRedrawsOnlyWhatItChanges)
{
    const auto with = [] (TransportView v, auto&& change)
    {
        change (v);
        return v;
    };
    const auto base = playingLooped(); // 1:23 of 4:56
    const struct
    {
        const char* what;
        TransportView after;
        int width;
        Change change;
    } cases[] = {
        { "the same", base, 760, Change::none },
        { "a few milliseconds on", with (base, [] (auto& v)
                                         { v.positionSeconds += 0.01; }),
          760,
          Change::none },
        { "the next second", with (base, [] (auto& v)
                                   { v.positionSeconds = 84.0; }),
          760,
          Change::position },
        { "within the second, a pixel on at 2x", with (base, [] (auto& v)
                                                       { v.positionSeconds = 83.9; }),
          1520,
          Change::position },
        { "within the second and the pixel", with (base, [] (auto& v)
                                                   { v.positionSeconds = 83.3; }),
          570,
          Change::none },
        { "a rate that reads the same", with (base, [] (auto& v)
                                              { v.sampleRate = 44100.0001; }),
          760,
          Change::none },
        { "paused", with (base, [] (auto& v)
                          { v.playing = false; }),
          760,
          Change::all },
        { "loop off", with (base, [] (auto& v)
                            { v.looping = false; }),
          760,
          Change::all },
        { "a message", with (base, [] (auto& v)
                             { v.message = "Audio device stopped: playback paused."; }),
          760,
          Change::all },
        { "another mix", with (base, [] (auto& v)
                               { v.fileName = "other.wav"; }),
          760,
          Change::all },
        { "another length", with (base, [] (auto& v)
                                  { v.lengthSeconds = 300.0; }),
          760,
          Change::all },
        { "live input", with (base, [] (auto& v)
                              { v.liveInput = true; }),
          760,
          Change::all },
        { "muted", with (base, [] (auto& v)
                         { v.liveMuted = true; }),
          760,
          Change::none },
        { "finishing", with (base, [] (auto& v)
                             { v.finishing = true; }),
          760,
          Change::all },
    };
    for (const auto& c : cases)
        EXPECT_EQ (TransportStrip::changeBetween (base, c.after, c.width), c.change) << c.what;

    // While live, what the input does shows; while finishing, every percent.
    EXPECT_EQ (TransportStrip::changeBetween (live (false), live (true), 760), Change::all);
    EXPECT_EQ (TransportStrip::changeBetween (finishing (0.42f), finishing (0.4205f), 760), Change::none);
    EXPECT_EQ (TransportStrip::changeBetween (finishing (0.42f), finishing (0.43f), 760), Change::position);
}

namespace
{
struct TransportStripRender : public kalvo::uitest::UiFixture
{
    /** The strip at a width showing a view, painted as the framework would. */
    kalvo::uitest::Render draw (const TransportView& v, int width, const juce::String& name)
    {
        TransportStrip strip;
        strip.setBounds (0, 0, width, TransportStrip::heightFor (width));
        strip.setView (v);
        auto r = kalvo::uitest::render (strip, 1.0f);
        kalvo::uitest::savePng (r.image, "transport-" + name + "-" + juce::String (width));
        EXPECT_EQ (r.marginPixelsTouched(), 0) << name;
        return r;
    }

    /** How many pixels of an area are within `tolerance` of a colour. */
    static int pixelsNear (const kalvo::uitest::Render& r, juce::Rectangle<float> area, juce::Colour c, int tolerance)
    {
        int n = 0;
        for (float y = area.getY(); y < area.getBottom(); y += 1.0f)
            for (float x = area.getX(); x < area.getRight(); x += 1.0f)
                n += distance (r.at (x, y), c) < tolerance ? 1 : 0;
        return n;
    }
};
} // namespace

TEST_F (TransportStripRender, EachStateAtOneAndOneAndAHalfTimes)
{
    for (const int w : { 760, 1140 })
    {
        SCOPED_TRACE (w);
        const auto l = TransportStrip::layoutFor (w);
        const float s = l.scale;
        // Where the kit puts a key's LED and its caption, worked out on the design surface.
        const auto faceOf = [s] (juce::Rectangle<float> key, bool pressed)
        { return ck::Key::face (key / s, pressed); };
        const auto ledOf = [&] (juce::Rectangle<float> key, bool pressed)
        { return juce::Point<float> (faceOf (key, pressed).getX() + 13.0f, faceOf (key, pressed).getCentreY()) * s; };
        const auto playLed = ledOf (l.play, false), loopLed = ledOf (l.loop, true);
        const float railY = l.bar.getCentreY();
        const float headX = l.track.getX() + static_cast<float> (83.0 / 296.0) * l.track.getWidth();

        // No mix: an empty bar, the hint in the legend colour.
        const auto empty = draw (noFile(), w, "no-file");
        EXPECT_LT (empty.at (l.track.getX() + 5.0f * s, railY).getBrightness(), 0.2f) << "nothing played";
        EXPECT_GT (pixelsNear (empty, l.line, ck::col::legend, 30), 10);

        // Playing at 1:23 of 4:56, looping: both LEDs lit, the played part
        // green up to a bright playhead, the rest of the rail dark.
        const auto playing = draw (playingLooped(), w, "playing-loop");
        EXPECT_LT (distance (playing.at (playLed.x, playLed.y), ck::col::led), 40);
        EXPECT_LT (distance (playing.at (loopLed.x, loopLed.y), ck::col::led), 40);
        EXPECT_LT (distance (playing.at ((l.track.getX() + headX) / 2.0f, railY), ck::col::vfd), 30);
        EXPECT_GT (playing.at (headX, railY - 4.0f * s).getBrightness(), 0.7f);
        EXPECT_LT (playing.at ((headX + l.track.getRight()) / 2.0f, railY).getBrightness(), 0.25f);
        EXPECT_GT (pixelsNear (playing, l.line, ck::col::label, 30), 10);

        // The live input, muted: LIVE INPUT latched, the transport faded,
        // the line in the attention colour.
        const auto muted = draw (live (true), w, "live-muted");
        const auto symbol = faceOf (l.play, false).withTrimmedLeft (20.0f).withTrimmedRight (10.0f).getCentre() * s;
        EXPECT_GT (pixelsNear (muted, l.line, kt07ui::colours::amber, 40), 10);
        const auto through = draw (live (false), w, "live-through");
        EXPECT_EQ (pixelsNear (through, l.line, kt07ui::colours::amber, 40), 0);

        // A message replaces the line, in the attention colour.
        const auto message = draw (withMessage(), w, "message");
        EXPECT_GT (pixelsNear (message, l.line, kt07ui::colours::amber, 40), 10);
        EXPECT_LT (distance (message.at (playLed.x, playLed.y), ck::col::ledOff), 25) << "paused: the LED is dark";
        EXPECT_LT (muted.at (symbol.x, symbol.y).getBrightness() + 0.3f, message.at (symbol.x, symbol.y).getBrightness()) << "the play symbol is faded";

        // Finishing at 42 %: CANCEL in the play key's place, the bar red up to
        // 42 % and dark after it.
        const auto render = draw (finishing (0.42f), w, "finishing");
        const auto filled = render.at (l.track.getX() + 0.05f * l.track.getWidth(), l.bar.getY() + 8.0f * s);
        const auto ahead = render.at (l.track.getX() + 0.95f * l.track.getWidth(), l.bar.getY() + 8.0f * s);
        EXPECT_GT (filled.getRed(), filled.getGreen() + 40) << filled.toDisplayString (true);
        EXPECT_LT (ahead.getRed(), filled.getRed() - 40) << ahead.toDisplayString (true);
        int inked = 0;
        for (float x = l.play.getX() + 12.0f * s; x < l.play.getRight() - 12.0f * s; x += 0.5f)
            inked += render.at (x, l.play.getCentreY()).getBrightness() > 0.6f ? 1 : 0;
        EXPECT_GT (inked, 3) << "CANCEL is printed on the key";
    }

    // The smallest and largest widths.
    for (const int w : { 570, 1520 })
        draw (playingLooped(), w, "playing-loop");
}

TEST_F (TransportStripRender, UnderTheEditorItReadsAsOnePanel)
{
    KT07AudioProcessor processor;
    for (const int w : { 760, 570 })
    {
        SCOPED_TRACE (w);
        processor.uiWidth = w;
        KT07AudioProcessorEditor editor (processor);
        // The editor keeps its controls hidden until its fonts are warm; the
        // fixture holds them, so show them at once.
        for (auto* child : editor.getChildren())
            if (dynamic_cast<juce::TooltipWindow*> (child) == nullptr)
                child->setVisible (true);

        TransportStrip strip;
        strip.setView (playingLooped());

        juce::Component window;
        window.addAndMakeVisible (editor);
        window.addAndMakeVisible (strip);
        strip.setBounds (0, editor.getBottom(), editor.getWidth(), TransportStrip::heightFor (editor.getWidth()));
        window.setSize (editor.getWidth(), strip.getBottom());

        const auto picture = window.createComponentSnapshot (window.getLocalBounds());
        kalvo::uitest::savePng (picture, "transport-under-editor-" + juce::String (w));

        // The two cabinets' edges line up, down the left and the right.
        const float s = static_cast<float> (w) / 760.0f;
        for (const float designX : { 4.5f, 755.5f })
        {
            const int x = static_cast<int> (designX * s);
            const auto edgeOf = [&] (int y)
            { return picture.getPixelAt (x, y); };
            const int editorY = static_cast<int> (300.0f * s), stripY = strip.getY() + strip.getHeight() / 2;
            EXPECT_LT (distance (edgeOf (editorY), edgeOf (stripY)), 6) << designX;
            EXPECT_GT (distance (edgeOf (stripY), kt07ui::colours::bg), 8) << "the strip's edge is drawn at " << designX;
        }
    }
}

#include "TransportStrip.h"

#include "ui/BounceSelector.h"
#include "ui/DrawingKit.h"
#include "ui/Fonts.h"
#include "ui/Palette.h"

#include <cmath>
#include <tuple>
#include <utility>

namespace kalvo::standalone
{

namespace
{
    const juce::String dot (juce::CharPointer_UTF8 (" \xc2\xb7 ")); // " · "
    const juce::String ellipsis (juce::CharPointer_UTF8 ("\xe2\x80\xa6")); // "…"

    // The design surface, in the editor's units. The cabinet runs the editor's
    // width less its 4-unit margins, and sits 4 below the editor's cabinet:
    // the same gap as around the window's edge.
    const juce::Rectangle<float> cabinetArea { 4.0f, 0.0f, 752.0f, 78.0f };
    constexpr float rowLeft = 24.0f; // where the editor's strip and meters start
    constexpr float rowRight = 736.0f; // where its pills end
    constexpr float rowTop = 14.0f;
    constexpr float keyHeight = 30.0f; // the panel's pills
    constexpr float sourceWidth = 160.0f;
    constexpr float sourceGap = 5.0f; // the bounce selector's gap at this height
    constexpr float playWidth = 56.0f;
    constexpr float loopWidth = 56.0f;
    constexpr float keyGap = 6.0f;
    constexpr float groupGap = 14.0f;
    constexpr float timeWidth = 32.0f;
    constexpr float timeGap = 8.0f;
    constexpr float trackInset = 12.0f;
    constexpr float lineTop = 50.0f;
    constexpr float lineHeight = 16.0f;

    constexpr float dimmedOpacity = 0.35f;
    const juce::Colour keyCaption { 0xffdfe4ea }; // a key's caption at rest, as the kit prints it

    TransportStrip::Layout designLayout() noexcept
    {
        TransportStrip::Layout l;
        const float keyWidth = (sourceWidth - sourceGap) / 2.0f;
        l.file = { rowLeft, rowTop, keyWidth, keyHeight };
        l.live = { rowLeft + keyWidth + sourceGap, rowTop, keyWidth, keyHeight };
        l.play = { rowLeft + sourceWidth + groupGap, rowTop, playWidth, keyHeight };
        l.loop = { l.play.getRight() + keyGap, rowTop, loopWidth, keyHeight };
        l.elapsed = { l.loop.getRight() + groupGap, rowTop, timeWidth, keyHeight };
        l.total = { rowRight - timeWidth, rowTop, timeWidth, keyHeight };
        // The bar takes whatever the keys and the times leave.
        const float barLeft = l.elapsed.getRight() + timeGap;
        l.bar = { barLeft, rowTop, l.total.getX() - timeGap - barLeft, keyHeight };
        l.track = l.bar.reduced (trackInset, 0.0f);
        l.line = { rowLeft, lineTop, rowRight - rowLeft, lineHeight };
        return l;
    }

    using Target = TransportStrip::Target;

    /** The key or bar under a point of the design surface, whatever the state. */
    Target keyAtDesign (juce::Point<float> p) noexcept
    {
        const auto l = designLayout();
        const std::pair<juce::Rectangle<float>, Target> areas[] = {
            { l.file, Target::file }, { l.live, Target::live }, { l.play, Target::play }, { l.loop, Target::loop }, { l.bar, Target::bar }
        };
        for (const auto& [area, target] : areas)
            if (area.contains (p))
                return target;
        return Target::none;
    }

    /** Whether the player (play, loop, bar) answers: not while the live input plays or a render runs. */
    bool transportLive (const TransportView& v) noexcept { return ! v.liveInput && ! v.finishing; }

    /** The key as the state makes it: CANCEL in the play key's place while
        finishing, none where a press would do nothing. */
    Target effective (Target key, const TransportView& v) noexcept
    {
        switch (key)
        {
            case Target::file:
            case Target::live:
                return v.finishing ? Target::none : key;
            case Target::play:
                if (v.finishing)
                    return Target::cancel;
                return transportLive (v) && v.hasFile ? key : Target::none;
            case Target::loop:
                return transportLive (v) ? key : Target::none;
            case Target::bar:
                return transportLive (v) && v.hasFile && v.lengthSeconds > 0.0 ? key : Target::none;
            case Target::cancel:
            case Target::none:
                break;
        }
        return key;
    }

    double finite (double v) noexcept { return std::isfinite (v) ? v : 0.0; }

    /** The seconds the elapsed time shows: how far the render has got while
        finishing, else the position. */
    double shownSeconds (const TransportView& v) noexcept
    {
        if (v.finishing)
            return TransportStrip::shownFraction (v) * juce::jmax (0.0, finite (v.lengthSeconds));
        return v.positionSeconds;
    }

    juce::String fileLineSuffix (const TransportView& v)
    {
        const auto rate = TransportStrip::rateText (v.sampleRate);
        return (rate.isEmpty() ? juce::String() : dot + rate) + dot + TransportStrip::timeText (v.lengthSeconds);
    }

    /** Runs `paint` faded when `dimmed`. */
    template <typename Paint>
    void faded (juce::Graphics& g, bool dimmed, Paint&& paint)
    {
        if (! dimmed)
        {
            paint();
            return;
        }
        g.beginTransparencyLayer (dimmedOpacity);
        paint();
        g.endTransparencyLayer();
    }

    /** One key of a latching pair, drawn as the bounce selector draws its own:
        the selected key sits pressed in with its LED lit. */
    void paintLatchedKey (juce::Graphics& g, juce::Point<float> origin, float pairWidth, float height, int index, const juce::String& caption, bool isSelected, bool isHovered)
    {
        const auto key = kt07ui::BounceSelector::keyLayout (index, pairWidth, height, isSelected);
        const auto f = key.face.translated (origin.x, origin.y);
        const float kw = f.getWidth(), kh = f.getHeight();

        g.setColour (ck::col::lip);
        g.fillRoundedRectangle (f.translated (0.0f, isSelected ? 0.5f : 1.5f), 3.0f);

        if (isSelected)
            g.setGradientFill (juce::ColourGradient::vertical (ck::col::keyBot.darker (0.3f), f.getY(), ck::col::keyBot.darker (0.05f), f.getBottom()));
        else
            g.setGradientFill (juce::ColourGradient::vertical (isHovered ? ck::col::keyTop.brighter (0.07f) : ck::col::keyTop, f.getY(), ck::col::keyBot, f.getBottom()));
        g.fillRoundedRectangle (f, 3.0f);

        g.setColour (ck::col::keyEdge.withAlpha (static_cast<juce::uint8> (isSelected ? 0x80 : 0xcc)));
        g.drawRoundedRectangle (f.getX() + 0.5f, f.getY() + 0.5f, juce::jmax (0.0f, kw - 1.0f), juce::jmax (0.0f, kh - 1.0f), 3.0f, 1.0f);

        if (isSelected)
        {
            g.setColour (juce::Colours::black.withAlpha (static_cast<juce::uint8> (0x59)));
            g.fillRect (juce::Rectangle<float> (f.getX() + 3.0f, f.getY() + 0.5f, juce::jmax (kw - 6.0f, 0.0f), 1.5f));
        }
        else
        {
            g.setColour (juce::Colours::white.withAlpha (static_cast<juce::uint8> (0x1a)));
            g.drawLine (f.getX() + 3.0f, f.getY() + 1.5f, f.getX() + kw - 3.0f, f.getY() + 1.5f, 1.0f);
        }

        const auto font = kt07ui::BounceSelector::captionFont (caption, key);
        const float s = font.getStringWidthFloat (caption);
        const float z = key.ledZone;
        const float left = f.getX() + kw / 2.0f - (s + z) / 2.0f;
        if (z > 0.0f)
            ck::led (g, { left + 2.5f, f.getY() + kh / 2.0f }, 4.5f, isSelected, ck::col::led);

        g.setFont (font);
        g.setColour (isSelected || isHovered ? ck::col::ink : ck::col::legend);
        g.drawText (caption, juce::Rectangle<float> (left + z, f.getY(), s + 2.0f, kh), juce::Justification::centredLeft, false);
    }

    /** The play key's symbol: a triangle, or two bars while playing. */
    void paintPlaySymbol (juce::Graphics& g, juce::Rectangle<float> area, bool playing, juce::Colour colour)
    {
        const auto c = area.getCentre();
        juce::Path p;
        if (playing)
        {
            p.addRectangle (c.x - 4.5f, c.y - 5.0f, 3.0f, 10.0f);
            p.addRectangle (c.x + 1.5f, c.y - 5.0f, 3.0f, 10.0f);
        }
        else
        {
            // Its centre of mass on the key's centre: a third of the way in.
            p.addTriangle (c.x - 3.5f, c.y - 5.5f, c.x + 6.0f, c.y, c.x - 3.5f, c.y + 5.5f);
        }
        g.setColour (colour);
        g.fillPath (p);
    }
    /** Draws one line of text, left-aligned, with every "▸" in it drawn as a
        small triangle: the panel's faces have no such glyph, and not every
        system supplies one. */
    void drawLine (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area, const juce::Font& font)
    {
        constexpr juce::juce_wchar arrow = 0x25b8;
        g.setFont (font);
        if (! text.containsChar (arrow))
        {
            g.drawText (text, area, juce::Justification::centredLeft, true);
            return;
        }

        juce::Graphics::ScopedSaveState saved (g);
        g.reduceClipRegion (area.getSmallestIntegerContainer());
        const float h = font.getHeight();
        const float baseline = area.getCentreY() - h / 2.0f + font.getAscent();
        const float middle = baseline - 0.26f * h; // half the height of a lower-case letter
        float x = area.getX();
        for (auto rest = text;;)
        {
            const int at = rest.indexOfChar (arrow);
            const auto part = at < 0 ? rest : rest.substring (0, at);
            const float w = font.getStringWidthFloat (part);
            g.drawText (part, juce::Rectangle<float> (x, area.getY(), w + 1.0f, area.getHeight()), juce::Justification::centredLeft, false);
            x += w;
            if (at < 0)
                break;
            const float advance = 0.5f * h, tw = 0.28f * h, th = 0.34f * h;
            juce::Path triangle;
            const float left = x + (advance - tw) / 2.0f;
            triangle.addTriangle (left, middle - th / 2.0f, left + tw, middle, left, middle + th / 2.0f);
            g.fillPath (triangle);
            x += advance;
            rest = rest.substring (at + 1);
        }
    }
} // namespace

bool TransportView::operator== (const TransportView& o) const
{
    return std::tie (hasFile, playing, looping, liveInput, liveMuted, positionSeconds, lengthSeconds, fileName, sampleRate, message, finishing, finishProgress)
           == std::tie (o.hasFile, o.playing, o.looping, o.liveInput, o.liveMuted, o.positionSeconds, o.lengthSeconds, o.fileName, o.sampleRate, o.message, o.finishing, o.finishProgress);
}

TransportStrip::TransportStrip()
{
    // The window keeps the keyboard: the strip never takes the focus.
    setWantsKeyboardFocus (false);
    setMouseClickGrabsKeyboardFocus (false);
    setOpaque (true);
}

TransportStrip::~TransportStrip() = default;

juce::Font TransportStrip::timeFont() { return kt07ui::mono (14.0f, false); }
juce::Font TransportStrip::lineFont() { return kt07ui::sans (13.0f, 0, 0.0f); }

int TransportStrip::heightFor (int width) noexcept
{
    return juce::roundToInt (static_cast<double> (juce::jmax (0, width)) * designHeight / designWidth);
}

float TransportStrip::scaleFor (int width) noexcept
{
    return static_cast<float> (juce::jmax (0, width)) / static_cast<float> (designWidth);
}

TransportStrip::Layout TransportStrip::layoutFor (int width) noexcept
{
    auto l = designLayout();
    const float s = scaleFor (width);
    const auto scaled = [s] (juce::Rectangle<float> r)
    { return r * s; };
    l.scale = s;
    for (auto* r : { &l.file, &l.live, &l.play, &l.loop, &l.elapsed, &l.bar, &l.track, &l.total, &l.line })
        *r = scaled (*r);
    return l;
}

double TransportStrip::positionFraction (float x, juce::Rectangle<float> track) noexcept
{
    if (! (track.getWidth() > 0.0f) || ! std::isfinite (x))
        return 0.0;
    return juce::jlimit (0.0, 1.0, static_cast<double> (x - track.getX()) / static_cast<double> (track.getWidth()));
}

juce::String TransportStrip::timeText (double seconds)
{
    // Whole seconds, rounded down, so that the clock reaches the length only at the end.
    const auto whole = static_cast<long long> (std::floor (juce::jlimit (0.0, 1.0e9, finite (seconds))));
    const auto h = whole / 3600, m = (whole / 60) % 60, s = whole % 60;
    if (h > 0)
        return juce::String (h) + ":" + juce::String (m).paddedLeft ('0', 2) + ":" + juce::String (s).paddedLeft ('0', 2);
    return juce::String (m) + ":" + juce::String (s).paddedLeft ('0', 2);
}

juce::String TransportStrip::rateText (double sampleRate)
{
    if (! (finite (sampleRate) > 0.0))
        return {};
    // kHz with as many decimals as the rate needs, up to three: 44.1, 48, 22.05.
    auto text = juce::String (sampleRate / 1000.0, 3);
    if (text.containsChar ('.'))
        text = text.trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
    return text + " kHz";
}

juce::String TransportStrip::infoLine (const TransportView& v)
{
    if (v.message.isNotEmpty())
        return v.message;
    if (v.liveInput)
        return v.liveMuted ? "Live input muted against feedback: unmute it in Audio settings." : "Live input playing through.";
    if (v.hasFile)
        return v.fileName + fileLineSuffix (v);
    return juce::String (juce::CharPointer_UTF8 ("No mix open. File \xe2\x96\xb8 Open\xe2\x80\xa6, or drop a file here."));
}

juce::String TransportStrip::fittedInfoLine (const TransportView& v, const juce::Font& font, float width)
{
    const auto full = infoLine (v);
    const bool isFileLine = v.message.isEmpty() && ! v.liveInput && v.hasFile && v.fileName.isNotEmpty();
    if (! isFileLine || font.getStringWidthFloat (full) <= width)
        return full; // anything else too long is cut with an ellipsis as it is drawn

    // Shorten the name's stem, keeping its extension (the format says
    // something), the rate and the length.
    const auto& name = v.fileName;
    const int dotAt = name.lastIndexOfChar ('.');
    const auto extension = dotAt > 0 && name.length() - dotAt <= 6 ? name.substring (dotAt) : juce::String();
    const auto stem = name.dropLastCharacters (extension.length());
    const auto tail = ellipsis + extension + fileLineSuffix (v);
    const auto withStem = [&] (int keep)
    { return stem.substring (0, keep).trimEnd() + tail; };

    // The longest start of the stem that fits.
    int lo = 0, hi = stem.length() - 1;
    while (lo < hi)
    {
        const int mid = (lo + hi + 1) / 2;
        if (font.getStringWidthFloat (withStem (mid)) <= width)
            lo = mid;
        else
            hi = mid - 1;
    }
    return withStem (lo);
}

juce::String TransportStrip::finishingText (float progress)
{
    const float p = std::isfinite (progress) ? juce::jlimit (0.0f, 1.0f, progress) : 0.0f;
    // Rounded down, with a little slack for a fraction such as 0.29 that
    // floats just under its hundredths.
    const int percent = juce::jlimit (0, 100, static_cast<int> (std::floor (static_cast<double> (p) * 100.0 + 1.0e-4)));
    return "FINISHING " + juce::String (percent) + " %";
}

double TransportStrip::shownFraction (const TransportView& v) noexcept
{
    if (v.finishing)
        return std::isfinite (v.finishProgress) ? juce::jlimit (0.0, 1.0, static_cast<double> (v.finishProgress)) : 0.0;
    const double length = finite (v.lengthSeconds);
    if (! v.hasFile || length <= 0.0)
        return 0.0;
    return juce::jlimit (0.0, 1.0, finite (v.positionSeconds) / length);
}

TransportStrip::Target TransportStrip::targetAt (juce::Point<float> p, int width, const TransportView& v) noexcept
{
    const float s = scaleFor (width);
    if (s <= 0.0f)
        return Target::none;
    return effective (keyAtDesign (p / s), v);
}

juce::String TransportStrip::tooltipFor (Target target, const TransportView& v)
{
    const juce::String resting = "The player rests while the live input plays through: switch to FILE to play the mix.";
    const juce::String noMix (juce::CharPointer_UTF8 ("Open a mix to play it: Open\xe2\x80\xa6 in the File menu, or drop a file on the window."));
    switch (target)
    {
        case Target::file:
            return "Play a mix from a file through the Kalvo. Open one from the File menu, or drop it on the window.";
        case Target::live:
            return "Play the audio input through the Kalvo instead of a file. Mind the feedback if a microphone can hear the speakers.";
        case Target::cancel:
            return juce::String (juce::CharPointer_UTF8 ("Stop Finish\xe2\x80\xa6. Nothing is written: the finished file only appears once the whole mix is done."));
        case Target::play:
            if (v.finishing)
                return tooltipFor (Target::cancel, v);
            if (v.liveInput)
                return resting;
            return v.hasFile ? "Play or pause the mix." : noMix;
        case Target::loop:
            if (v.liveInput)
                return resting;
            return "Loop: start again from the top at the end of the mix, to keep listening while you adjust.";
        case Target::bar:
            if (v.finishing)
                return juce::String (juce::CharPointer_UTF8 ("How far Finish\xe2\x80\xa6 has got through the mix."));
            if (v.liveInput)
                return resting;
            return v.hasFile ? "Where the mix is playing. Click or drag to move through it." : noMix;
        case Target::none:
            break;
    }
    return {};
}

TransportStrip::Change TransportStrip::changeBetween (const TransportView& a, const TransportView& b, int width)
{
    const auto frame = [] (const TransportView& v)
    {
        // The muting shows only while the live input plays.
        return std::make_tuple (v.hasFile, v.playing, v.looping, v.liveInput, v.liveInput && v.liveMuted, v.finishing, infoLine (v), timeText (v.lengthSeconds));
    };
    if (frame (a) != frame (b))
        return Change::all;

    const float trackWidth = layoutFor (width).track.getWidth();
    const auto moving = [trackWidth] (const TransportView& v)
    {
        const int pixel = juce::roundToInt (shownFraction (v) * static_cast<double> (trackWidth));
        return std::make_tuple (pixel, timeText (shownSeconds (v)), v.finishing ? finishingText (v.finishProgress) : juce::String());
    };
    return moving (a) != moving (b) ? Change::position : Change::none;
}

void TransportStrip::setView (const TransportView& next)
{
    auto change = changeBetween (view, next, getWidth());
    view = next;

    // A seek is shown where the mouse left it until the owner's next word.
    if (holdingSeek && pressed != Target::bar)
    {
        holdingSeek = false;
        if (change == Change::none)
            change = Change::position;
    }

    if (change == Change::all)
        repaint();
    else if (change == Change::position)
        repaint (positionArea());
}

juce::Rectangle<int> TransportStrip::positionArea() const
{
    const auto l = layoutFor (getWidth());
    return l.elapsed.getUnion (l.total).expanded (2.0f * l.scale).getSmallestIntegerContainer();
}

void TransportStrip::paint (juce::Graphics& g)
{
    g.reduceClipRegion (getLocalBounds());
    g.fillAll (kt07ui::colours::bg);

    const float s = scaleFor (getWidth());
    if (s <= 0.0f)
        return;
    g.addTransform (juce::AffineTransform::scale (s));

    {
        // Drawn where it would sit under the editor's design surface, so that
        // the grain's tiles line up with the editor's.
        juce::Graphics::ScopedSaveState saved (g);
        g.addTransform (juce::AffineTransform::translation (0.0f, -static_cast<float> (editorDesignHeight)));
        ck::cabinet (g, cabinetArea.translated (0.0f, static_cast<float> (editorDesignHeight)), 8.0f);
    }

    const auto l = designLayout();
    const auto shows = [this] (Target key)
    { return effective (key, view); };
    const auto isHovered = [this, &shows] (Target key)
    { return hovered != Target::none && hovered == shows (key); };
    const auto isPressed = [this, &shows] (Target key)
    { return pressed != Target::none && pressed == shows (key) && pressed == hovered; };

    // The source switch.
    faded (g, view.finishing, [&]
           {
               const float pairWidth = l.live.getRight() - l.file.getX();
               paintLatchedKey (g, l.file.getPosition(), pairWidth, keyHeight, 0, "FILE", ! view.liveInput, isHovered (Target::file));
               paintLatchedKey (g, l.file.getPosition(), pairWidth, keyHeight, 1, "LIVE INPUT", view.liveInput, isHovered (Target::live)); });

    // Play and pause, or CANCEL while finishing.
    if (view.finishing)
    {
        ck::Key::paintKey (g, l.play, "CANCEL", isHovered (Target::play), isPressed (Target::play), false, false, 10.0f, ck::col::led);
    }
    else
    {
        faded (g, shows (Target::play) == Target::none, [&]
               {
                   const bool hover = isHovered (Target::play), down = isPressed (Target::play);
                   ck::Key::paintKey (g, l.play, {}, hover, down, true, view.playing, 10.0f, ck::col::led);
                   // The symbol sits where the caption would, right of the LED.
                   const auto face = ck::Key::face (l.play, down);
                   const auto symbolArea = face.withTrimmedLeft (20.0f).withTrimmedRight (10.0f);
                   paintPlaySymbol (g, symbolArea, view.playing, hover ? ck::col::ink : keyCaption); });
    }

    faded (g, shows (Target::loop) == Target::none, [&]
           { ck::Key::paintKey (g, l.loop, "LOOP", isHovered (Target::loop), view.looping || isPressed (Target::loop), true, view.looping, 10.0f, ck::col::led); });

    // The times either side of the bar.
    const bool transportAnswers = transportLive (view) && view.hasFile;
    g.setFont (timeFont());
    g.setColour (transportAnswers || view.finishing ? ck::col::ink : ck::col::legend);
    g.drawText (timeText (holdingSeek ? seekFraction * finite (view.lengthSeconds) : shownSeconds (view)), l.elapsed, juce::Justification::centredRight, false);
    g.setColour (transportAnswers || view.finishing ? ck::col::label : ck::col::legend);
    g.drawText (timeText (view.hasFile ? view.lengthSeconds : 0.0), l.total, juce::Justification::centredLeft, false);

    // The bar behind its glass.
    ck::window (g, l.bar);
    if (view.finishing)
    {
        const float p = static_cast<float> (shownFraction (view));
        const auto band = juce::Rectangle<float> (l.track.getX(), l.bar.getY() + 6.0f, l.track.getWidth(), l.bar.getHeight() - 12.0f);
        g.setColour (ck::col::hot.withAlpha (kt07ui::alphaOf (0.1f)));
        g.fillRoundedRectangle (band, 1.5f);
        if (p > 0.0f)
        {
            const auto done = band.withWidth (band.getWidth() * p);
            g.setColour (ck::col::hot.withAlpha (kt07ui::alphaOf (0.4f)));
            g.fillRoundedRectangle (done, 1.5f);
            // A lit leading edge, where the render has got to.
            const auto edge = juce::Rectangle<float> (done.getRight() - 2.0f, done.getY(), 2.0f, done.getHeight());
            g.setColour (ck::col::hot.withAlpha (kt07ui::alphaOf (0.25f)));
            g.fillRoundedRectangle (edge.expanded (1.5f, 0.0f), 1.5f);
            g.setColour (ck::col::hot);
            g.fillRoundedRectangle (edge.withLeft (juce::jmax (done.getX(), edge.getX())), 1.0f);
        }
        g.setFont (kt07ui::caps (10.0f));
        g.setColour (ck::col::ink);
        g.drawText (finishingText (view.finishProgress), l.bar, juce::Justification::centred, false);
    }
    else
    {
        faded (g, ! transportLive (view), [&]
               {
                   const float cy = l.bar.getCentreY();
                   const auto rail = juce::Rectangle<float> (l.track.getX(), cy - 2.0f, l.track.getWidth(), 4.0f);
                   g.setColour (ck::col::vfd.withAlpha (kt07ui::alphaOf (0.12f)));
                   g.fillRoundedRectangle (rail, 1.0f);
                   if (! view.hasFile)
                       return;

                   const float p = static_cast<float> (holdingSeek ? seekFraction : shownFraction (view));
                   const float x = l.track.getX() + p * l.track.getWidth();
                   if (p > 0.0f)
                   {
                       const auto played = rail.withRight (x);
                       g.setColour (ck::col::vfd.withAlpha (kt07ui::alphaOf (0.18f)));
                       g.fillRoundedRectangle (played.expanded (1.5f), 2.0f);
                       g.setColour (ck::col::vfd);
                       g.fillRoundedRectangle (played, 1.0f);
                   }
                   // The playhead: a bright line with a glow.
                   const auto head = juce::Rectangle<float> (x - 1.0f, l.bar.getY() + 6.0f, 2.0f, l.bar.getHeight() - 12.0f);
                   g.setColour (ck::col::ink.withAlpha (kt07ui::alphaOf (0.2f)));
                   g.fillRoundedRectangle (head.expanded (1.5f), 2.0f);
                   g.setColour (ck::col::ink);
                   g.fillRoundedRectangle (head, 1.0f); });
    }

    // The line under the row: the mix, the live input, or a message.
    const auto font = lineFont();
    if (view.message.isNotEmpty() || (view.liveInput && view.liveMuted))
        g.setColour (kt07ui::colours::amber);
    else if (! view.hasFile && ! view.liveInput)
        g.setColour (ck::col::legend);
    else
        g.setColour (ck::col::label);
    drawLine (g, fittedInfoLine (view, font, l.line.getWidth()), l.line, font);
}

void TransportStrip::setHovered (Target t)
{
    if (t == hovered)
        return;
    hovered = t;
    setMouseCursor (t == Target::none ? juce::MouseCursor::NormalCursor : juce::MouseCursor::PointingHandCursor);
    repaint();
}

void TransportStrip::mouseMove (const juce::MouseEvent& e)
{
    setHovered (targetAt (e.position, getWidth(), view));
}

void TransportStrip::mouseExit (const juce::MouseEvent&)
{
    setHovered (Target::none);
}

void TransportStrip::seekTo (float x)
{
    // A render or the live input may have taken over since the press.
    if (effective (Target::bar, view) == Target::none)
        return;
    const double fraction = positionFraction (x, layoutFor (getWidth()).track);
    if (holdingSeek && fraction == seekFraction)
        return;
    holdingSeek = true;
    seekFraction = fraction;
    repaint (positionArea());
    if (onSeek)
        onSeek (fraction);
}

void TransportStrip::mouseDown (const juce::MouseEvent& e)
{
    const auto t = targetAt (e.position, getWidth(), view);
    setHovered (t);
    pressed = t;
    switch (t)
    {
        case Target::file:
        case Target::live:
            // Like the bounce selector: the other key switches at once, the
            // selected one does nothing.
            pressed = Target::none;
            if ((t == Target::live) != view.liveInput && onSourceChange)
                onSourceChange (t == Target::live);
            break;
        case Target::bar:
            holdingSeek = false;
            seekTo (e.position.x);
            break;
        case Target::play:
        case Target::cancel:
        case Target::loop:
            repaint();
            break;
        case Target::none:
            break;
    }
}

void TransportStrip::mouseDrag (const juce::MouseEvent& e)
{
    if (pressed == Target::bar)
    {
        seekTo (e.position.x);
        return;
    }
    // A key shows itself pressed only while the mouse is still on it.
    setHovered (targetAt (e.position, getWidth(), view) == pressed ? pressed : Target::none);
}

void TransportStrip::mouseUp (const juce::MouseEvent& e)
{
    const auto was = std::exchange (pressed, Target::none);
    const auto under = targetAt (e.position, getWidth(), view);
    setHovered (under);
    repaint();
    if (was == Target::bar || was != under)
        return;

    // A key acts when it is released over itself.
    if (was == Target::play && onPlayPause)
        onPlayPause();
    else if (was == Target::cancel && onCancelFinish)
        onCancelFinish();
    else if (was == Target::loop && onLoopToggle)
        onLoopToggle();
}

juce::String TransportStrip::getTooltip()
{
    const float s = scaleFor (getWidth());
    if (s <= 0.0f)
        return {};
    return tooltipFor (keyAtDesign (getMouseXYRelative().toFloat() / s), view);
}

} // namespace kalvo::standalone

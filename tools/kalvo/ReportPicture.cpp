#include "ReportPicture.h"

#include "StreamingServices.h"

#include "audio/engine/Ceiling.h"
#include "editor/ReadyPanelRules.h"
#include "editor/ReadyRows.h"
#include "ui/DrawingKit.h"
#include "ui/Fonts.h"
#include "ui/Palette.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

namespace kalvo::tool
{
namespace picture
{
    namespace
    {
        constexpr float margin = 32.0f;
        constexpr float gap = 24.0f;
        constexpr float leftWidth = static_cast<float> (kt07ui::readyPanel::width);
        constexpr float rightX = margin + leftWidth + gap;
        constexpr float rightWidth = static_cast<float> (width) - margin - rightX;
        constexpr float top = 136.0f;
        constexpr float plotHeight = 384.0f;
        constexpr float bottomTop = top + 2.0f * plotHeight + gap + gap;
    } // namespace

    juce::Rectangle<float> header() noexcept { return { margin, 24.0f, static_cast<float> (width) - 2.0f * margin, 88.0f }; }
    juce::Rectangle<float> panel() noexcept { return { margin, top, leftWidth, static_cast<float> (kt07ui::readyPanel::height) }; }
    juce::Rectangle<float> loudnessPlot() noexcept { return { rightX, top, rightWidth, plotHeight }; }
    juce::Rectangle<float> peakPlot() noexcept { return { rightX, top + plotHeight + gap, rightWidth, plotHeight }; }

    juce::Rectangle<float> tone() noexcept
    {
        const float y = panel().getBottom() + gap;
        return { margin, y, leftWidth, peakPlot().getBottom() - y };
    }

    juce::Rectangle<float> figures() noexcept { return { margin, bottomTop, 600.0f, static_cast<float> (height) - margin - bottomTop }; }

    juce::Rectangle<float> services() noexcept
    {
        const float x = figures().getRight() + gap;
        return { x, bottomTop, static_cast<float> (width) - margin - x, figures().getHeight() };
    }

    juce::Rectangle<float> frameOf (juce::Rectangle<float> box) noexcept
    {
        return { box.getX() + 64.0f, box.getY() + 48.0f, box.getWidth() - 84.0f, box.getHeight() - 48.0f - 40.0f };
    }

    std::string timeLabel (double seconds)
    {
        const auto whole = static_cast<long long> (std::floor (std::max (0.0, seconds) + 1.0e-6));
        char text[32];
        std::snprintf (text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
        return text;
    }

    std::vector<Tick> timeTicks (double seconds, float frameWidth)
    {
        constexpr double steps[] = { 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600 };
        constexpr double minSpacing = 72.0;
        const double length = std::max (seconds, 1.0);
        double step = steps[std::size (steps) - 1];
        for (double s : steps)
            if (static_cast<double> (frameWidth) * s / length >= minSpacing)
            {
                step = s;
                break;
            }
        std::vector<Tick> ticks;
        for (double t = 0.0; t <= length + 1.0e-9; t += step)
            ticks.push_back ({ t, timeLabel (t) });
        return ticks;
    }

    std::vector<Tick> levelTicks (double low, double high, double step)
    {
        std::vector<Tick> ticks;
        if (! (step > 0.0) || ! (high >= low))
            return ticks;
        for (double v = std::ceil (low / step) * step; v <= high + 1.0e-9; v += step)
        {
            const auto rounded = std::round (v);
            std::string label = rounded < 0.0 ? "\xe2\x88\x92" + std::to_string (static_cast<long long> (-rounded)) : std::to_string (static_cast<long long> (rounded));
            ticks.push_back ({ v, label });
        }
        return ticks;
    }

    std::pair<double, double> loudnessRange (const Measurements& m)
    {
        double quietest = 0.0;
        for (double v : { m.input.integratedLufs, m.output.integratedLufs })
            if (v > -70.0)
                quietest = std::min (quietest, v);
        const double low = std::clamp (std::floor ((quietest - 24.0) / 6.0) * 6.0, -60.0, -24.0);
        return { low, 0.0 };
    }

    namespace
    {
        constexpr float comparisonTop = static_cast<float> (height) - margin + gap;
        constexpr float spectrumWidth = 1000.0f;
        constexpr float spectrumHeight = 420.0f;
        constexpr float lowerTop = comparisonTop + spectrumHeight + gap;
        constexpr float lowerHeight = 360.0f;
    } // namespace

    int heightFor (bool withReference) noexcept
    {
        return withReference ? static_cast<int> (lowerTop + lowerHeight + margin) : height;
    }

    juce::Rectangle<float> spectrumPlot() noexcept { return { margin, comparisonTop, spectrumWidth, spectrumHeight }; }

    juce::Rectangle<float> referenceBands() noexcept
    {
        const float x = spectrumPlot().getRight() + gap;
        return { x, comparisonTop, static_cast<float> (width) - margin - x, spectrumHeight };
    }

    juce::Rectangle<float> referenceFigures() noexcept { return { margin, lowerTop, figures().getWidth(), lowerHeight }; }

    juce::Rectangle<float> referenceSentences() noexcept
    {
        const float x = referenceFigures().getRight() + gap;
        return { x, lowerTop, static_cast<float> (width) - margin - x, lowerHeight };
    }

    float frequencyX (juce::Rectangle<float> frame, double hz) noexcept
    {
        const double f = std::log (std::clamp (hz, spectrumLowHz, spectrumHighHz) / spectrumLowHz) / std::log (spectrumHighHz / spectrumLowHz);
        return frame.getX() + static_cast<float> (f) * frame.getWidth();
    }

    std::vector<Tick> frequencyTicks()
    {
        std::vector<Tick> ticks;
        for (double decade = 10.0; decade <= spectrumHighHz; decade *= 10.0)
            for (const double step : { 1.0, 2.0, 5.0 })
            {
                const double hz = decade * step;
                if (hz < spectrumLowHz - 1.0e-9 || hz > spectrumHighHz + 1.0e-9)
                    continue;
                const auto whole = static_cast<long long> (std::lround (hz));
                ticks.push_back ({ hz, whole >= 1000 ? std::to_string (whole / 1000) + "k" : std::to_string (whole) });
            }
        return ticks;
    }

    std::pair<double, double> spectrumRange (const Comparison& c)
    {
        double highest = -1.0e9;
        for (const auto& band : c.spectrum)
            highest = std::max ({ highest, band.mixDb, band.referenceDb });
        if (c.spectrum.empty() || ! std::isfinite (highest))
            return { -60.0, 0.0 };
        const double high = std::ceil ((highest + 3.0) / 6.0) * 6.0;
        return { high - 60.0, high };
    }

    int albumHeight (size_t tracks) noexcept
    {
        return 320 + 44 * static_cast<int> (std::max<size_t> (tracks, 1));
    }
} // namespace picture

namespace
{
    namespace col = ck::col;
    namespace colours = kt07ui::colours;

    juce::String utf8 (const std::string& s) { return juce::String::fromUTF8 (s.c_str()); }

    std::string signedDb (double v)
    {
        if (std::abs (v) < 0.05)
            return "0.0 dB";
        return (v > 0.0 ? "+" : "") + kt07ui::dbStr (static_cast<float> (v)) + " dB";
    }

    void text (juce::Graphics& g, const std::string& s, juce::Rectangle<float> area, juce::Font font, juce::Colour colour, juce::Justification j = juce::Justification::centredLeft)
    {
        g.setColour (colour);
        g.setFont (font);
        g.drawText (utf8 (s), area, j, true);
    }

    /** A section's title, in the panel's caps. */
    void sectionTitle (juce::Graphics& g, juce::Rectangle<float> box, const std::string& title)
    {
        text (g, title, { box.getX() + 16.0f, box.getY() + 10.0f, box.getWidth() - 32.0f, 24.0f }, kt07ui::sans (15.5f, 2, 0.05f), colours::text);
    }

    struct Curve
    {
        const std::vector<float>* points;
        double firstTime; // of point 0, seconds
        double step; // between points, seconds
        juce::Colour colour;
        std::string label;
    };

    struct Level
    {
        double value;
        juce::Colour colour;
        std::string label;
    };

    float xOf (juce::Rectangle<float> frame, double t, double seconds)
    {
        return frame.getX() + static_cast<float> (t / std::max (seconds, 1.0)) * frame.getWidth();
    }

    float yOf (juce::Rectangle<float> frame, double v, double low, double high)
    {
        const double f = (std::clamp (v, low, high) - low) / (high - low);
        return frame.getBottom() - static_cast<float> (f) * frame.getHeight();
    }

    /** A curve drawn column by column. Where a pixel column holds many points
        (a long file) it is filled from their lowest to their highest, joined to
        the column before, so peaks stay visible and the drawing costs the same
        for two hours as for two minutes; a sparse curve is a line. */
    void drawCurve (juce::Graphics& g, juce::Rectangle<float> frame, const Curve& c, double seconds, double low, double high)
    {
        const auto& p = *c.points;
        if (p.empty())
            return;
        const double length = std::max (seconds, 1.0);
        const double pointsPerColumn = length / c.step / static_cast<double> (frame.getWidth());
        const auto y = [&] (float v)
        { return yOf (frame, v, low, high); };
        g.setColour (c.colour);

        if (pointsPerColumn <= 1.0)
        {
            juce::Path path;
            for (size_t i = 0; i < p.size(); ++i)
            {
                const float x = xOf (frame, c.firstTime + static_cast<double> (i) * c.step, seconds);
                if (i == 0)
                    path.startNewSubPath (x, y (p[i]));
                else
                    path.lineTo (x, y (p[i]));
            }
            g.strokePath (path, juce::PathStrokeType (1.6f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
            return;
        }

        const auto columns = static_cast<int> (std::ceil (frame.getWidth()));
        size_t i = 0;
        float previous = 0.0f;
        bool started = false;
        for (int col = 0; col < columns && i < p.size(); ++col)
        {
            const double columnEnd = (col + 1) * length / static_cast<double> (frame.getWidth());
            float lowest = 1.0e9f, highest = -1.0e9f, last = 0.0f;
            bool any = false;
            for (; i < p.size() && c.firstTime + static_cast<double> (i) * c.step < columnEnd; ++i)
            {
                lowest = std::min (lowest, p[i]);
                highest = std::max (highest, p[i]);
                last = p[i];
                any = true;
            }
            if (! any)
                continue;
            if (started)
            {
                lowest = std::min (lowest, previous);
                highest = std::max (highest, previous);
            }
            const float top = y (highest), bottom = y (lowest);
            g.fillRect (juce::Rectangle<float> (frame.getX() + static_cast<float> (col) - 0.3f, top - 0.8f, 1.6f, bottom - top + 1.6f));
            previous = last;
            started = true;
        }
    }

    /** A swatch and its label in a plot's legend, right to left from `right`;
        returns the new right edge. */
    float legendEntry (juce::Graphics& g, float right, float y, juce::Colour colour, const std::string& label, bool dashed)
    {
        const auto font = kt07ui::sans (12.5f, 0, 0.0f);
        const float w = font.getStringWidthFloat (utf8 (label));
        text (g, label, { right - w, y, w + 2.0f, 18.0f }, font, colours::dim);
        const float x1 = right - w - 8.0f;
        g.setColour (colour);
        if (dashed)
        {
            const float dashes[] { 4.0f, 3.0f };
            g.drawDashedLine ({ x1 - 22.0f, y + 9.0f, x1, y + 9.0f }, dashes, 2, 2.0f);
        }
        else
            g.fillRect (x1 - 22.0f, y + 8.0f, 22.0f, 2.5f);
        return x1 - 22.0f - 18.0f;
    }

    /** A column of the grid at `x` with its label under the frame. */
    struct Column
    {
        float x;
        std::string label;
    };

    /** A plot's grid and labelled axes: a line and a label at each level
        tick, a line and a label at each column, the level's unit over its
        labels, the other axis's unit under the frame's right end, and the
        frame's outline. */
    void drawAxes (juce::Graphics& g, juce::Rectangle<float> box, juce::Rectangle<float> frame, double low, double high, double levelStep, const std::vector<Column>& columns, const char* unit, const char* columnUnit)
    {
        const auto labelFont = kt07ui::mono (12.0f, false);
        g.setColour (colours::grid);
        for (const auto& t : picture::levelTicks (low, high, levelStep))
        {
            const float y = yOf (frame, t.value, low, high);
            g.fillRect (frame.getX(), y, frame.getWidth(), 1.0f);
            text (g, t.label, { box.getX() + 4.0f, y - 8.0f, frame.getX() - box.getX() - 12.0f, 16.0f }, labelFont, colours::mute, juce::Justification::centredRight);
            g.setColour (colours::grid);
        }
        for (const auto& c : columns)
        {
            g.setColour (colours::grid);
            g.fillRect (c.x, frame.getY(), 1.0f, frame.getHeight());
            text (g, c.label, { c.x - 34.0f, frame.getBottom() + 6.0f, 68.0f, 16.0f }, labelFont, colours::mute, juce::Justification::centred);
        }
        text (g, unit, { box.getX() + 4.0f, frame.getY() - 24.0f, frame.getX() - box.getX() - 12.0f, 16.0f }, kt07ui::sans (11.5f, 2, 0.05f), colours::dim, juce::Justification::centredRight);
        text (g, columnUnit, { frame.getRight() - 120.0f, frame.getBottom() + 22.0f, 120.0f, 16.0f }, kt07ui::sans (11.5f, 2, 0.05f), colours::dim, juce::Justification::centredRight);

        g.setColour (colours::line);
        g.drawRect (frame, 1.0f);
    }

    /** A plot over time: glass, grid, labelled axes, the curves, the marked
        levels and the legend. */
    void drawPlot (juce::Graphics& g,
                   juce::Rectangle<float> box,
                   const std::string& title,
                   const char* unit,
                   double low,
                   double high,
                   double levelStep,
                   double seconds,
                   const std::vector<Curve>& curves,
                   const std::vector<Level>& levels,
                   const std::string& emptyNote = {})
    {
        ck::window (g, box);
        sectionTitle (g, box, title);
        const auto frame = picture::frameOf (box);

        std::vector<Column> columns;
        for (const auto& t : picture::timeTicks (seconds, frame.getWidth()))
            columns.push_back ({ xOf (frame, t.value, seconds), t.label });
        drawAxes (g, box, frame, low, high, levelStep, columns, unit, "TIME (M:SS)");

        {
            juce::Graphics::ScopedSaveState clip (g);
            g.reduceClipRegion (frame.toNearestInt());
            // The marked levels go over the curves, so a dense curve cannot hide them.
            for (const auto& c : curves)
                drawCurve (g, frame, c, seconds, low, high);
            for (const auto& l : levels)
            {
                const float y = yOf (frame, l.value, low, high);
                const float dashes[] { 6.0f, 4.0f };
                g.setColour (l.colour);
                g.drawDashedLine ({ frame.getX(), y, frame.getRight(), y }, dashes, 2, 1.5f);
            }
            bool empty = true;
            for (const auto& c : curves)
                empty = empty && c.points->empty();
            if (empty && ! emptyNote.empty())
                text (g, emptyNote, frame, kt07ui::sans (14.0f, 0, 0.0f), colours::mute, juce::Justification::centred);
        }

        float right = box.getRight() - 16.0f;
        for (auto l = levels.rbegin(); l != levels.rend(); ++l)
            right = legendEntry (g, right, box.getY() + 13.0f, l->colour, l->label, true);
        for (auto c = curves.rbegin(); c != curves.rend(); ++c)
            right = legendEntry (g, right, box.getY() + 13.0f, c->colour, c->label, false);
    }

    const juce::Colour inputColour { 0xff7f9fc4 }; // a cool blue beside the panel's teal and amber
    const juce::Colour outputColour = col::vfd;
    const juce::Colour streamedColour = colours::amber;
    const juce::Colour ceilingColour = col::hot;

    void drawHeader (juce::Graphics& g, const FileReport& r, const std::string& name)
    {
        const auto area = picture::header();
        const juce::SharedResourcePointer<ck::Logo> logo;
        if (logo->drawable != nullptr)
            ck::drawLogo (g, *logo->drawable, { area.getX(), area.getY() + 8.0f, 72.0f, 72.0f });

        const float x = area.getX() + 92.0f;
        text (g, name, { x, area.getY() + 8.0f, area.getWidth() - 92.0f - 360.0f, 40.0f }, kt07ui::sans (30.0f, 2, 0.0f), col::ink);
        const auto rate = r.sampleRate >= 1000.0 ? fixed (r.sampleRate / 1000.0, r.sampleRate == std::floor (r.sampleRate / 1000.0) * 1000.0 ? 0 : 1) + " kHz" : "";
        const auto line = kt07ui::durationText (static_cast<float> (r.seconds)) + "  \xc2\xb7  " + rate + "  \xc2\xb7  " + (r.channels == 1 ? "mono" : "stereo")
                          + "  \xc2\xb7  bouncing for " + (r.in.mastering ? "mastering" : "streaming");
        text (g, line, { x, area.getY() + 50.0f, area.getWidth() - 92.0f - 360.0f, 24.0f }, kt07ui::sans (16.0f, 0, 0.0f), colours::dim);

        const auto pill = kt07ui::readyPillText (kt07ui::countRows (r.verdicts.rows), r.in.mastering);
        text (g, "Z5MW KALVO", { area.getRight() - 360.0f, area.getY() + 10.0f, 360.0f, 20.0f }, kt07ui::sans (12.0f, 2, 0.12f), col::legend, juce::Justification::centredRight);
        text (g, pill, { area.getRight() - 360.0f, area.getY() + 34.0f, 360.0f, 40.0f }, kt07ui::sans (26.0f, 2, 0.04f), col::ink, juce::Justification::centredRight);
    }

    /** The Ready panel's rows exactly as the window paints them (without the
        HEAR keys, which a picture cannot press), its title and status line. */
    void drawPanel (juce::Graphics& g, const FileReport& r)
    {
        const auto area = picture::panel();
        const float w = area.getWidth();
        juce::Graphics::ScopedSaveState state (g);
        g.setOrigin (area.getPosition().toInt());
        g.reduceClipRegion (0, 0, static_cast<int> (w), static_cast<int> (area.getHeight()));
        const juce::Rectangle<float> local { 0.0f, 0.0f, w, area.getHeight() };

        g.setColour (col::glass2);
        g.fillRoundedRectangle (local, 4.0f);
        g.setColour (col::edge);
        g.drawRoundedRectangle (local.reduced (0.5f), 4.0f, 1.0f);

        text (g, "READY TO SEND?", { 22.0f, 16.0f, 260.0f, 26.0f }, kt07ui::sans (21.0f, 2, 0.04f), colours::text);
        text (g, "BOUNCING FOR", { 22.0f, 58.0f, 100.0f, 32.0f }, kt07ui::sans (11.8f, 2, 0.05f), colours::dim);
        text (g, r.in.mastering ? "MASTERING" : "STREAMING", { 130.0f, 58.0f, 160.0f, 32.0f }, kt07ui::sans (13.5f, 2, 0.05f), colours::text);

        std::vector<juce::Rectangle<float>> keys;
        const float y = kt07ui::paintReadyRows (g, r.verdicts.rows, w, false, 0, -1, keys);
        g.setColour (kt07ui::readyRowSeparator());
        g.fillRect (22.0f, y, w - 42.0f, 1.0f);
        text (g, r.verdicts.statusLine, { 22.0f, area.getHeight() - 40.0f, w - 44.0f, 24.0f }, kt07ui::sans (11.21f, 2, 0.05f), colours::mute);
    }

    void drawTone (juce::Graphics& g, const FileReport& r)
    {
        const auto box = picture::tone();
        ck::window (g, box);
        sectionTitle (g, box, "TONE AGAINST A FINISHED RECORD");

        const auto& rep = r.in.report;
        const float values[] { rep.toneLowDb, rep.toneLowMidDb, rep.tonePresDb, rep.toneAirDb };
        const auto& shape = kt07ui::finishedRecordShape();

        const float scaleX = box.getX() + 96.0f;
        const float scaleW = box.getWidth() - 96.0f - 72.0f;
        const auto xAt = [&] (double v)
        { return scaleX + static_cast<float> ((std::clamp (v, picture::toneLow, picture::toneHigh) - picture::toneLow) / (picture::toneHigh - picture::toneLow)) * scaleW; };

        const float rowsTop = box.getY() + 52.0f;
        const float rowH = (box.getHeight() - 52.0f - 56.0f) / 4.0f;
        const auto labelFont = kt07ui::sans (13.5f, 2, 0.03f);
        const bool heard = rep.toneSeconds >= 20.0f;
        for (size_t i = 0; i < shape.size() && i < 4; ++i)
        {
            const float y = rowsTop + static_cast<float> (i) * rowH;
            const float cy = y + rowH / 2.0f;
            text (g, juce::String (shape[i].name).toUpperCase().toStdString(), { box.getX() + 16.0f, y, 80.0f, rowH }, labelFont, colours::text);

            // The finished-record range, and the band's level as a bar from 0.
            g.setColour (colours::teal.withAlpha (0.16f));
            g.fillRect (juce::Rectangle<float>::leftTopRightBottom (xAt (shape[i].low), y + 6.0f, xAt (shape[i].high), y + rowH - 6.0f));
            const bool inside = values[i] > shape[i].low && values[i] < shape[i].high;
            const auto colour = ! heard ? colours::mute : (inside ? colours::teal : colours::amber);
            g.setColour (colour);
            const float x0 = xAt (0.0), x1 = xAt (values[i]);
            g.fillRect (juce::Rectangle<float>::leftTopRightBottom (std::min (x0, x1), cy - 5.0f, std::max (x0, x1) + 1.0f, cy + 5.0f));
            text (g, signedDb (values[i]), { scaleX + scaleW + 6.0f, y, 70.0f, rowH }, kt07ui::mono (12.5f, false), colours::dim);
        }

        const float axisY = rowsTop + 4.0f * rowH + 4.0f;
        g.setColour (colours::line);
        g.fillRect (scaleX, axisY, scaleW, 1.0f);
        for (const auto& t : picture::levelTicks (picture::toneLow, picture::toneHigh, 5.0))
        {
            const float x = xAt (t.value);
            g.setColour (t.value == 0.0 ? colours::mute : colours::grid);
            g.fillRect (x, rowsTop, 1.0f, axisY - rowsTop);
            text (g, t.label, { x - 20.0f, axisY + 4.0f, 40.0f, 16.0f }, kt07ui::mono (12.0f, false), colours::mute, juce::Justification::centred);
        }
        text (g, "dB against 500 Hz to 2 kHz", { scaleX, axisY + 22.0f, scaleW, 16.0f }, kt07ui::sans (12.0f, 0, 0.0f), colours::dim, juce::Justification::centredRight);
        if (! heard)
            text (g, "Not enough music yet to judge the tone.", { box.getX() + 16.0f, axisY + 22.0f, scaleW, 16.0f }, kt07ui::sans (12.5f, 0, 0.0f), colours::mute);
    }

    /** A table's rows: cells at the given column edges. */
    void tableRow (juce::Graphics& g, float y, float rowH, const std::vector<float>& xs, const std::vector<std::string>& cells, juce::Font font, juce::Colour colour)
    {
        for (size_t i = 0; i < cells.size() && i < xs.size(); ++i)
        {
            const float right = i + 1 < xs.size() ? xs[i + 1] - 8.0f : xs[i] + 900.0f;
            text (g, cells[i], { xs[i], y, right - xs[i], rowH }, font, colour);
        }
    }

    void drawFigures (juce::Graphics& g, const FileReport& r)
    {
        const auto box = picture::figures();
        ck::window (g, box);
        sectionTitle (g, box, "FIGURES");
        const auto& m = r.measured;
        const auto& rep = r.in.report;
        const std::vector<float> xs { box.getX() + 16.0f, box.getX() + 230.0f, box.getX() + 400.0f };
        const float rowH = 22.0f;
        float y = box.getY() + 44.0f;
        const auto head = kt07ui::sans (11.5f, 2, 0.06f);
        const auto body = kt07ui::sans (13.5f, 0, 0.0f);
        tableRow (g, y, rowH, xs, { "", "INPUT", "OUTPUT" }, head, colours::dim);
        y += rowH + 2.0f;
        const std::vector<std::vector<std::string>> rows {
            { "Integrated loudness", levelText (m.input.integratedLufs, "LUFS"), levelText (m.output.integratedLufs, "LUFS") },
            { "Loudness range", rangeText (m.input), rangeText (m.output) },
            { "Max short-term", levelText (m.input.maxShortTermLufs, "LUFS"), levelText (m.output.maxShortTermLufs, "LUFS") },
            { "Max momentary", levelText (m.input.maxMomentaryLufs, "LUFS"), levelText (m.output.maxMomentaryLufs, "LUFS") },
            { "True peak", "", levelText (rep.truePeakDb, "dBTP", -119.0) },
            { "Peak after streaming", "", levelText (rep.streamedPeakDb, "dBTP", -119.0) },
            { "Peak (trimmed input)", levelText (rep.inputPeakDb, "dBFS", -119.0), "" },
            { "PLR (trimmed input)", fixed (rep.plrDb, 1) + " dB", "" },
            { "Low-end correlation", "", fixed (rep.lowCorrelation, 2) },
            { "Harsh spikes", "", fixed (rep.harshPerMinute, 1) + " a minute" },
        };
        for (const auto& row : rows)
        {
            tableRow (g, y, rowH, xs, row, body, colours::text);
            y += rowH;
        }
    }

    void drawServices (juce::Graphics& g, const FileReport& r)
    {
        const auto box = picture::services();
        ck::window (g, box);
        sectionTitle (g, box, "ON STREAMING SERVICES");
        const std::vector<float> xs { box.getX() + 16.0f, box.getX() + 150.0f, box.getX() + 250.0f, box.getX() + 340.0f };
        const float rowH = 26.0f;
        float y = box.getY() + 44.0f;
        tableRow (g, y, rowH, xs, { "SERVICE", "PLAYS AT", "GAIN", "WHAT HAPPENS TO THE OUTPUT" }, kt07ui::sans (11.5f, 2, 0.06f), colours::dim);
        y += rowH;
        for (const auto& p : playbackOnServices (r.measured.output.integratedLufs, r.in.report.truePeakDb))
        {
            tableRow (g, y, rowH, xs, { p.name, kt07ui::dbStr (p.referenceLufs) + " LUFS", signedDb (p.gainDb), p.sentence }, kt07ui::sans (13.5f, 0, 0.0f), colours::text);
            y += rowH;
        }
        text (g, "Output " + levelText (r.measured.output.integratedLufs, "LUFS") + ", true peak " + levelText (r.in.report.truePeakDb, "dBTP", -119.0) + ".", { xs[0], box.getBottom() - 32.0f, box.getWidth() - 32.0f, 20.0f }, kt07ui::sans (12.5f, 0, 0.0f), colours::mute);
    }

    /** The mix is drawn in the loudness plot's colour for it: the input's on a
        check, the output's on a render; the reference in the panel's ink. */
    juce::Colour mixColour (const Comparison& c) { return c.finishedMix ? outputColour : inputColour; }
    const juce::Colour referenceColour = col::ink;

    std::string mixName (const Comparison& c) { return c.finishedMix ? "finished mix" : "mix"; }

    /** The two long-term spectra over each other, the reference's moved by the
        loudness difference. */
    void drawSpectrum (juce::Graphics& g, const Comparison& c)
    {
        const auto box = picture::spectrumPlot();
        ck::window (g, box);
        sectionTitle (g, box, "SPECTRUM AGAINST THE REFERENCE");
        const auto frame = picture::frameOf (box);
        const auto [low, high] = picture::spectrumRange (c);

        std::vector<Column> columns;
        for (const auto& t : picture::frequencyTicks())
            columns.push_back ({ picture::frequencyX (frame, t.value), t.label });
        drawAxes (g, box, frame, low, high, 6.0, columns, "dB", "FREQUENCY (HZ)");
        text (g, "Third-octave bands of the mid signal, without the tone's tilt; the reference moved " + signedDb (c.matchDb) + " to the mix's loudness.", { frame.getX(), frame.getBottom() + 22.0f, frame.getWidth() - 130.0f, 16.0f }, kt07ui::sans (12.0f, 0, 0.0f), colours::dim);

        {
            juce::Graphics::ScopedSaveState clip (g);
            g.reduceClipRegion (frame.toNearestInt());
            const auto curve = [&] (bool reference)
            {
                juce::Path path;
                for (size_t i = 0; i < c.spectrum.size(); ++i)
                {
                    const auto& b = c.spectrum[i];
                    const juce::Point<float> p { picture::frequencyX (frame, b.centreHz), yOf (frame, reference ? b.referenceDb : b.mixDb, low, high) };
                    if (i == 0)
                        path.startNewSubPath (p);
                    else
                        path.lineTo (p);
                }
                return path;
            };
            // The mix with its bands marked, then the reference dashed over it,
            // so that where the two lie together both still show.
            g.setColour (mixColour (c));
            g.strokePath (curve (false), juce::PathStrokeType (2.2f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
            for (const auto& b : c.spectrum)
                g.fillEllipse (juce::Rectangle<float> (7.0f, 7.0f).withCentre ({ picture::frequencyX (frame, b.centreHz), yOf (frame, b.mixDb, low, high) }));
            g.setColour (referenceColour);
            juce::Path dashed;
            const float dashes[] { 7.0f, 5.0f };
            juce::PathStrokeType (1.6f).createDashedStroke (dashed, curve (true), dashes, 2);
            g.fillPath (dashed);
            if (c.spectrum.empty())
                text (g, "Too little music in one of the two to compare the spectrum.", frame, kt07ui::sans (14.0f, 0, 0.0f), colours::mute, juce::Justification::centred);
        }

        float right = box.getRight() - 16.0f;
        right = legendEntry (g, right, box.getY() + 13.0f, referenceColour, "reference, loudness matched", true);
        legendEntry (g, right, box.getY() + 13.0f, mixColour (c), mixName (c), false);
    }

    /** The four tone bands, the mix's bar over the reference's, on the Tone
        section's scale. */
    void drawReferenceBands (juce::Graphics& g, const Comparison& c)
    {
        const auto box = picture::referenceBands();
        ck::window (g, box);
        sectionTitle (g, box, "TONE AGAINST THE REFERENCE");
        float right = box.getRight() - 16.0f;
        right = legendEntry (g, right, box.getY() + 13.0f, referenceColour, "reference", false);
        legendEntry (g, right, box.getY() + 13.0f, mixColour (c), mixName (c), false);

        const float scaleX = box.getX() + 104.0f;
        const float scaleW = box.getWidth() - 104.0f - 84.0f;
        const auto xAt = [&] (double v)
        { return scaleX + static_cast<float> ((std::clamp (v, picture::toneLow, picture::toneHigh) - picture::toneLow) / (picture::toneHigh - picture::toneLow)) * scaleW; };
        const float rowsTop = box.getY() + 52.0f;
        const float rowH = (box.getHeight() - 52.0f - 56.0f) / 4.0f;
        const auto& figures = comparedFigures();
        const char* const names[] { "LOW", "LOW-MID", "PRESENCE", "AIR" };
        size_t band = 0;
        for (const auto& figure : figures)
        {
            if (! figure.signedValue || band >= std::size (names))
                continue;
            const float y = rowsTop + static_cast<float> (band) * rowH;
            const float cy = y + rowH / 2.0f;
            text (g, names[band], { box.getX() + 16.0f, y, 88.0f, rowH }, kt07ui::sans (13.5f, 2, 0.03f), colours::text);
            const std::pair<std::optional<double>, juce::Colour> sides[] { { valueOf (figure, c.mix), mixColour (c) }, { valueOf (figure, c.reference), referenceColour } };
            for (size_t side = 0; side < 2; ++side)
            {
                const float barY = side == 0 ? cy - 13.0f : cy + 2.0f;
                const auto& [value, colour] = sides[side];
                if (value)
                {
                    g.setColour (colour);
                    const float x0 = xAt (0.0), x1 = xAt (*value);
                    g.fillRect (juce::Rectangle<float>::leftTopRightBottom (std::min (x0, x1), barY, std::max (x0, x1) + 1.0f, barY + 11.0f));
                }
                text (g, value ? signedDb (*value) : "none", { scaleX + scaleW + 8.0f, barY - 3.0f, 80.0f, 17.0f }, kt07ui::mono (12.5f, false), value ? colour : colours::mute);
            }
            ++band;
        }

        const float axisY = rowsTop + 4.0f * rowH + 4.0f;
        g.setColour (colours::line);
        g.fillRect (scaleX, axisY, scaleW, 1.0f);
        for (const auto& t : picture::levelTicks (picture::toneLow, picture::toneHigh, 5.0))
        {
            const float x = xAt (t.value);
            g.setColour (t.value == 0.0 ? colours::mute : colours::grid);
            g.fillRect (x, rowsTop, 1.0f, axisY - rowsTop);
            text (g, t.label, { x - 20.0f, axisY + 4.0f, 40.0f, 16.0f }, kt07ui::mono (12.0f, false), colours::mute, juce::Justification::centred);
        }
        text (g, "dB against 500 Hz to 2 kHz: the mids matched", { scaleX - 80.0f, axisY + 22.0f, scaleW + 80.0f, 16.0f }, kt07ui::sans (12.0f, 0, 0.0f), colours::dim, juce::Justification::centredRight);
    }

    /** Both sides' figures and their differences, as the text's table. */
    void drawReferenceFigures (juce::Graphics& g, const Comparison& c)
    {
        const auto box = picture::referenceFigures();
        ck::window (g, box);
        sectionTitle (g, box, "FIGURES AGAINST THE REFERENCE");
        const std::vector<float> xs { box.getX() + 16.0f, box.getX() + 200.0f, box.getX() + 330.0f, box.getX() + 460.0f };
        const float rowH = 22.0f;
        float y = box.getY() + 44.0f;
        tableRow (g, y, rowH, xs, { "", c.finishedMix ? "FINISHED MIX" : "MIX", "REFERENCE", "DIFFERENCE" }, kt07ui::sans (11.5f, 2, 0.06f), colours::dim);
        y += rowH + 2.0f;
        for (const auto& figure : comparedFigures())
        {
            const auto m = valueOf (figure, c.mix), r = valueOf (figure, c.reference);
            std::string label = figure.label;
            label[0] = static_cast<char> (std::toupper (static_cast<unsigned char> (label[0])));
            tableRow (g, y, rowH, xs, { label, m ? valueText (figure, *m) : "none", r ? valueText (figure, *r) : "none", m && r ? differenceText (figure, *m - *r) : "" }, kt07ui::sans (13.5f, 0, 0.0f), colours::text);
            y += rowH;
        }
    }

    /** Which reference, and what the comparison says, a sentence a line. */
    void drawReferenceSentences (juce::Graphics& g, const Comparison& c)
    {
        const auto box = picture::referenceSentences();
        ck::window (g, box);
        sectionTitle (g, box, "AGAINST THE REFERENCE");
        const float x = box.getX() + 16.0f, w = box.getWidth() - 32.0f;
        const auto name = juce::File (utf8 (c.referencePath)).getFileName().toStdString();
        text (g, name + "  \xc2\xb7  " + signalText (c.reference, "  \xc2\xb7  "), { x, box.getY() + 40.0f, w, 22.0f }, kt07ui::sans (14.0f, 2, 0.0f), col::ink);

        const auto font = kt07ui::sans (14.0f, 0, 0.0f);
        float y = box.getY() + 74.0f;
        for (size_t i = 0; i < c.sentences.size() && y < box.getBottom() - 20.0f; ++i)
        {
            const auto& sentence = c.sentences[i];
            const bool same = sentence.rfind ("About", 0) == 0;
            const bool notCompared = sentence.rfind ("Not compared", 0) == 0;
            const auto colour = notCompared ? colours::mute : (same ? colours::teal : colours::text);
            const int lines = font.getStringWidthFloat (utf8 (sentence)) > w - 18.0f ? 2 : 1;
            g.setColour (colour);
            g.fillEllipse (x + 2.0f, y + 6.5f, 5.0f, 5.0f);
            g.setFont (font);
            g.drawFittedText (utf8 (sentence), juce::Rectangle<float> (x + 18.0f, y, w - 18.0f, 20.0f * static_cast<float> (lines)).toNearestInt(), juce::Justification::topLeft, lines, 1.0f);
            y += 20.0f * static_cast<float> (lines) + 4.0f;
        }
    }

    void drawComparison (juce::Graphics& g, const Comparison& c)
    {
        drawSpectrum (g, c);
        drawReferenceBands (g, c);
        drawReferenceFigures (g, c);
        drawReferenceSentences (g, c);
    }
} // namespace

juce::Image drawReport (const FileReport& r, const std::string& name)
{
    const juce::SharedResourcePointer<kt07ui::Fonts> fonts;
    juce::Image image (juce::Image::RGB, picture::width, picture::heightFor (r.reference.has_value()), true);
    juce::Graphics g (image);
    g.fillAll (colours::bg);
    ck::cabinet (g, image.getBounds().toFloat(), 0.0f);

    drawHeader (g, r, name);
    drawPanel (g, r);

    const auto& m = r.measured;
    const double seconds = std::max (r.seconds, 1.0);
    const double step = 1.0 / Measurements::pointsPerSecond;
    const auto [low, high] = picture::loudnessRange (m);
    std::vector<Level> loudnessLevels;
    if (m.input.integratedLufs > -70.0)
        loudnessLevels.push_back ({ m.input.integratedLufs, inputColour, "input integrated " + levelText (m.input.integratedLufs, "LUFS") });
    if (m.output.integratedLufs > -70.0)
        loudnessLevels.push_back ({ m.output.integratedLufs, outputColour, "output integrated " + levelText (m.output.integratedLufs, "LUFS") });
    drawPlot (g,
              picture::loudnessPlot(),
              "SHORT-TERM LOUDNESS",
              "LUFS",
              low,
              high,
              6.0,
              seconds,
              { { &m.inputShortTerm, 3.0, step, inputColour, "input" }, { &m.outputShortTerm, 3.0, step, outputColour, "output" } },
              loudnessLevels,
              "Short-term loudness needs 3 s of audio.");

    const double ceilingDb = 20.0 * std::log10 (static_cast<double> (kt07::ceilingFor (r.in.mastering).c0));
    std::vector<Level> peakLevels { { ceilingDb, ceilingColour, "ceiling " + levelText (ceilingDb, "dBFS") } };
    if (r.in.report.streamedPeakDb > -119.0f)
        peakLevels.push_back ({ r.in.report.streamedPeakDb, streamedColour, "after streaming " + levelText (r.in.report.streamedPeakDb, "dBTP") });
    drawPlot (g,
              picture::peakPlot(),
              "TRUE PEAK OF THE OUTPUT (100 MS)",
              "dBTP",
              picture::peakLow,
              picture::peakHigh,
              3.0,
              seconds,
              { { &m.outputTruePeak, 0.5 * step, step, outputColour, "output" } },
              peakLevels);

    drawTone (g, r);
    drawFigures (g, r);
    drawServices (g, r);
    if (r.reference)
        drawComparison (g, *r.reference);
    return image;
}

double loudnessSpread (const std::vector<AlbumTrack>& tracks)
{
    double loudest = -1.0e9, quietest = 1.0e9;
    int measured = 0;
    for (const auto& t : tracks)
    {
        if (t.report == nullptr || ! t.report->error.empty())
            continue;
        const double v = t.report->measured.output.integratedLufs;
        if (! (v > -70.0))
            continue;
        loudest = std::max (loudest, v);
        quietest = std::min (quietest, v);
        ++measured;
    }
    return measured >= 2 ? loudest - quietest : 0.0;
}

std::string spreadSentence (double spreadLu, size_t measuredTracks)
{
    if (measuredTracks < 2)
        return "One track measured: no spread to judge.";
    const auto lu = fixed (spreadLu, 1) + " LU";
    if (spreadLu <= 2.0)
        return "Loudness spread " + lu + ": the tracks sit together.";
    if (spreadLu <= 4.0)
        return "Loudness spread " + lu + ": mostly together. Play the loudest and the quietest side by side.";
    return "Loudness spread " + lu + ": the tracks do not sit together. Check the quietest and the loudest track.";
}

juce::Image drawAlbumSheet (const std::vector<AlbumTrack>& tracks)
{
    const juce::SharedResourcePointer<kt07ui::Fonts> fonts;
    const int h = picture::albumHeight (tracks.size());
    juce::Image image (juce::Image::RGB, picture::width, h, true);
    juce::Graphics g (image);
    g.fillAll (colours::bg);
    ck::cabinet (g, image.getBounds().toFloat(), 0.0f);

    const juce::SharedResourcePointer<ck::Logo> logo;
    if (logo->drawable != nullptr)
        ck::drawLogo (g, *logo->drawable, { 32.0f, 32.0f, 72.0f, 72.0f });
    size_t measured = 0;
    for (const auto& t : tracks)
        measured += t.report != nullptr && t.report->error.empty() && t.report->measured.output.integratedLufs > -70.0 ? 1 : 0;
    text (g, "ALBUM", { 124.0f, 34.0f, 600.0f, 40.0f }, kt07ui::sans (30.0f, 2, 0.04f), col::ink);
    text (g, std::to_string (tracks.size()) + (tracks.size() == 1 ? " track, the finished output of each" : " tracks, the finished output of each"), { 124.0f, 76.0f, 900.0f, 24.0f }, kt07ui::sans (16.0f, 0, 0.0f), colours::dim);

    const juce::Rectangle<float> box { 32.0f, 128.0f, static_cast<float> (picture::width) - 64.0f, static_cast<float> (h) - 128.0f - 32.0f };
    ck::window (g, box);
    const std::vector<float> xs { box.getX() + 16.0f, box.getX() + 60.0f, box.getX() + 640.0f, box.getX() + 800.0f, box.getX() + 920.0f, box.getX() + 1060.0f, box.getX() + 1180.0f, box.getX() + 1300.0f };
    const float rowH = 44.0f;
    float y = box.getY() + 12.0f;
    tableRow (g, y, 28.0f, xs, { "#", "TRACK", "INTEGRATED", "RANGE", "TRUE PEAK", "PLR", "READY" }, kt07ui::sans (12.0f, 2, 0.06f), colours::dim);
    y += 32.0f;

    // A bar per track on one loudness scale shows at a glance which track sits apart.
    const double scaleLow = -30.0, scaleHigh = -4.0;
    const float barX = xs[7], barW = box.getRight() - 24.0f - barX;
    const auto body = kt07ui::sans (14.0f, 0, 0.0f);
    for (size_t i = 0; i < tracks.size(); ++i)
    {
        g.setColour (kt07ui::readyRowSeparator());
        g.fillRect (box.getX() + 12.0f, y, box.getWidth() - 24.0f, 1.0f);
        const auto& t = tracks[i];
        const auto number = std::to_string (i + 1);
        if (t.report == nullptr || ! t.report->error.empty())
        {
            tableRow (g, y, rowH, xs, { number, t.name }, body, colours::text);
            text (g, t.report != nullptr ? t.report->error : "not checked", { xs[2], y, box.getRight() - 16.0f - xs[2], rowH }, body, colours::amber);
            y += rowH;
            continue;
        }
        const auto& r = *t.report;
        const auto count = kt07ui::countRows (r.verdicts.rows);
        tableRow (g,
                  y,
                  rowH,
                  xs,
                  { number,
                    t.name,
                    levelText (r.measured.output.integratedLufs, "LUFS"),
                    fixed (r.measured.output.rangeLu, 1) + " LU",
                    levelText (r.in.report.truePeakDb, "dBTP", -119.0),
                    fixed (r.in.report.plrDb, 1) + " dB",
                    std::to_string (count.ok) + "/" + std::to_string (count.total) },
                  body,
                  colours::text);
        const double v = r.measured.output.integratedLufs;
        if (v > -70.0)
        {
            const float w = static_cast<float> ((std::clamp (v, scaleLow, scaleHigh) - scaleLow) / (scaleHigh - scaleLow)) * barW;
            g.setColour (outputColour);
            g.fillRect (barX, y + rowH / 2.0f - 5.0f, std::max (w, 1.0f), 10.0f);
        }
        y += rowH;
    }
    g.setColour (kt07ui::readyRowSeparator());
    g.fillRect (box.getX() + 12.0f, y, box.getWidth() - 24.0f, 1.0f);
    for (const auto& t : picture::levelTicks (scaleLow, scaleHigh, 6.0))
    {
        const float x = barX + static_cast<float> ((t.value - scaleLow) / (scaleHigh - scaleLow)) * barW;
        text (g, t.label, { x - 20.0f, y + 4.0f, 40.0f, 16.0f }, kt07ui::mono (12.0f, false), colours::mute, juce::Justification::centred);
    }
    text (g, "LUFS", { barX + barW - 60.0f, y + 22.0f, 60.0f, 16.0f }, kt07ui::sans (11.5f, 2, 0.05f), colours::dim, juce::Justification::centredRight);

    const double spread = loudnessSpread (tracks);
    const bool together = measured < 2 || spread <= 2.0;
    text (g, spreadSentence (spread, measured), { box.getX() + 16.0f, box.getBottom() - 52.0f, box.getWidth() - 32.0f, 28.0f }, kt07ui::sans (17.0f, 2, 0.0f), together ? colours::teal : colours::amber);
    return image;
}

std::string writePicture (const juce::File& target, const juce::Image& image, bool force)
{
    juce::MemoryOutputStream bytes;
    juce::PNGImageFormat png;
    if (! png.writeImageToStream (image, bytes))
        return target.getFullPathName().toStdString() + ": the picture could not be encoded";
    return writeBytes (target, bytes.getData(), bytes.getDataSize(), force);
}

} // namespace kalvo::tool

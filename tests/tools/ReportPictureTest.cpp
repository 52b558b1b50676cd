#include "ReportPicture.h"
#include "StreamingServices.h"

#include "ui/Palette.h"

#include "ui/UiTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kalvo::tool;

namespace
{
const StreamingService& service (const char* name)
{
    for (const auto& s : streamingServices())
        if (std::string (s.name) == name)
            return s;
    ADD_FAILURE() << "no service " << name;
    return streamingServices().front();
}
} // namespace

TEST (StreamingServices, TheTableHoldsEachServicesReference)
{
    const std::pair<const char*, float> expected[] = {
        { "Spotify", -14.0f },
        { "YouTube", -14.0f },
        { "Apple Music", -16.0f },
        { "Tidal", -14.0f },
        { "Amazon Music", -14.0f },
        { "Deezer", -15.0f },
    };
    ASSERT_EQ (streamingServices().size(), std::size (expected));
    for (size_t i = 0; i < std::size (expected); ++i)
    {
        EXPECT_STREQ (streamingServices()[i].name, expected[i].first);
        EXPECT_EQ (streamingServices()[i].referenceLufs, expected[i].second);
    }
}

// What each kind of service does to loud, matching, quiet and silent tracks.
TEST (StreamingServices, PlaybackGainAndSentence)
{
    struct Case
    {
        const char* service;
        double lufs, truePeak;
        float gain;
        const char* sentence;
    };
    const Case cases[] = {
        { "Spotify", -10.6, -1.0, -3.4f, "Turned down 3.4 dB." },
        { "Apple Music", -10.6, -1.0, -5.4f, "Turned down 5.4 dB." },
        { "Deezer", -15.04, -1.0, 0.0f, "Played as it is." },
        // Spotify lifts a quieter track only as far as leaves 1 dB of true-peak room.
        { "Spotify", -20.0, -5.0, 4.0f, "Turned up 4.0 dB, as far as its peaks allow: 2.0 dB quieter than other tracks." },
        { "Spotify", -17.0, -6.0, 3.0f, "Turned up 3.0 dB." },
        { "Spotify", -16.0, -0.5, 0.0f, "Not turned up, its peaks leave no room: 2.0 dB quieter than other tracks." },
        // Apple Music's Sound Check lifts without a documented peak limit.
        { "Apple Music", -20.0, -0.5, 4.0f, "Turned up 4.0 dB." },
        // The others are not documented to lift quieter tracks.
        { "YouTube", -18.25, -3.0, 0.0f, "Not turned up: 4.3 dB quieter than other tracks." },
        { "Tidal", -16.0, -3.0, 0.0f, "Not turned up: 2.0 dB quieter than other tracks." },
        { "Amazon Music", -120.0, -120.0, 0.0f, "Too quiet to measure: played as it is." },
    };
    for (const auto& c : cases)
    {
        const auto p = playbackOn (service (c.service), c.lufs, c.truePeak);
        EXPECT_EQ (p.name, c.service);
        EXPECT_NEAR (p.gainDb, c.gain, 1e-4f) << c.service << " at " << c.lufs;
        EXPECT_EQ (p.sentence, c.sentence) << c.service << " at " << c.lufs;
    }
    EXPECT_EQ (playbackOnServices (-12.0, -1.0).size(), streamingServices().size());
}

TEST (ReportPicture, TimeLabelsAndTicksNeverCrowdFromSecondsToHours)
{
    EXPECT_EQ (picture::timeLabel (0.0), "0:00");
    EXPECT_EQ (picture::timeLabel (65.9), "1:05");
    EXPECT_EQ (picture::timeLabel (7200.0), "120:00");

    const float frame = picture::frameOf (picture::loudnessPlot()).getWidth();
    for (const double seconds : { 0.5, 10.0, 61.0, 215.0, 3600.0, 7200.0, 5.0 * 3600.0 })
    {
        const auto ticks = picture::timeTicks (seconds, frame);
        ASSERT_GE (ticks.size(), 2u) << seconds;
        EXPECT_EQ (ticks.front().value, 0.0);
        EXPECT_LE (ticks.back().value, std::max (seconds, 1.0) + 1e-9);
        const double spacing = (ticks[1].value - ticks[0].value) / std::max (seconds, 1.0) * frame;
        EXPECT_GE (spacing, 72.0) << seconds << " s: labels 68 px wide must not touch";
        EXPECT_LE (ticks.size(), 17u) << seconds;
    }
    // Ten seconds are ticked every second; two hours every ten minutes.
    EXPECT_EQ (picture::timeTicks (10.0, frame)[1].value, 1.0);
    EXPECT_EQ (picture::timeTicks (7200.0, frame)[1].value, 600.0);
    EXPECT_EQ (picture::timeTicks (7200.0, frame)[1].label, "10:00");
}

TEST (ReportPicture, LevelTicksAndTheLoudnessRange)
{
    const auto ticks = picture::levelTicks (-24.0, 0.0, 6.0);
    ASSERT_EQ (ticks.size(), 5u);
    EXPECT_EQ (ticks.front().label, "\xe2\x88\x92"
                                    "24");
    EXPECT_EQ (ticks.back().label, "0");
    EXPECT_TRUE (picture::levelTicks (0.0, -1.0, 6.0).empty());

    Measurements m;
    EXPECT_EQ (picture::loudnessRange (m), (std::pair<double, double> { -24.0, 0.0 })) << "nothing measured";
    m.input.integratedLufs = -18.2;
    m.output.integratedLufs = -11.0;
    EXPECT_EQ (picture::loudnessRange (m).first, -48.0) << "24 dB under the quieter, on a 6 dB line";
    m.input.integratedLufs = -50.0;
    EXPECT_EQ (picture::loudnessRange (m).first, -60.0) << "no lower than -60";
}

TEST (ReportPicture, SectionsFitThePictureAndDoNotOverlap)
{
    const juce::Rectangle<float> all { 0.0f, 0.0f, static_cast<float> (picture::width), static_cast<float> (picture::height) };
    const juce::Rectangle<float> sections[] = { picture::header(), picture::panel(), picture::loudnessPlot(), picture::peakPlot(), picture::tone(), picture::figures(), picture::services() };
    for (size_t i = 0; i < std::size (sections); ++i)
    {
        EXPECT_TRUE (all.reduced (16.0f).contains (sections[i])) << i;
        EXPECT_GT (sections[i].getHeight(), 80.0f) << i;
        for (size_t j = i + 1; j < std::size (sections); ++j)
            EXPECT_FALSE (sections[i].intersects (sections[j])) << i << " and " << j;
    }
    EXPECT_EQ (picture::panel().getWidth(), 392.0f) << "the panel's rows wrap as in the window";
    const auto frame = picture::frameOf (picture::loudnessPlot());
    EXPECT_TRUE (picture::loudnessPlot().contains (frame));
    EXPECT_GT (frame.getWidth(), 900.0f);
}

TEST (ReportPicture, AlbumSpreadIsLoudestMinusQuietestOfTheMeasuredTracks)
{
    FileReport a, b, c, failed, silent;
    a.measured.output.integratedLufs = -9.5;
    b.measured.output.integratedLufs = -12.0;
    c.measured.output.integratedLufs = -10.1;
    failed.error = "x.wav: cannot be read";
    failed.measured.output.integratedLufs = -30.0;
    silent.measured.output.integratedLufs = -120.0;
    std::vector<AlbumTrack> tracks { { "a", &a }, { "b", &b }, { "failed", &failed }, { "c", &c }, { "silent", &silent } };
    EXPECT_NEAR (loudnessSpread (tracks), 2.5, 1e-9);
    EXPECT_EQ (loudnessSpread ({ { "a", &a } }), 0.0);

    EXPECT_EQ (spreadSentence (1.2, 5), "Loudness spread 1.2 LU: the tracks sit together.");
    EXPECT_EQ (spreadSentence (2.5, 3), "Loudness spread 2.5 LU: mostly together. Play the loudest and the quietest side by side.");
    EXPECT_EQ (spreadSentence (6.0, 3), "Loudness spread 6.0 LU: the tracks do not sit together. Check the quietest and the loudest track.");
    EXPECT_EQ (spreadSentence (0.0, 1), "One track measured: no spread to judge.");
    EXPECT_EQ (picture::albumHeight (0), picture::albumHeight (1));
    EXPECT_GT (picture::albumHeight (12), picture::albumHeight (2));
}

namespace
{
/** A report with made-up figures and curves over `seconds`, as a run fills it. */
FileReport syntheticReport (double seconds)
{
    FileReport r;
    r.sampleRate = 48000.0;
    r.channels = 2;
    r.seconds = seconds;
    r.in.report.seconds = static_cast<float> (seconds);
    r.in.report.truePeakDb = -1.2f;
    r.in.report.streamedPeakDb = -1.6f;
    r.verdicts = kt07ui::judgeReady (r.in);
    auto& m = r.measured;
    m.input = { -18.0, 6.0, -15.0, -12.0 };
    m.output = { -11.0, 4.5, -9.0, -7.5 };
    const auto points = static_cast<size_t> (seconds * Measurements::pointsPerSecond);
    for (size_t i = 0; i < points; ++i)
    {
        const double wave = std::sin (static_cast<double> (i) * 0.01);
        if (i >= 30)
        {
            m.inputShortTerm.push_back (static_cast<float> (-18.0 + 3.0 * wave));
            m.outputShortTerm.push_back (static_cast<float> (-11.0 + 2.0 * wave));
        }
        m.outputTruePeak.push_back (static_cast<float> (-4.0 + 2.5 * wave));
    }
    return r;
}

} // namespace

// Ten seconds and two hours draw alike: the curves reach the plot's right end
// and the time labels stay apart (the ticks' spacing is tested above).
TEST (ReportPicture, TenSecondsAndTwoHoursFillThePlots)
{
    for (const double seconds : { 10.0, 7200.0 })
    {
        const auto image = drawReport (syntheticReport (seconds), "synthetic.wav");
        ASSERT_EQ (image.getWidth(), picture::width);
        EXPECT_EQ (writePicture (kalvo::uitest::screenshotDir().getChildFile ("report-" + std::to_string (static_cast<int> (seconds)) + "s.png"), image, true), "");
        for (const auto box : { picture::loudnessPlot(), picture::peakPlot() })
        {
            const auto frame = picture::frameOf (box);
            int nearRightEnd = 0;
            for (int y = static_cast<int> (frame.getY()) + 2; y < static_cast<int> (frame.getBottom()) - 2; ++y)
                for (int x = static_cast<int> (frame.getRight()) - 24; x < static_cast<int> (frame.getRight()) - 2; ++x)
                {
                    const auto p = image.getPixelAt (x, y);
                    nearRightEnd += std::abs (p.getGreen() - ck::col::vfd.getGreen()) < 40 && p.getGreen() > p.getRed() + 20 ? 1 : 0;
                }
            EXPECT_GT (nearRightEnd, 10) << seconds << " s: the output's curve reaches the end";
        }
    }
}

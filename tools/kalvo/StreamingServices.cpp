#include "StreamingServices.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kalvo::tool
{

const std::vector<StreamingService>& streamingServices()
{
    // Each service's playback reference and what it does with quieter tracks,
    // as its public source gave them when this table was written (December 2026).
    static const std::vector<StreamingService> services {
        // Spotify for Artists, "Loudness normalization" (support.spotify.com/
        // artists/article/loudness-normalization, read December 2026): tracks
        // are played at -14 LUFS (the default "Normal" setting); softer masters
        // get positive gain, but only as far as leaves 1 dB of true-peak
        // headroom ("-20 LUFS with a true peak of -5 dBFS is lifted to -16").
        { "Spotify", -14.0f, true, true, -1.0f },
        // YouTube: -14 LUFS on the video platform; louder uploads are turned
        // down and quieter ones are not turned up ("Stats for nerds" shows the
        // content loudness as a reduction only). productionadvice.co.uk,
        // "YouTube Music", and deckready.club, "YouTube Loudness Standards"
        // (both read December 2026).
        { "YouTube", -14.0f, false, false, 0.0f },
        // Apple Music: Sound Check plays tracks at about -16 LUFS, turning loud
        // tracks down and quiet tracks up; no peak limit on the lift is
        // documented. Apple Support, "Sound Check" in Music settings, and
        // masteringthemix.com, "Producing Music for Apple Music" (read December
        // 2026).
        { "Apple Music", -16.0f, true, false, 0.0f },
        // Tidal: -14 LUFS, measured with ITU-R BS.1770-4; music quieter than
        // that is not raised. meterplugs.com, "Tidal Adds Loudness
        // Normalization", with Tidal's answers (October 2016, read December 2026).
        { "Tidal", -14.0f, false, false, 0.0f },
        // Amazon Music: -14 LUFS, the level public comparisons give (mp4gain.com,
        // on TIDAL, Amazon Music and YouTube at -14 LUFS, read December 2026);
        // no document of Amazon's own, on the level or on lifting quieter
        // tracks, was found, so no lift is assumed.
        { "Amazon Music", -14.0f, false, false, 0.0f },
        // Deezer: -15 LUFS, the level public mastering guides give for it; no
        // document of Deezer's own, on the level or on lifting quieter tracks,
        // was found (December 2026), so no lift is assumed.
        { "Deezer", -15.0f, false, false, 0.0f },
    };
    return services;
}

namespace
{
    std::string oneDecimal (double v)
    {
        char text[32];
        std::snprintf (text, sizeof text, "%.1f", std::abs (v) < 0.05 ? 0.0 : v);
        return text;
    }
} // namespace

Playback playbackOn (const StreamingService& service, double integratedLufs, double truePeakDbtp)
{
    Playback p;
    p.name = service.name;
    p.referenceLufs = service.referenceLufs;

    if (! (integratedLufs > -70.0))
    {
        p.sentence = "Too quiet to measure: played as it is.";
        return p;
    }

    // Rounded to the tenth the sentence shows, so that figure and words agree.
    const double difference = std::round ((service.referenceLufs - integratedLufs) * 10.0) / 10.0;
    if (difference < 0.0)
    {
        p.gainDb = static_cast<float> (difference);
        p.sentence = "Turned down " + oneDecimal (-difference) + " dB.";
        return p;
    }
    if (difference == 0.0)
    {
        p.sentence = "Played as it is.";
        return p;
    }
    if (! service.raisesQuieterTracks)
    {
        p.sentence = "Not turned up: " + oneDecimal (difference) + " dB quieter than other tracks.";
        return p;
    }

    double lift = difference;
    if (service.raisingKeepsPeakRoom)
        lift = std::min (lift, std::round ((static_cast<double> (service.raisingCeilingDbtp) - truePeakDbtp) * 10.0) / 10.0);
    if (lift <= 0.0)
    {
        p.sentence = "Not turned up, its peaks leave no room: " + oneDecimal (difference) + " dB quieter than other tracks.";
        return p;
    }
    p.gainDb = static_cast<float> (lift);
    if (lift < difference)
        p.sentence = "Turned up " + oneDecimal (lift) + " dB, as far as its peaks allow: " + oneDecimal (difference - lift) + " dB quieter than other tracks.";
    else
        p.sentence = "Turned up " + oneDecimal (lift) + " dB.";
    return p;
}

std::vector<Playback> playbackOnServices (double integratedLufs, double truePeakDbtp)
{
    std::vector<Playback> all;
    for (const auto& s : streamingServices())
        all.push_back (playbackOn (s, integratedLufs, truePeakDbtp));
    return all;
}

} // namespace kalvo::tool

#pragma once

#include <string>
#include <vector>

namespace kalvo::tool
{

/** A streaming service's loudness normalisation, as its public source states
    it. */
struct StreamingService
{
    const char* name;
    float referenceLufs; // the integrated loudness tracks are played at
    bool raisesQuieterTracks; // the source says quieter tracks are turned up
    bool raisingKeepsPeakRoom; // when raising, peaks are kept at or under raisingCeilingDbtp
    float raisingCeilingDbtp;
};

/** Spotify, YouTube, Apple Music, Tidal, Amazon Music and Deezer, in that order. */
const std::vector<StreamingService>& streamingServices();

/** How one service plays a track. */
struct Playback
{
    std::string name;
    float referenceLufs = 0.0f;
    float gainDb = 0.0f; // the playback gain the service applies: negative turns down
    std::string sentence; // "Turned down 3.4 dB."
};

/** What a service does to a track of this integrated loudness and true peak:
    a loud track is turned down to the reference; a quieter one is turned up
    only where the source says so (and only as far as it says the peaks
    allow), otherwise it is left quieter than other tracks. A track with no
    measurable loudness (at or under -70 LUFS) is left as it is. */
Playback playbackOn (const StreamingService& service, double integratedLufs, double truePeakDbtp);

/** The same for every service, in the table's order. */
std::vector<Playback> playbackOnServices (double integratedLufs, double truePeakDbtp);

} // namespace kalvo::tool

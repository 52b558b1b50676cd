#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kalvo::bench
{

/** One control input set to a value of our choosing instead of the plug-in's default. */
struct PeerControl
{
    const char* symbol;
    float value;
};

/** One value of a plug-in's saved state (an integer, by the property's URI). */
struct PeerStateValue
{
    const char* key;
    int32_t value;
};

/** One plug-in of a chain, by URI, with the values its control inputs get and
    any state it is given before it starts, as a saved session restores it. */
struct PeerStage
{
    const char* uri;
    const char* package; // the Debian package that installs it, for the message when it is missing
    std::vector<PeerControl> controls;
    std::vector<PeerStateValue> state = {};
};

/** A minimal LV2 host on lilv: a chain of stereo plug-ins run one after the
    other over a stereo buffer, in blocks, as a host runs an insert chain.

    It gives the plug-ins the URID map and unmap, the options (nominal,
    minimum and maximum block length, sequence size, sample rate), the bounded
    block length and a worker, whose jobs run at once on the thread that asked
    for them, their answers delivered after that block. Every port is
    connected: the stereo audio, the control inputs (the defaults but for the
    stage's own values; control outputs write into dummies), atom ports (an
    empty input sequence, an output sequence whose capacity is given back each
    block) and CV ports (silence in, a dummy out). The transport rolls from
    frame 0: the first block tells every plug-in that follows the host's
    transport so (a time:Position with speed 1), as a host does when a
    bounce starts.

    The plug-ins run with denormals flushed to zero, as the audio threads of
    hosts on Linux run them. */
class PeerChain
{
public:
    /** Reads every installed LV2 bundle (LV2_PATH, or the standard folders). */
    PeerChain();
    ~PeerChain();

    /** "" when every stage is installed, needs only what this host gives and
        has every control input its values name; else one line that says
        what is missing. */
    std::string check (const std::vector<PeerStage>& stages);

    /** Instantiates, connects and activates the stages at a rate, for blocks
        of at most maxBlock frames; "" or one line. Any instances from an earlier
        preparation are freed first. */
    std::string prepare (const std::vector<PeerStage>& stages, double sampleRate, int maxBlock);

    /** Runs the stereo signal through the chain in place, in blocks of at most
        the prepared length. */
    void process (float* left, float* right, int numFrames);

    /** Deactivates and frees the instances. */
    void release();

private:
    struct World;
    struct Instance;
    std::unique_ptr<World> world;
    std::vector<std::unique_ptr<Instance>> instances;
    std::vector<float> buffers[4]; // two stereo pairs, in and out of each stage in turn
    int maxBlock = 0;
};

} // namespace kalvo::bench

#pragma once

#include "streaming/SincResampler.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

struct OpusEncoder;
struct OpusDecoder;

namespace kt07
{

/** Stereo audio at the host rate, through an Opus encode and decode at 96 kbit/s
    and back, with a fixed delay.

    The host rate is converted to 48 kHz with windowed-sinc interpolation when it
    differs, encoded and decoded in 20 ms frames, converted back, and handed out
    through an output ring that starts initialDelay samples ahead, so that one
    output sample leaves for every input sample, latencySamples later.

    A frame's work comes in three steps (encode; decode; convert back into the
    ring), and a call does one step of the frame under way and then only what
    its own read of the ring needs: with small blocks the encode of a frame and
    its decode land in different calls, so no call carries a whole frame. The
    codecs and the converter see the same calls in the same order as when a
    frame is done at once, and the ring holds the same samples whenever it is
    read, so the output does not change by a bit.

    Not thread-safe: prepare, reset and process must not overlap on one instance.
    process allocates nothing once prepare has sized the buffers.
*/
class OpusRoundTrip
{
public:
    /** How the codec objects are created. A null function, or one that returns
        null, stands for a codec that cannot be created. */
    struct CodecFactory
    {
        OpusEncoder* (*createEncoder)() = nullptr;
        OpusDecoder* (*createDecoder)() = nullptr;
    };

    /** libopus at 48000 Hz, stereo, the general audio application. */
    static CodecFactory defaultCodecFactory() noexcept;

    static constexpr int codecRate = 48000;
    static constexpr int frameSize = 960;
    static constexpr int maxPacketBytes = 4000;

    OpusRoundTrip() noexcept;
    explicit OpusRoundTrip (CodecFactory factory) noexcept;
    ~OpusRoundTrip();

    /** (Re)creates the codec and every buffer for a host rate and the largest
        chunk handled in one go. Returns false when the codec could not be
        created, or the rate is not a positive number; process then leaves the
        audio untouched. */
    bool prepare (double sampleRate, int maxBlockSize);

    /** Replaces numSamples samples of both channels, in place, by the
        round-tripped signal delayed by latencySamples. Blocks of any length are
        accepted; longer ones are cut into chunks of at most maxBlock. */
    void process (float* left, float* right, int numSamples) noexcept;

    /** Empties the pipeline without reallocating: the output starts again with
        initialDelay samples of silence. */
    void reset() noexcept
    {
        toCodec.reset();
        fromCodec.reset();

        inHostFill = 0;
        in48Fill = 0;
        out48Fill = 0;
        step = FrameStep::encode;
        packetBytes = 0;
        decodedSamples = 0;

        for (auto& channel : ring)
            std::fill (channel.begin(), channel.end(), 0.0f);

        ringRead = 0;
        ringWrite = ringSize > 0 ? initialDelay % ringSize : 0;
        ringFill = ringSize > 0 ? initialDelay % ringSize : 0;

        resetCodecs();
    }

    bool isPrepared() const noexcept { return encoder != nullptr && decoder != nullptr; }
    double getHostRate() const noexcept { return hostRate; }
    double getRatio() const noexcept { return ratio; }
    bool isResampling() const noexcept { return resampling; }
    int getMaxBlock() const noexcept { return maxBlock; }
    int getInitialDelay() const noexcept { return initialDelay; }

    /** Total delay from input to output, in host samples. */
    int getLatencySamples() const noexcept { return latencySamples; }

private:
    struct EncoderDeleter
    {
        void operator() (OpusEncoder* e) const noexcept;
    };

    struct DecoderDeleter
    {
        void operator() (OpusDecoder* d) const noexcept;
    };

    using Stereo = std::array<std::vector<float>, 2>;

    void resetCodecs() noexcept;
    void convertInput (const float* left, const float* right, int numSamples) noexcept;

    /** Does the next step of the frame under way, or encodes the next frame
        when a whole one is waiting. False when there is nothing to do. */
    bool nextFrameStep() noexcept;
    void encodeFrame() noexcept;
    void decodeFrame() noexcept;
    void writeFrame() noexcept;
    void writeRing (const float* left, const float* right, int numSamples) noexcept;
    void readRing (float* left, float* right, int numSamples) noexcept;

    CodecFactory factory;
    std::unique_ptr<OpusEncoder, EncoderDeleter> encoder;
    std::unique_ptr<OpusDecoder, DecoderDeleter> decoder;

    double hostRate = 48000.0;
    double ratio = 1.0;
    bool resampling = false;
    int32_t maxBlock = 64;

    // The windowed-sinc conversions to 48 kHz and back, both channels in each.
    SincResampler toCodec, fromCodec;

    Stereo inHost, in48, out48, tmpHost;
    int32_t inHostFill = 0, in48Fill = 0, out48Fill = 0;
    int32_t in48PerChunk = 0; // the most 48 kHz samples one chunk adds

    std::vector<float> frameIn, frameOut;
    std::vector<unsigned char> packet;

    // The frame under way: the step it waits for, its packet once encoded and
    // its sample count once decoded.
    enum class FrameStep
    {
        encode,
        decode,
        write
    };
    FrameStep step = FrameStep::encode;
    int32_t packetBytes = 0, decodedSamples = 0;

    Stereo ring;
    int32_t ringSize = 0, ringRead = 0, ringWrite = 0;
    int32_t ringFill = 0; // written and not yet read

    int32_t initialDelay = 0;
    int32_t latencySamples = 0;

    JUCE_DECLARE_NON_COPYABLE (OpusRoundTrip)
};

} // namespace kt07

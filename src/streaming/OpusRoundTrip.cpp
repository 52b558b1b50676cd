#include "streaming/OpusRoundTrip.h"

#include <opus.h>

#include <cmath>
#include <cstring>

namespace kt07
{

namespace
{
    OpusEncoder* createDefaultEncoder()
    {
        int error = OPUS_OK;
        OpusEncoder* e = opus_encoder_create (OpusRoundTrip::codecRate, 2, OPUS_APPLICATION_AUDIO, &error);
        if (error != OPUS_OK && e != nullptr)
        {
            opus_encoder_destroy (e);
            return nullptr;
        }
        return e;
    }

    OpusDecoder* createDefaultDecoder()
    {
        int error = OPUS_OK;
        OpusDecoder* d = opus_decoder_create (OpusRoundTrip::codecRate, 2, &error);
        if (error != OPUS_OK && d != nullptr)
        {
            opus_decoder_destroy (d);
            return nullptr;
        }
        return d;
    }

    /** Moves the last (fill - used) samples of a buffer to its start. */
    void discardFront (std::vector<float>& buffer, int used, int fill) noexcept
    {
        if (used > 0 && fill > used)
            std::memmove (buffer.data(), buffer.data() + used, sizeof (float) * static_cast<size_t> (fill - used));
    }

    size_t toSize (double samples) noexcept
    {
        return static_cast<size_t> (std::ceil (samples));
    }

    /** Copies samples, replacing anything infinite or not-a-number by 0 so that
        one bad sample cannot poison the codec's or the interpolators' state. */
    void copyFinite (float* dest, const float* src, int numSamples) noexcept
    {
        for (int i = 0; i < numSamples; ++i)
            dest[i] = std::isfinite (src[i]) ? src[i] : 0.0f;
    }
} // namespace

void OpusRoundTrip::EncoderDeleter::operator() (OpusEncoder* e) const noexcept
{
    opus_encoder_destroy (e);
}

void OpusRoundTrip::DecoderDeleter::operator() (OpusDecoder* d) const noexcept
{
    opus_decoder_destroy (d);
}

OpusRoundTrip::CodecFactory OpusRoundTrip::defaultCodecFactory() noexcept
{
    return { &createDefaultEncoder, &createDefaultDecoder };
}

OpusRoundTrip::OpusRoundTrip() noexcept
    : OpusRoundTrip (defaultCodecFactory())
{
}

OpusRoundTrip::OpusRoundTrip (CodecFactory codecs) noexcept
    : factory (codecs)
{
}

OpusRoundTrip::~OpusRoundTrip() = default;

bool OpusRoundTrip::prepare (double sampleRate, int maxBlockSize)
{
    decoder.reset();
    encoder.reset();

    // A rate that is not a positive number cannot be converted: stay without codec.
    if (! (sampleRate > 0.0 && std::isfinite (sampleRate)))
        return false;

    hostRate = sampleRate;
    ratio = hostRate / static_cast<double> (codecRate);
    resampling = std::abs (ratio - 1.0) > 0.000000001;
    maxBlock = std::max (64, maxBlockSize);

    encoder.reset (factory.createEncoder != nullptr ? factory.createEncoder() : nullptr);
    if (encoder == nullptr)
        return false;

    decoder.reset (factory.createDecoder != nullptr ? factory.createDecoder() : nullptr);
    if (decoder == nullptr)
    {
        encoder.reset();
        return false;
    }

    opus_encoder_ctl (encoder.get(), OPUS_SET_BITRATE (96000));
    opus_encoder_ctl (encoder.get(), OPUS_SET_VBR (1));
    opus_encoder_ctl (encoder.get(), OPUS_SET_COMPLEXITY (5));
    opus_encoder_ctl (encoder.get(), OPUS_SET_SIGNAL (OPUS_SIGNAL_MUSIC));

    // Buffer sizes per channel; m is the most 48 kHz samples one chunk can turn into.
    const double block = static_cast<double> (maxBlock);
    const size_t m = toSize (block / std::min (ratio, 1.0));
    initialDelay = static_cast<int32_t> (std::ceil (ratio * 976.0)) + 32;

    const size_t inHostSize = 2 * toSize (std::max (ratio, 1.0) * block) + 128;
    const size_t in48Size = 2 * m + 2048;
    in48PerChunk = static_cast<int32_t> (m) + 64; // what one chunk can add, with its share of the interpolator's remainder
    const size_t out48Size = 3904;
    const size_t tmpHostSize = std::max (toSize (ratio * 3840.0), m + 64) + 64;
    ringSize = static_cast<int32_t> (toSize (ratio * 3840.0) + 2 * static_cast<size_t> (maxBlock) + 256) + initialDelay;

    for (int c = 0; c < 2; ++c)
    {
        inHost[(size_t) c].assign (inHostSize, 0.0f);
        in48[(size_t) c].assign (in48Size, 0.0f);
        out48[(size_t) c].assign (out48Size, 0.0f);
        tmpHost[(size_t) c].assign (tmpHostSize, 0.0f);
        ring[(size_t) c].assign (static_cast<size_t> (ringSize), 0.0f);
    }
    frameIn.assign (2 * frameSize, 0.0f);
    frameOut.assign (2 * frameSize, 0.0f);
    packet.assign (maxPacketBytes, 0);

    // The conversions' speed ratios: input samples per output sample.
    toCodec.prepare (ratio);
    fromCodec.prepare (1.0 / ratio);

    // The interpolators delay by 100 samples of their input rate, once on each side.
    opus_int32 lookahead = 0;
    opus_encoder_ctl (encoder.get(), OPUS_GET_LOOKAHEAD (&lookahead));
    const double interpolation = resampling ? 100.0 * ratio + 100.0 : 0.0;
    latencySamples = initialDelay + static_cast<int32_t> (std::lround (static_cast<double> (lookahead) * ratio + interpolation));

    reset();
    return true;
}

void OpusRoundTrip::resetCodecs() noexcept
{
    if (encoder != nullptr)
        opus_encoder_ctl (encoder.get(), OPUS_RESET_STATE);
    if (decoder != nullptr)
        opus_decoder_ctl (decoder.get(), OPUS_RESET_STATE);
}

void OpusRoundTrip::process (float* left, float* right, int numSamples) noexcept
{
    if (numSamples <= 0 || encoder == nullptr || decoder == nullptr)
        return;

    const int in48Room = static_cast<int> (in48[0].size()) - in48PerChunk;
    for (int k = 0; k < numSamples; k += maxBlock)
    {
        const int h = std::min (numSamples - k, static_cast<int> (maxBlock));

        // Frames waiting beyond the room this chunk's input needs are coded first.
        while (in48Fill > in48Room && nextFrameStep())
        {
        }
        convertInput (left + k, right + k, h);

        // One step of the frame under way, then as many as the read needs.
        nextFrameStep();
        while (ringFill < h && nextFrameStep())
        {
        }
        readRing (left + k, right + k, h);
    }
}

void OpusRoundTrip::convertInput (const float* left, const float* right, int numSamples) noexcept
{
    if (! resampling)
    {
        copyFinite (in48[0].data() + in48Fill, left, numSamples);
        copyFinite (in48[1].data() + in48Fill, right, numSamples);
        in48Fill += numSamples;
        return;
    }

    copyFinite (inHost[0].data() + inHostFill, left, numSamples);
    copyFinite (inHost[1].data() + inHostFill, right, numSamples);
    inHostFill += numSamples;

    // Eight host samples always stay behind, so the interpolator never reads past the fill.
    const int n = static_cast<int> (std::floor (static_cast<double> (inHostFill - 8) / ratio));
    if (n <= 0)
        return;

    const int used = toCodec.process (inHost[0].data(), inHost[1].data(), in48[0].data() + in48Fill, in48[1].data() + in48Fill, n);
    in48Fill += n;

    discardFront (inHost[0], used, inHostFill);
    discardFront (inHost[1], used, inHostFill);
    inHostFill -= used;
}

bool OpusRoundTrip::nextFrameStep() noexcept
{
    switch (step)
    {
        case FrameStep::encode:
            if (in48Fill < frameSize)
                return false;
            encodeFrame();
            return true;
        case FrameStep::decode:
            decodeFrame();
            return true;
        case FrameStep::write:
            writeFrame();
            return true;
    }
    return false;
}

void OpusRoundTrip::encodeFrame() noexcept
{
    const float* const inL = in48[0].data();
    const float* const inR = in48[1].data();
    float* const frameInData = frameIn.data();
    for (int i = 0; i < frameSize; ++i)
    {
        frameInData[2 * i] = inL[i];
        frameInData[2 * i + 1] = inR[i];
    }

    packetBytes = opus_encode_float (encoder.get(), frameInData, frameSize, packet.data(), maxPacketBytes);

    discardFront (in48[0], frameSize, in48Fill);
    discardFront (in48[1], frameSize, in48Fill);
    in48Fill -= frameSize;
    step = FrameStep::decode;
}

void OpusRoundTrip::decodeFrame() noexcept
{
    int d = 0;
    if (packetBytes > 0)
        d = opus_decode_float (decoder.get(), packet.data(), packetBytes, frameOut.data(), frameSize, 0);

    // A frame that fails is heard as 20 ms of silence, so the timing never slips.
    if (d <= 0)
    {
        std::fill (frameOut.begin(), frameOut.end(), 0.0f);
        d = frameSize;
    }
    decodedSamples = d;
    step = FrameStep::write;
}

void OpusRoundTrip::writeFrame() noexcept
{
    const float* const frameOutData = frameOut.data();
    const int d = decodedSamples;

    if (resampling)
    {
        float* const outL = out48[0].data() + out48Fill;
        float* const outR = out48[1].data() + out48Fill;
        for (int i = 0; i < d; ++i)
        {
            outL[i] = frameOutData[2 * i];
            outR[i] = frameOutData[2 * i + 1];
        }
        out48Fill += d;

        const int p = static_cast<int> (std::floor (static_cast<double> (out48Fill - 8) * ratio));
        if (p >= 1)
        {
            const int used = fromCodec.process (out48[0].data(), out48[1].data(), tmpHost[0].data(), tmpHost[1].data(), p);
            discardFront (out48[0], used, out48Fill);
            discardFront (out48[1], used, out48Fill);
            out48Fill -= used;
            writeRing (tmpHost[0].data(), tmpHost[1].data(), p);
        }
    }
    else
    {
        float* const tmpL = tmpHost[0].data();
        float* const tmpR = tmpHost[1].data();
        for (int i = 0; i < d; ++i)
        {
            tmpL[i] = frameOutData[2 * i];
            tmpR[i] = frameOutData[2 * i + 1];
        }
        writeRing (tmpL, tmpR, d);
    }
    step = FrameStep::encode;
}

void OpusRoundTrip::writeRing (const float* left, const float* right, int numSamples) noexcept
{
    const int first = std::min (numSamples, ringSize - ringWrite);
    const int second = numSamples - first;

    std::memcpy (ring[0].data() + ringWrite, left, sizeof (float) * static_cast<size_t> (first));
    std::memcpy (ring[1].data() + ringWrite, right, sizeof (float) * static_cast<size_t> (first));
    if (second > 0)
    {
        std::memcpy (ring[0].data(), left + first, sizeof (float) * static_cast<size_t> (second));
        std::memcpy (ring[1].data(), right + first, sizeof (float) * static_cast<size_t> (second));
    }

    ringWrite = (ringWrite + numSamples) % ringSize;
    ringFill += numSamples;
}

void OpusRoundTrip::readRing (float* left, float* right, int numSamples) noexcept
{
    const int first = std::min (numSamples, ringSize - ringRead);
    const int second = numSamples - first;

    std::memcpy (left, ring[0].data() + ringRead, sizeof (float) * static_cast<size_t> (first));
    std::memcpy (right, ring[1].data() + ringRead, sizeof (float) * static_cast<size_t> (first));
    if (second > 0)
    {
        std::memcpy (left + first, ring[0].data(), sizeof (float) * static_cast<size_t> (second));
        std::memcpy (right + first, ring[1].data(), sizeof (float) * static_cast<size_t> (second));
    }

    ringRead = (ringRead + numSamples) % ringSize;
    ringFill -= numSamples;
}

} // namespace kt07

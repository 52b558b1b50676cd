#include "audio/ClipOversampler.h"
#include "audio/engine/Ceiling.h"
#include "support/Signals.h"

#include <gtest/gtest.h>
#include <juce_dsp/juce_dsp.h>

#include <cstring>
#include <memory>
#include <vector>

namespace
{

using Framework = juce::dsp::Oversampling<float>;

/** The framework's oversampler as the clipper used it: two channels, integer
    latency, 4× up to 60 kHz and 2× above. */
std::unique_ptr<Framework> frameworkOversampler (double rate, int maxBlock)
{
    auto os = std::make_unique<Framework> (2);
    os->clearOversamplingStages();
    os->addOversamplingStage (Framework::filterHalfBandPolyphaseIIR, 0.05f, -90.0f, 0.06f, -75.0f);
    if (rate <= 60000.0)
        os->addOversamplingStage (Framework::filterHalfBandPolyphaseIIR, 0.1f, -80.0f, 0.12f, -65.0f);
    os->setUsingIntegerLatency (true);
    os->initProcessing (static_cast<size_t> (maxBlock));
    os->reset();
    return os;
}

/** Hot noise (so the soft clip bends it), then a fade through the framework's
    denormal guard (states within ±1e−8 are set to zero after each block) into
    true silence. */
void testSignal (std::vector<float>& left, std::vector<float>& right, uint32_t seed)
{
    kalvo::test::Noise l (seed), r (seed + 7);
    const size_t loud = left.size() / 2;
    for (size_t i = 0; i < left.size(); ++i)
    {
        const float fade = i < loud ? 1.6f : (i + 3000 > left.size() ? 0.0f : 1.6f * std::pow (0.995f, static_cast<float> (i - loud)));
        left[i] = fade * l.next();
        right[i] = fade * 0.5f * r.next();
    }
}

} // namespace

// The clipper's oversampler must be the framework's bit for bit: same filters,
// same latency, same arithmetic, with the soft clip in between, over blocks of
// every size up to the largest, across a reset in the middle: up, clip and down
// as three calls or as one, with the stages in one loop and with each stage
// over the block in turn.
TEST (ClipOversampler, MatchesTheFrameworksOversamplerBitForBit)
{
    struct Case
    {
        double rate;
        int maxBlock;
        int factor;
    };
    struct Way
    {
        const char* name;
        bool onePass, oneCall;
    };
    for (const Way way : { Way { "one pass, three calls", true, false }, Way { "one pass, one call", true, true }, Way { "stage by stage, three calls", false, false }, Way { "stage by stage, one call", false, true } })
        for (const Case c : { Case { 44100.0, 512, 4 }, Case { 48000.0, 37, 4 }, Case { 96000.0, 1024, 2 }, Case { 192000.0, 64, 2 } })
        {
            SCOPED_TRACE (c.rate);
            SCOPED_TRACE (way.name);
            auto framework = frameworkOversampler (c.rate, c.maxBlock);
            kt07::ClipOversampler ours;
            ours.setOnePass (way.onePass);
            ours.prepare (c.rate, c.maxBlock);
            EXPECT_EQ (ours.getFactor(), c.factor);
            EXPECT_EQ (ours.getLatencyInSamples(), framework->getLatencyInSamples());

            const auto clip = kt07::SoftClip::oversampled (kt07::ceilingFor (false));
            std::vector<float> left (20000), right (20000);
            testSignal (left, right, 11u + static_cast<uint32_t> (c.rate));
            std::vector<float> ourLeft = left, ourRight = right;

            kalvo::test::Lcg sizes (5u);
            size_t done = 0;
            bool wasReset = false;
            while (done < left.size())
            {
                const int n = std::min (1 + static_cast<int> ((sizes.uniform() + 1.0f) * 0.5f * static_cast<float> (c.maxBlock - 1)),
                                        static_cast<int> (left.size() - done));

                float* channels[2] = { left.data() + done, right.data() + done };
                juce::dsp::AudioBlock<float> block (channels, 2, static_cast<size_t> (n));
                auto up = framework->processSamplesUp (block);
                for (size_t ch = 0; ch < 2; ++ch)
                    clip.process (up.getChannelPointer (ch), static_cast<int> (up.getNumSamples()));
                framework->processSamplesDown (block);

                if (way.oneCall)
                {
                    ours.processClipped (ourLeft.data() + done, ourRight.data() + done, n, clip);
                }
                else
                {
                    float* const ourUp = ours.processUp (ourLeft.data() + done, ourRight.data() + done, n);
                    clip.process (ourUp, 2 * n * ours.getFactor());
                    ours.processDown (ourLeft.data() + done, ourRight.data() + done, n);
                }

                done += static_cast<size_t> (n);
                if (! wasReset && done > left.size() / 4)
                {
                    framework->reset();
                    ours.reset();
                    wasReset = true;
                }
            }

            EXPECT_EQ (0, std::memcmp (left.data(), ourLeft.data(), sizeof (float) * left.size()));
            EXPECT_EQ (0, std::memcmp (right.data(), ourRight.data(), sizeof (float) * right.size()));
        }
}

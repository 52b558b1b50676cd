// libFuzzer target: any bytes handed to setStateInformation must leave the
// processor working and never crash it.

#include "processor/PluginProcessor.h"
#include "ui/Fonts.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // Both live until the process ends: the framework is never shut down under
    // a processor that still runs its timer.
    static auto* framework = new juce::ScopedJuceInitialiser_GUI();
    static auto* processor = new KT07AudioProcessor();
    // The processor's font warm-up runs on a thread of its own: it must be
    // over before a short run's exit tears down what it draws with.
    [[maybe_unused]] static const double warmUpWaitMs = kt07ui::waitForFontWarmUp (6000);
    juce::ignoreUnused (framework);

    processor->setStateInformation (data, static_cast<int> (size));

    juce::MemoryBlock saved;
    processor->getStateInformation (saved);
    processor->setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    return 0;
}

#include "StallSnapshots.h"

#include <algorithm>

#include <dlfcn.h>

namespace z5mwstall
{

bool Stack::sameAs (const Stack& other) const noexcept
{
    if (count != other.count)
        return false;
    for (int i = 0; i < count; ++i)
        if (frames[static_cast<size_t> (i)] != other.frames[static_cast<size_t> (i)])
            return false;
    return true;
}

Groups group (const std::vector<Stack>& snapshots)
{
    Groups groups;
    for (const auto& s : snapshots)
    {
        auto found = std::find_if (groups.begin(), groups.end(), [&s] (const auto& g)
                                   { return g.second.sameAs (s); });
        if (found != groups.end())
            ++found->first;
        else
            groups.emplace_back (1, s);
    }
    return groups;
}

juce::String describeFrame (uint64_t address)
{
    Dl_info info {};
    const auto lookup = reinterpret_cast<void*> (static_cast<uintptr_t> (address - 1));
    if (address > 0 && ::dladdr (lookup, &info) != 0 && info.dli_fname != nullptr)
    {
        const auto image = juce::String (info.dli_fname).fromLastOccurrenceOf ("/", false, false);
        if (info.dli_sname != nullptr && info.dli_saddr != nullptr)
        {
            const auto offset = static_cast<juce::int64> (address - reinterpret_cast<uintptr_t> (info.dli_saddr));
            return image + "  " + info.dli_sname + " +" + juce::String (offset);
        }
        const auto offset = static_cast<juce::int64> (address - reinterpret_cast<uintptr_t> (info.dli_fbase));
        return image + " +0x" + juce::String::toHexString (offset);
    }
    return "0x" + juce::String::toHexString (static_cast<juce::int64> (address));
}

juce::StringArray describeGroups (const juce::String& label, int numSnapshots, const Groups& groups, const std::function<bool()>& cancel)
{
    juce::StringArray lines;
    lines.add (label + ": " + juce::String (numSnapshots) + " snapshot(s), " + juce::String (static_cast<int> (groups.size())) + " different");
    for (const auto& [seen, stack] : groups)
    {
        if (cancel && cancel())
        {
            lines.add ("    (cut short: plug-in closing)");
            break;
        }
        lines.add ("    seen " + juce::String (seen) + "x:");
        for (int k = 0; k < stack.count; ++k)
            lines.add ("      " + juce::String (k).paddedLeft (' ', 2) + "  " + describeFrame (stack.frames[static_cast<size_t> (k)]));
    }
    return lines;
}

juce::StringArray describe (z5mwlinux::ThreadId thread, int snapshots, int intervalMs, const juce::String& label, const std::function<bool()>& cancel)
{
    std::vector<Stack> taken;
    taken.reserve (static_cast<size_t> (std::max (0, snapshots)));

    for (int i = 0; i < snapshots; ++i)
    {
        if (cancel && cancel())
            return {};

        // The handler is installed only for the moment of each snapshot.
        {
            uint64_t raw[Stack::maxFrames];
            z5mwlinux::ThreadSampler sampler;
            const int n = sampler.sample (thread, raw, Stack::maxFrames);
            if (n > 0)
            {
                Stack s;
                s.count = n;
                for (int k = 0; k < n; ++k)
                    s.frames[static_cast<size_t> (k)] = raw[k] & Stack::addressMask;
                taken.push_back (s);
            }
        }

        if (i < snapshots - 1)
            juce::Thread::sleep (intervalMs);
    }

    return describeGroups (label, static_cast<int> (taken.size()), group (taken), cancel);
}

} // namespace z5mwstall

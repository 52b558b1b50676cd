#pragma once

#include "platform/ThreadSampler.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace z5mwstall
{

/** One stack snapshot: frame 0 is the interrupted instruction, the others are
    return addresses, innermost first. Only the low 47 bits of each address
    are kept. */
struct Stack
{
    static constexpr int maxFrames = 48;
    static constexpr uint64_t addressMask = 0x7fffffffffffull;

    int32_t count = 0;
    std::array<uint64_t, maxFrames> frames {};

    bool sameAs (const Stack& other) const noexcept;
};

/** Distinct stacks with how often each was seen, in order of first appearance. */
using Groups = std::vector<std::pair<int, Stack>>;

Groups group (const std::vector<Stack>& snapshots);

/** One frame as text: the image's file name, then either two spaces, the
    symbol's name as the loader gives it and " +" with the decimal offset from
    the symbol, or " +0x" and the hexadecimal offset within the image; "0x" and
    the address when no image holds it. A return address is looked up one byte
    earlier, so that it resolves to the calling instruction. */
juce::String describeFrame (uint64_t address);

/** The text for a set of snapshots: a header line, then each group with its
    frames. The cancel test is asked before each group. */
juce::StringArray describeGroups (const juce::String& label, int numSnapshots, const Groups& groups, const std::function<bool()>& cancel);

/** Takes up to `snapshots` snapshots of a thread, `intervalMs` apart, and
    describes them. Empty when cancelled while the snapshots are taken; the
    calling thread itself and a thread that cannot be examined give only the
    header line with 0 snapshots. */
juce::StringArray describe (z5mwlinux::ThreadId thread, int snapshots, int intervalMs, const juce::String& label, const std::function<bool()>& cancel);

} // namespace z5mwstall

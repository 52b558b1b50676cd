#include "diag/StallSnapshots.h"
#include "support/ParkedThread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

using namespace z5mwstall;

extern "C" __attribute__ ((noinline)) int kalvoTestExportedFunction (int x)
{
    return x * 3;
}

namespace
{
__attribute__ ((noinline)) int hiddenFunction (int x)
{
    return x + 1;
}

Stack stackOf (std::initializer_list<uint64_t> frames)
{
    Stack s;
    for (auto f : frames)
        s.frames[static_cast<size_t> (s.count++)] = f;
    return s;
}

uint64_t addressOf (int (*f) (int), uint64_t plus) { return reinterpret_cast<uint64_t> (f) + plus; }
} // namespace

TEST (StallSnapshots, FrameDescriptions)
{
    EXPECT_EQ (describeFrame (0x10), "0x10");
    EXPECT_EQ (describeFrame (0xabcdef), "0xabcdef");

    // A return address resolves to the calling instruction (one byte before it),
    // the offset is counted from the symbol to the address itself.
    EXPECT_EQ (describeFrame (addressOf (kalvoTestExportedFunction, 1)), "kalvo_tests  kalvoTestExportedFunction +1");
    EXPECT_EQ (describeFrame (addressOf (kalvoTestExportedFunction, 2)), "kalvo_tests  kalvoTestExportedFunction +2");

    // A function the image does not export: the image and the hexadecimal offset in it.
    const auto hidden = describeFrame (addressOf (hiddenFunction, 2));
    EXPECT_TRUE (std::regex_match (hidden.toStdString(), std::regex ("kalvo_tests \\+0x[0-9a-f]+"))) << hidden;
}

TEST (StallSnapshots, GroupsInOrderOfFirstAppearance)
{
    const auto a = stackOf ({ 1, 2, 3 });
    const auto b = stackOf ({ 1, 2 });
    const auto c = stackOf ({ 1, 2, 4 });
    const auto groups = group ({ a, b, a, c, a });
    ASSERT_EQ (groups.size(), 3u);
    EXPECT_EQ (groups[0].first, 3);
    EXPECT_TRUE (groups[0].second.sameAs (a));
    EXPECT_EQ (groups[1].first, 1);
    EXPECT_TRUE (groups[1].second.sameAs (b));
    EXPECT_EQ (groups[2].first, 1);
    EXPECT_TRUE (groups[2].second.sameAs (c));
}

TEST (StallSnapshots, GroupText)
{
    Stack deep;
    for (int k = 0; k < 11; ++k)
        deep.frames[static_cast<size_t> (deep.count++)] = 0x100 + static_cast<uint64_t> (k);
    const Groups groups { { 3, deep }, { 1, stackOf ({ 0x20 }) } };

    const auto lines = describeGroups ("main (message) thread", 4, groups, {});
    ASSERT_EQ (lines.size(), 1 + 1 + 11 + 1 + 1);
    EXPECT_EQ (lines[0], "main (message) thread: 4 snapshot(s), 2 different");
    EXPECT_EQ (lines[1], "    seen 3x:");
    EXPECT_EQ (lines[2], "       0  0x100");
    EXPECT_EQ (lines[12], "      10  0x10a");
    EXPECT_EQ (lines[13], "    seen 1x:");
    EXPECT_EQ (lines[14], "       0  0x20");

    int asked = 0;
    const auto cut = describeGroups ("x", 4, groups, [&asked]
                                     { return ++asked > 1; });
    ASSERT_EQ (cut.size(), 1 + 1 + 11 + 1);
    EXPECT_EQ (cut[13], "    (cut short: plug-in closing)");
}

TEST (StallSnapshots, AThreadParkedInAKnownFunction)
{
    kalvo::test::ParkedThread parked;
    ASSERT_NE (parked.id(), 0);

    const auto lines = describe (parked.id(), 4, 15, "parked", {});
    ASSERT_GE (lines.size(), 3);
    EXPECT_EQ (lines[0], "parked: 4 snapshot(s), 1 different");
    EXPECT_EQ (lines[1], "    seen 4x:");
    EXPECT_TRUE (lines[2].startsWith ("       0  libc.so")) << lines[2];
    EXPECT_TRUE (lines.joinIntoString ("\n").contains ("  kalvoTestParkedInRead +")) << lines.joinIntoString ("\n");
}

TEST (StallSnapshots, NothingToTakeGivesOnlyTheHeader)
{
    std::atomic<z5mwlinux::ThreadId> gone { 0 };
    std::thread ([&gone]
                 { gone.store (z5mwlinux::currentThreadId()); })
        .join();

    struct Case
    {
        const char* label;
        z5mwlinux::ThreadId thread;
    };
    const Case cases[] = {
        { "exited", gone.load() },
        { "itself", z5mwlinux::currentThreadId() },
        { "none", 0 },
    };
    for (const auto& c : cases)
    {
        const auto t0 = std::chrono::steady_clock::now();
        const auto lines = describe (c.thread, 4, 15, c.label, {});
        const double ms = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - t0).count();
        EXPECT_EQ (lines, juce::StringArray (juce::String (c.label) + ": 0 snapshot(s), 0 different"));
        // Three pauses of 15 ms, and no wait for a handler that never runs.
        EXPECT_LT (ms, 400.0) << c.label;
    }
}

TEST (StallSnapshots, CancelledWhileTakingGivesNothing)
{
    kalvo::test::ParkedThread parked;
    int asked = 0;
    EXPECT_TRUE (describe (parked.id(), 4, 1, "parked", [&asked]
                           { return ++asked > 2; })
                     .isEmpty());
    EXPECT_EQ (asked, 3) << "the test is asked before each snapshot";
}

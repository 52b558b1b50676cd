
/*
 * Checks the embedded panel fonts at two levels: first the raw font bytes, read by a small table
 * reader that needs no framework, then the typefaces the framework makes from them and the helpers
 * that choose face, height and kerning. The later tests follow the warm-up state that creating a
 * processor sets going. That state is shared by the whole process, and an earlier test may have
 * left a warm-up running, so these tests wait for it to leave 1 before they start.
 */
#include "ui/Fonts.h"
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

using namespace kt07ui;

namespace
{

/** A minimal reader of the TrueType tables the checks need. */
struct Sfnt
{
    // Borrowed bytes: the struct neither copies nor frees them, so the array must outlive it.
    const unsigned char* data;
    size_t size;

    // Font files are big-endian, whatever the machine. A read past the end gives 0 instead of
    // failing, so a missing field looks the same as a zero one.
    uint32_t u32 (size_t at) const { return at + 4 <= size ? (uint32_t (data[at]) << 24) | (uint32_t (data[at + 1]) << 16) | (uint32_t (data[at + 2]) << 8) | data[at + 3] : 0; }
    uint16_t u16 (size_t at) const { return at + 2 <= size ? static_cast<uint16_t> ((data[at] << 8) | data[at + 1]) : 0; }

    // Searches the table directory and returns the table's offset from the start of the file, or 0
    // if the tag is absent. A real table can't sit at 0, because the directory is there. The tag
    // must have four characters, as memcmp compares exactly four.
    size_t table (const char* tag) const
    {
        const int n = u16 (4);
        for (int i = 0; i < n; ++i)
        {
            const size_t rec = 12 + 16 * static_cast<size_t> (i);
            if (rec + 16 <= size && std::memcmp (data + rec, tag, 4) == 0)
                return u32 (rec + 8);
        }
        return 0;
    }

    /** Windows Unicode name records by ID. */
    std::map<int, std::string> names() const
    {
        // Keyed by name ID. If several records share an ID, for instance in different languages,
        // the last one read wins.
        std::map<int, std::string> out;
        const size_t t = table ("name");
        const int count = u16 (t + 2);
        // Two relative offsets add up here: the string area is counted from the name table, and
        // each record's string from the string area.
        const size_t strings = t + u16 (t + 4);
        for (int i = 0; i < count; ++i)
        {
            const size_t rec = t + 6 + 12 * static_cast<size_t> (i);
            if (u16 (rec) != 3 || u16 (rec + 2) != 1)
                continue;
            const size_t len = u16 (rec + 8), off = strings + u16 (rec + 10);
            std::string s;
            // The length is in bytes and the text is UTF-16, so this steps by two and ignores an
            // odd last byte. Units outside ASCII become '?', which keeps the result plain enough
            // to compare.
            for (size_t k = 0; k + 1 < len; k += 2)
                s += static_cast<char> (u16 (off + k) < 128 ? u16 (off + k) : '?');
            out[u16 (rec + 6)] = s;
        }
        return out;
    }

    /** The characters the Windows Unicode BMP cmap (format 4) maps to a glyph. */
    std::set<uint32_t> characters() const
    {
        std::set<uint32_t> out;
        const size_t t = table ("cmap");
        const int n = u16 (t + 2);
        for (int i = 0; i < n; ++i)
        {
            const size_t rec = t + 4 + 8 * static_cast<size_t> (i);
            if (u16 (rec) != 3 || u16 (rec + 2) != 1)
                continue;
            const size_t sub = t + u32 (rec + 4);
            if (u16 (sub) != 4)
                continue;
            // The field holds twice the segment count: a stored 8 means 4 segments.
            const int segs = u16 (sub + 6) / 2;
            // Four parallel arrays follow each other, with one padding word after the end codes,
            // hence the extra 2. With 4 segments they start at sub + 14, + 24, + 32 and + 40.
            const size_t ends = sub + 14, starts = ends + 2 * static_cast<size_t> (segs) + 2;
            const size_t deltas = starts + 2 * static_cast<size_t> (segs), ranges = deltas + 2 * static_cast<size_t> (segs);
            for (int s = 0; s < segs; ++s)
            {
                const uint32_t end = u16 (ends + 2 * static_cast<size_t> (s)), start = u16 (starts + 2 * static_cast<size_t> (s));
                const uint16_t delta = u16 (deltas + 2 * static_cast<size_t> (s));
                // The position is kept as well as the value, because a non-zero range offset
                // counts from the place where it is stored.
                const size_t rangeAt = ranges + 2 * static_cast<size_t> (s);
                const uint16_t range = u16 (rangeAt);
                // 0xffff closes the segment list and is not a character, so it is left out.
                for (uint32_t ch = start; ch <= end && ch != 0xffff; ++ch)
                {
                    uint16_t glyph = 0;
                    // The sum wraps at 16 bits, and the cast does the wrapping: character 0x41
                    // with delta 0xffc2 gives 0x10003, so glyph 3.
                    if (range == 0)
                        glyph = static_cast<uint16_t> (ch + delta);
                    else
                    {
                        // A 0 in the glyph array means no glyph. Adding the delta to it would make
                        // a missing character look mapped.
                        glyph = u16 (rangeAt + range + 2 * (ch - start));
                        if (glyph != 0)
                            glyph = static_cast<uint16_t> (glyph + delta);
                    }
                    if (glyph != 0)
                        out.insert (ch);
                }
            }
        }
        return out;
    }
};

// The exact coverage expected of both faces: 95 ASCII characters, 96 from Latin-1 and 10 single
// signs, 201 in all. The test compares for equality, so a character added to the fonts must be
// added here too.
std::set<uint32_t> panelCharacters()
{
    std::set<uint32_t> s;
    for (uint32_t c = 0x20; c <= 0x7e; ++c)
        s.insert (c);
    for (uint32_t c = 0xa0; c <= 0xff; ++c)
        s.insert (c);
    for (uint32_t c : { 0x2013u, 0x2014u, 0x2018u, 0x2019u, 0x201cu, 0x201du, 0x2022u, 0x2026u, 0x2192u, 0x2212u })
        s.insert (c);
    return s;
}

// Polls every 5 ms for about five seconds at most. It gives up silently, so a caller that depends
// on the end state must check it afterwards.
void waitWhileWarming()
{
    for (int i = 0; i < 1000 && fontWarmState.load() == 1; ++i)
        juce::Thread::sleep (5);
}

} // namespace

TEST (FontsTest, EmbeddedFacesAreTheCondensedPanelFamily)
{
    struct Face
    {
        const unsigned char* data;
        size_t size;
        const char* style;
        const char* postScript;
        int weight;
    };
    const Face faces[] = {
        { z5mwfont::panelRegular, z5mwfont::panelRegularSize, "Regular", "Z5MWPanelCn-Regular", 400 },
        { z5mwfont::panelBold, z5mwfont::panelBoldSize, "Bold", "Z5MWPanelCn-Bold", 700 },
    };
    for (const auto& f : faces)
    {
        SCOPED_TRACE (f.postScript);
        const Sfnt font { f.data, f.size };
        // An ASSERT leaves the whole test, so if the first face fails here the second isn't
        // examined.
        ASSERT_GT (f.size, 10000u);
        EXPECT_EQ (font.u32 (0), 0x00010000u) << "TrueType outlines";
        ASSERT_NE (font.table ("glyf"), 0u);
        EXPECT_EQ (font.table ("CFF "), 0u);

        const auto names = font.names();
        EXPECT_EQ (names.at (1), "Z5MW Panel Cn");
        EXPECT_EQ (names.at (2), f.style);
        EXPECT_EQ (names.at (6), f.postScript);
        EXPECT_NE (names.at (0).find ("GUST Font License"), std::string::npos) << names.at (0);

        const size_t os2 = font.table ("OS/2");
        EXPECT_EQ (font.u16 (os2 + 4), f.weight);
        EXPECT_EQ (font.u16 (os2 + 6), 3) << "width class: condensed";
        EXPECT_EQ (font.u16 (font.table ("head") + 18), 1000) << "units per em";

        const auto covered = font.characters();
        // Equality works both ways: an extra character fails just like a missing one.
        EXPECT_EQ (covered, panelCharacters());
        EXPECT_EQ (covered.count (0x2212), 1u) << "the minus sign";
        EXPECT_EQ (covered.count (0x25be), 0u) << "the triangle comes from elsewhere";
    }
}

TEST (FontsTest, FrameworkLoadsBothFacesIntoTheFiveSlots)
{
    // Keeps the shared set alive for the whole test, since f is a mere reference into it.
    const juce::SharedResourcePointer<Fonts> holder;
    const auto& f = holder->faces;
    ASSERT_NE (f[0], nullptr);
    ASSERT_NE (f[2], nullptr);
    EXPECT_EQ (f[0]->getName(), "Z5MW Panel Cn");
    EXPECT_EQ (f[0]->getStyle(), "Regular");
    EXPECT_EQ (f[2]->getName(), "Z5MW Panel Cn");
    EXPECT_EQ (f[2]->getStyle(), "Bold");
    // These compare pointers: slots 1 and 3 share the regular typeface object and slot 4 the bold
    // one, rather than holding equal copies.
    EXPECT_EQ (f[1], f[0]);
    EXPECT_EQ (f[3], f[0]);
    EXPECT_EQ (f[4], f[2]);
    EXPECT_EQ (&fontSet(), &holder.get());

    // The glyphs are real outlines: the minus sign has ink, and the regular
    // and bold faces differ.
    juce::Path minus;
    f[0]->getOutlineForGlyph (0x2212, minus);
    EXPECT_FALSE (minus.isEmpty());
    EXPECT_GT (sans (20, 2, 0).getStringWidthFloat ("KALVO"), sans (20, 0, 0).getStringWidthFloat ("KALVO"));

    // The faces carry their kerning where the framework reads it: "AV" sets
    // tighter than its two letters apart.
    for (const int weight : { 0, 2 })
    {
        // At height 100 the pair has to close up by more than 2, that is 2 percent of the height,
        // so a rounding difference can't pass for kerning.
        const auto font = sans (100.0f, weight, 0.0f);
        EXPECT_LT (font.getStringWidthFloat ("AV"), font.getStringWidthFloat ("A") + font.getStringWidthFloat ("V") - 2.0f) << weight;
    }
}

TEST (FontsTest, WeightsAndStylesPickTheirFaces)
{
    const juce::SharedResourcePointer<Fonts> holder;
    const auto regular = holder->faces[0].get();
    const auto bold = holder->faces[2].get();

    // The split lies at 2: lower weights, even -1, give the regular face, and 2 or more the bold
    // one.
    const struct
    {
        int weight;
        juce::Typeface* face;
    } cases[] = { { 0, regular }, { 1, regular }, { 2, bold }, { 5, bold }, { -1, regular } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.weight);
        const auto font = sans (12.0f, c.weight, 0.0f);
        EXPECT_EQ (font.getTypefacePtr().get(), c.face);
        EXPECT_FLOAT_EQ (font.getHeight(), 12.0f);
    }

    const auto m = mono (13.0f, true);
    EXPECT_EQ (m.getTypefacePtr().get(), bold);
    EXPECT_FLOAT_EQ (m.getExtraKerningFactor(), 0.0f);
    EXPECT_EQ (mono (13.0f, false).getTypefacePtr().get(), regular);

    EXPECT_FLOAT_EQ (sans (12, 0, 0.05f).getExtraKerningFactor(), 0.05f);
    // The helpers enlarge the height they are given: caps by 1.18 (12 becomes 14.16) and legend by
    // 1.15 (9.5 becomes 10.925).
    EXPECT_NEAR (caps (12.0f).getHeight(), 14.16f, 1e-4f);
    EXPECT_FLOAT_EQ (caps (12.0f).getExtraKerningFactor(), 0.04f);
    EXPECT_EQ (caps (12.0f).getTypefacePtr().get(), bold);
    EXPECT_NEAR (legend (9.5f).getHeight(), 10.925f, 1e-4f);
    EXPECT_FLOAT_EQ (legend (9.5f).getExtraKerningFactor(), 0.06f);
    EXPECT_EQ (legend (9.5f).getTypefacePtr().get(), regular);
}

TEST (FontsTest, ProcessorsShareOneWarmUpAndANewSetWarmsAgain)
{
    waitWhileWarming();

    // A counted pointer held beyond the inner scope. It keeps the old typeface alive after its set
    // has gone, so a new typeface can't land at the same address and look like the old one.
    juce::Typeface::Ptr firstFace;
    {
        auto first = std::make_unique<KT07AudioProcessor>();
        // The warm-up runs alongside this thread, so it may still be going (1) or already be
        // finished (2).
        const int afterFirst = fontWarmState.load();
        EXPECT_TRUE (afterFirst == 1 || afterFirst == 2);
        firstFace = fontSet().faces[0];

        auto second = std::make_unique<KT07AudioProcessor>();
        EXPECT_EQ (fontSet().faces[0], firstFace) << "the set is shared, not made again";
        waitWhileWarming();
        EXPECT_EQ (fontWarmState.load(), 2);

        // On a system without the text frameworks all three entries say so.
        EXPECT_EQ (readPreloadResult(), "WritingToolsUI not found, WritingTools not found, WritingTools not found");

        // The second processor started no warm-up of its own.
        auto third = std::make_unique<KT07AudioProcessor>();
        // Read without waiting, so a warm-up begun by the third processor could still show as 1.
        EXPECT_EQ (fontWarmState.load(), 2);
    }

    // Every holder has gone: the next processor makes the set again and warms
    // it again, without repeating the preload.
    {
        KT07AudioProcessor again;
        EXPECT_NE (fontSet().faces[0], firstFace);
        EXPECT_NE (fontWarmState.load(), 0);
        waitWhileWarming();
        EXPECT_EQ (fontWarmState.load(), 2);
        EXPECT_TRUE (preloadStarted.load());
        EXPECT_EQ (readPreloadResult(), "WritingToolsUI not found, WritingTools not found, WritingTools not found");
    }
}

TEST (FontsTest, TheWaitForAWarmUpIsBounded)
{
    // A real warm-up must end first, or it could overwrite the 1 planted below.
    waitWhileWarming();
    const int saved = fontWarmState.exchange (1); // a warm-up that never ends
    const double waited = waitForFontWarmUp (5);
    // Put back before the checks, so that later tests, and the second wait below, see the real
    // state.
    fontWarmState.store (saved);
    // The lower bound shows that the call did wait, the loose upper one that it gave up although
    // the state stayed at 1.
    EXPECT_GE (waited, 40.0);
    EXPECT_LT (waited, 2000.0);

    EXPECT_LT (waitForFontWarmUp(), 50.0) << "nothing to wait for";
}

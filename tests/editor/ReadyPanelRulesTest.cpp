// The Ready panel's geometry, hit tests and mouse actions.

#include "editor/ReadyPanelRules.h"
#include "ui/Palette.h"

#include <gtest/gtest.h>

namespace rp = kt07ui::readyPanel;

namespace
{
using R = juce::Rectangle<float>;

/** The rows' hear values in panel order: Low end, Harshness and After streaming have keys. */
std::vector<kt07ui::Row> sixRows()
{
    std::vector<kt07ui::Row> rows (6);
    const int hear[] = { 0, 1, 0, 2, 0, 3 };
    for (size_t i = 0; i < 6; ++i)
        rows[i].hear = hear[i];
    return rows;
}

/** The boxes as a paint at the design size leaves them, for a HEAR key 80 wide and START AGAIN 100 wide. */
struct Boxes
{
    R close = rp::closeBox (392.0f);
    R startAgain = rp::startAgainBox (392.0f, 460.0f, 76.0f);
    std::vector<R> hear;

    Boxes()
    {
        for (int i = 0; i < 6; ++i)
            hear.push_back (i == 1 || i == 3 || i == 5 ? rp::hearBox (392.0f, rp::rowTop (i), 80.0f) : R());
    }
};
} // namespace

TEST (ReadyPanelGeometry, Boxes)
{
    EXPECT_EQ (rp::selectorBounds (392), juce::Rectangle<int> (124, 58, 248, 32));
    EXPECT_EQ (rp::closeBox (392.0f), R (352.0f, 16.0f, 24.0f, 24.0f));
    EXPECT_FLOAT_EQ (rp::rowTop (0), 94.0f);
    EXPECT_FLOAT_EQ (rp::rowTop (5), 364.0f);
    EXPECT_FLOAT_EQ (rp::rowTop (6), 418.0f); // the closing separator
    EXPECT_FLOAT_EQ (rp::stateWordX (41.2f), 92.0f);
    EXPECT_FLOAT_EQ (rp::hearKeyWidth (45.1f), 80.0f);
    EXPECT_EQ (rp::hearBox (392.0f, 148.0f, 80.0f), R (292.0f, 154.0f, 80.0f, 24.0f));
    EXPECT_EQ (rp::startAgainBox (392.0f, 460.0f, 75.3f), R (272.0f, 418.0f, 100.0f, 28.0f));
}

TEST (ReadyPanelGeometry, StateLightAndWord)
{
    namespace c = kt07ui::colours;
    using Row = kt07ui::Row;
    EXPECT_EQ (rp::stateColour (Row::ok), c::teal);
    EXPECT_STREQ (rp::stateWord (Row::ok), "OK");
    EXPECT_EQ (rp::stateColour (Row::check), c::amber);
    EXPECT_STREQ (rp::stateWord (Row::check), "CHECK");
    EXPECT_EQ (rp::stateColour (Row::listening), c::mute);
    EXPECT_STREQ (rp::stateWord (Row::listening), "LISTENING");
}

TEST (ReadyPanelGeometry, HitTest)
{
    const Boxes b;
    struct Case
    {
        float x, y;
        int32_t id;
    };
    const Case cases[] = {
        { 364.0f, 28.0f, rp::hit::close },
        { 348.0f, 12.0f, rp::hit::close }, // the 4-pixel margin
        { 379.9f, 43.9f, rp::hit::close },
        { 380.0f, 28.0f, rp::hit::nothing }, // right edge is outside
        { 347.9f, 28.0f, rp::hit::nothing },
        { 272.0f, 418.0f, rp::hit::startAgain },
        { 371.9f, 445.9f, rp::hit::startAgain },
        { 372.0f, 430.0f, rp::hit::nothing },
        { 300.0f, 154.0f, 10 + 1 }, // Low end's key (row 1)
        { 300.0f, 262.0f, 10 + 3 }, // Harshness (row 3)
        { 300.0f, 370.0f, 10 + 5 }, // After streaming (row 5)
        { 300.0f, 100.0f, rp::hit::nothing }, // Peaks has no key
        { 300.0f, 178.0f, rp::hit::nothing }, // just under Low end's key
        { 100.0f, 200.0f, rp::hit::nothing },
    };
    for (const auto& c : cases)
        EXPECT_EQ (rp::hitTest ({ c.x, c.y }, b.close, b.startAgain, b.hear), c.id) << c.x << ", " << c.y;

    // Before the first paint every box is empty: nothing can be hit, not even the close box's margin.
    EXPECT_EQ (rp::hitTest ({ 0.0f, 0.0f }, R(), R(), {}), rp::hit::nothing);
    EXPECT_EQ (rp::hitTest ({ 2.0f, 2.0f }, R(), R(), { R(), R() }), rp::hit::nothing);
}

TEST (ReadyPanelMouse, HearKeysToggleAndReplace)
{
    const auto rows = sixRows();

    // HEAR on Low end, then on Harshness, then Harshness again.
    auto a = rp::mouseUpAction (10 + 1, rows, 0);
    EXPECT_TRUE (a.setHearMode);
    EXPECT_EQ (a.hearMode, 1);
    EXPECT_TRUE (a.refresh);
    EXPECT_FALSE (a.close);

    a = rp::mouseUpAction (10 + 3, rows, 1);
    EXPECT_EQ (a.hearMode, 2) << "replaces the other mode";

    a = rp::mouseUpAction (10 + 3, rows, 2);
    EXPECT_EQ (a.hearMode, 0) << "toggles its own mode off";

    a = rp::mouseUpAction (10 + 5, rows, 0);
    EXPECT_EQ (a.hearMode, 3);

    // An id beyond the rows does nothing.
    a = rp::mouseUpAction (10 + 6, rows, 2);
    EXPECT_FALSE (a.setHearMode);
    EXPECT_FALSE (a.refresh);
}

TEST (ReadyPanelMouse, CloseAndStartAgain)
{
    const auto rows = sixRows();

    const auto close = rp::mouseUpAction (rp::hit::close, rows, 2);
    EXPECT_TRUE (close.close);
    EXPECT_TRUE (close.setHearMode);
    EXPECT_EQ (close.hearMode, 0) << "closing stops listening";
    EXPECT_FALSE (close.startAgain);

    const auto again = rp::mouseUpAction (rp::hit::startAgain, rows, 1);
    EXPECT_TRUE (again.startAgain);
    EXPECT_TRUE (again.refresh);
    EXPECT_FALSE (again.close);
    EXPECT_FALSE (again.setHearMode) << "START AGAIN leaves the listening mode alone";

    const auto none = rp::mouseUpAction (rp::hit::nothing, rows, 1);
    EXPECT_FALSE (none.close || none.startAgain || none.setHearMode || none.refresh);
}

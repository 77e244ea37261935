/*
 * Checks how label boxes are fitted into a plot without covering each other. place_labels takes
 * the wanted boxes in order of priority and returns one optional per box at the same index: the
 * box, moved if necessary, or empty when there is no room for it. A box is given by its top left
 * corner, width and height, with y growing downwards.
 */
#include "ui/plot_labels.h"

#include <gtest/gtest.h>

#include <vector>

namespace hushkeel {
namespace {

// Left, top, right and bottom edges, which leaves 600 by 300 pixels for the boxes.
const PlotArea AREA{58.0, 18.0, 658.0, 318.0};

TEST(PlaceLabels, AFreeBoxStaysWhereItWantsToBe) {
    const std::vector<LabelBox> wanted = {{100.0, 50.0, 120.0, 14.0}, {400.0, 50.0, 120.0, 14.0}};
    const auto placed = place_labels(wanted, AREA);
    ASSERT_EQ(placed.size(), 2u);
    EXPECT_EQ(placed[0], wanted[0]);
    EXPECT_EQ(placed[1], wanted[1]);
}

TEST(PlaceLabels, ABoxOutsideThePlotMovesJustInside) {
    const std::vector<LabelBox> wanted = {{600.0, 0.0, 120.0, 14.0}, {0.0, 400.0, 40.0, 14.0}};
    const auto placed = place_labels(wanted, AREA);
    ASSERT_TRUE(placed[0] && placed[1]);
    // Wanted from x 600 to 720, past the right edge at 658, and above the top edge at 18, so it
    // shifts on both axes.
    EXPECT_EQ(*placed[0], (LabelBox{658.0 - LABEL_GAP_PX - 120.0, 18.0 + LABEL_GAP_PX, 120.0, 14.0}));
    EXPECT_EQ(*placed[1], (LabelBox{58.0 + LABEL_GAP_PX, 318.0 - LABEL_GAP_PX - 14.0, 40.0, 14.0}));
}

// Later boxes give way to earlier ones, to the nearest free place above or below.
TEST(PlaceLabels, ACoveredBoxMovesToTheNearestFreePlace) {
    // The first box spans y 100 to 114. The second clears it by moving down 10 pixels plus the
    // gap, against 18 plus the gap upwards. The third needs 10 plus the gap upwards, but 32 plus
    // two gaps to get below both.
    const std::vector<LabelBox> wanted = {
        {300.0, 100.0, 200.0, 14.0},  // placed first, stays
        {350.0, 104.0, 100.0, 14.0},  // nearer the first box's bottom than its top: goes below
        {320.0, 96.0, 100.0, 14.0},   // above the first box is nearer than below both
    };
    const auto placed = place_labels(wanted, AREA);
    ASSERT_TRUE(placed[0] && placed[1] && placed[2]);
    EXPECT_EQ(*placed[0], wanted[0]);
    EXPECT_GE(placed[1]->y, placed[0]->bottom() + LABEL_GAP_PX);
    EXPECT_LE(placed[2]->bottom() + LABEL_GAP_PX, placed[0]->y);
    for (std::size_t i = 0; i < placed.size(); ++i) {
        EXPECT_TRUE(placed[i]->inside(AREA, LABEL_GAP_PX)) << i;
        for (std::size_t j = i + 1; j < placed.size(); ++j) {
            EXPECT_FALSE(placed[i]->overlaps(*placed[j])) << i << " " << j;
        }
    }
}

TEST(PlaceLabels, AtTheTopABoxGoesBelowAndWithoutRoomItIsLeftOut) {
    // Three boxes of 14 make 42 pixels, more than the 40 available even before any gap is added.
    const PlotArea small{0.0, 0.0, 200.0, 40.0};
    const std::vector<LabelBox> wanted = {
        {10.0, 2.0, 150.0, 14.0}, {20.0, 2.0, 150.0, 14.0}, {30.0, 2.0, 150.0, 14.0}};
    const auto placed = place_labels(wanted, small);
    ASSERT_TRUE(placed[0] && placed[1]);
    EXPECT_GE(placed[1]->y, placed[0]->bottom() + LABEL_GAP_PX);
    EXPECT_FALSE(placed[2]) << "two texts fill a plot 40 pixels high";
}

}  // namespace
}  // namespace hushkeel

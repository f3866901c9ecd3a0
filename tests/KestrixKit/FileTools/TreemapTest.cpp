/*
 * Tests Treemap::layout and Treemap::layoutRow. layout turns weighted items into tiles that cover
 * a rectangle, with areas proportional to the weights. layoutRow places one row of areas along the
 * shorter side of a rectangle and returns the space left over. The expectations require items
 * sorted by value, largest first, with ties kept in input order. A row grows while its worst
 * aspect ratio does not get worse. Unusable values or rectangles are dropped, and the tiles cover
 * the whole area without overlapping.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "KestrixKit/FileTools/Treemap.h"

namespace kestrix {
namespace {

// Tolerance for fractions such as 12/7 and 7/3, which doubles cannot hold exactly.
constexpr double eps = 1e-9;

void expectRect(const TreemapRect& got, const TreemapRect& want) {
    EXPECT_NEAR(got.x, want.x, eps);
    EXPECT_NEAR(got.y, want.y, eps);
    EXPECT_NEAR(got.width, want.width, eps);
    EXPECT_NEAR(got.height, want.height, eps);
}

// Ids and labels record each item's input position, so tests can see how layout reordered them.
std::vector<TreemapItem> items(const std::vector<double>& values) {
    std::vector<TreemapItem> result;
    for (std::size_t i = 0; i < values.size(); ++i) result.push_back({"id" + std::to_string(i), "L" + std::to_string(i), values[i]});
    return result;
}

TEST(Treemap, SquarifiesTheClassicExampleInFiveRows) {
    // The values sum to 24, the area of 6 × 4, so each tile's area equals its value. The 6s in a
    // column along the side of 4 give width 12/4 = 3. The 3 × 4 remainder is tall, so 4 and 3 form
    // a strip 7/3 high. In the 3 × 5/3 remainder, 2, 2 and 1 get widths 1.2, 1.2 and 0.6.
    auto tiles = Treemap::layout(items({6, 6, 4, 3, 2, 2, 1}), {0, 0, 6, 4});
    const TreemapRect expected[] = {
        {0, 0, 3, 2},                      // the two 6s: one column 3 wide
        {0, 2, 3, 2},                      //
        {3, 0, 12.0 / 7, 7.0 / 3},         // 4 and 3: one strip 7/3 tall
        {3 + 12.0 / 7, 0, 9.0 / 7, 7.0 / 3},
        {3, 7.0 / 3, 1.2, 5.0 / 3},        // then 2, 2 and 1 one column each
        {4.2, 7.0 / 3, 1.2, 5.0 / 3},
        {5.4, 7.0 / 3, 0.6, 5.0 / 3},
    };
    const double values[] = {6, 6, 4, 3, 2, 2, 1};
    const char* ids[] = {"id0", "id1", "id2", "id3", "id4", "id5", "id6"};
    ASSERT_EQ(tiles.size(), 7u);
    double area = 0;
    for (std::size_t i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(tiles[i].id, ids[i]);
        EXPECT_EQ(tiles[i].label, "L" + std::to_string(i));
        EXPECT_EQ(tiles[i].value, values[i]);
        expectRect(tiles[i].rect, expected[i]);
        EXPECT_NEAR(tiles[i].rect.width * tiles[i].rect.height, values[i], eps);
        area += tiles[i].rect.width * tiles[i].rect.height;
    }
    EXPECT_NEAR(area, 24, eps);
}

TEST(Treemap, ValuesAreWeightsScaledToTheRectangleAndSortedStably) {
    // Weights 1, 3, 1 in a 2 × 2 square at (10, 20): areas 0.8, 2.4, 0.8; equal weights keep input order.
    auto tiles = Treemap::layout({{"a", "A", 1}, {"b", "B", 3}, {"c", "C", 1}}, {10, 20, 2, 2});
    ASSERT_EQ(tiles.size(), 3u);
    // The weight 3 comes first, and the equal weights a and c keep their input order.
    EXPECT_EQ(tiles[0].id, "b");
    EXPECT_EQ(tiles[1].id, "a");
    EXPECT_EQ(tiles[2].id, "c");
    EXPECT_EQ(tiles[0].value, 3);
    double area = 0;
    for (const auto& t : tiles) {
        // Every tile must stay inside the offset square from (10, 20) to (12, 22).
        EXPECT_GE(t.rect.x, 10 - eps);
        EXPECT_GE(t.rect.y, 20 - eps);
        EXPECT_LE(t.rect.x + t.rect.width, 12 + eps);
        EXPECT_LE(t.rect.y + t.rect.height, 22 + eps);
        area += t.rect.width * t.rect.height;
    }
    EXPECT_NEAR(tiles[0].rect.width * tiles[0].rect.height, 2.4, eps);
    EXPECT_NEAR(area, 4, eps);
}

TEST(Treemap, ARowGrowsWhileItsWorstRatioDoesNotGetWorse) {
    // In a 2 × 2 square two equal items tie at a worst ratio of 2 alone and together: the tie grows
    // the row, so both share one column instead of standing side by side.
    auto tied = Treemap::layout(items({2, 2}), {0, 0, 2, 2});
    ASSERT_EQ(tied.size(), 2u);
    expectRect(tied[0].rect, {0, 0, 2, 1});
    expectRect(tied[1].rect, {0, 1, 2, 1});
    // 3 then 1 along a side of 2: the 1 would raise the worst ratio from 4/3 to 4, so it starts a row.
    auto split = Treemap::layout(items({3, 1}), {0, 0, 2, 2});
    ASSERT_EQ(split.size(), 2u);
    // Alone, the 3 fills a 1.5 × 2 column, and the 1 then gets the remaining 0.5 × 2.
    expectRect(split[0].rect, {0, 0, 1.5, 2});
    expectRect(split[1].rect, {1.5, 0, 0.5, 2});
}

TEST(Treemap, UnusableItemsAndRectanglesGiveNoTiles) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Zero, negative, infinite and NaN values are dropped, so only the 2 remains and fills the
    // whole 4 × 1.
    auto kept = Treemap::layout(items({0, -3, inf, nan, 2, -inf}), {0, 0, 4, 1});
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].id, "id4");
    expectRect(kept[0].rect, {0, 0, 4, 1});

    struct Case {
        const char* name;
        std::vector<double> values;
        TreemapRect rect;
    };
    // Besides empty or unusable item lists, a rectangle with a zero, negative, NaN or infinite
    // side, or one whose area overflows to infinity (1e200 × 1e200), yields no tiles.
    const Case empty[] = {
        {"no items", {}, {0, 0, 5, 5}},
        {"only unusable items", {0, -1, nan}, {0, 0, 5, 5}},
        {"zero width", {1, 2}, {0, 0, 0, 5}},
        {"zero height", {1, 2}, {0, 0, 5, 0}},
        {"negative width", {1, 2}, {0, 0, -5, 5}},
        {"nan height", {1, 2}, {0, 0, 5, nan}},
        {"infinite width", {1, 2}, {0, 0, inf, 5}},
        {"infinite height", {1, 2}, {0, 0, 5, inf}},
        {"area beyond doubles", {1, 2}, {0, 0, 1e200, 1e200}},
    };
    for (const auto& c : empty) EXPECT_TRUE(Treemap::layout(items(c.values), c.rect).empty()) << c.name;
}

TEST(Treemap, HugeValuesStillShareTheRectangle) {
    const double big = std::numeric_limits<double>::max();
    // The sum of these values would overflow a double, yet the 2 : 2 : 1 proportions survive: in
    // an area of 10 the tiles get 4, 4 and 2.
    const auto tiles = Treemap::layout(items({big, big, big / 2}), {0, 0, 5, 2});
    ASSERT_EQ(tiles.size(), 3u);
    expectRect(tiles[0].rect, {0, 0, 2, 2});
    expectRect(tiles[1].rect, {2, 0, 2, 2});
    expectRect(tiles[2].rect, {4, 0, 1, 2});
    // A tile reports its item's original value, not its scaled area.
    EXPECT_EQ(tiles[0].value, big);
}

TEST(Treemap, LayoutRowPlacesAColumnOrAStripAlongTheShorterSide) {
    struct Case {
        const char* name;
        std::vector<double> areas;
        TreemapRect in;
        std::vector<TreemapRect> rects;
        TreemapRect remaining;
    };
    // A square is laid out as wide, so its row becomes a column and leaves a remainder of width 0.
    // An overfull row may overshoot the rectangle, but the remainder is clamped to zero size
    // instead of going negative. An empty or zero-sum row returns the input unchanged.
    const Case cases[] = {
        {"wide: a column at the left", {6, 6}, {0, 0, 6, 4}, {{0, 0, 3, 2}, {0, 2, 3, 2}}, {3, 0, 3, 4}},
        {"square counts as wide", {2, 2}, {1, 1, 2, 2}, {{1, 1, 2, 1}, {1, 2, 2, 1}}, {3, 1, 0, 2}},
        {"tall: a strip at the top", {4, 3}, {3, 0, 3, 4}, {{3, 0, 12.0 / 7, 7.0 / 3}, {3 + 12.0 / 7, 0, 9.0 / 7, 7.0 / 3}},
         {3, 7.0 / 3, 3, 5.0 / 3}},
        {"overfull row leaves no negative space", {10}, {0, 0, 4, 2}, {{0, 0, 5, 2}}, {5, 0, 0, 2}},
        {"overfull strip", {10}, {0, 0, 2, 4}, {{0, 0, 2, 5}}, {0, 5, 2, 0}},
        {"empty", {}, {1, 2, 3, 4}, {}, {1, 2, 3, 4}},
        {"zero sum", {0, 0}, {1, 2, 3, 4}, {}, {1, 2, 3, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [rects, remaining] = Treemap::layoutRow(c.areas, c.in);
        ASSERT_EQ(rects.size(), c.rects.size());
        for (std::size_t i = 0; i < rects.size(); ++i) expectRect(rects[i], c.rects[i]);
        expectRect(remaining, c.remaining);
    }
}

TEST(Treemap, ManyItemsTileTheWholeRectangleWithoutOverlap) {
    std::vector<double> values;
    // The values come out as 60 numbers between 1 and 101 in scrambled order, so sorting and many
    // rows are both exercised.
    for (int i = 1; i <= 60; ++i) values.push_back(std::fmod(i * 37.0, 101.0) + 1);
    auto tiles = Treemap::layout(items(values), {0, 0, 300, 200});
    ASSERT_EQ(tiles.size(), values.size());
    double area = 0;
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        const auto& a = tiles[i].rect;
        area += a.width * a.height;
        if (i) {
            EXPECT_LE(tiles[i].value, tiles[i - 1].value);
        }
        for (std::size_t j = i + 1; j < tiles.size(); ++j) {
            const auto& b = tiles[j].rect;
            // Overlap lengths on each axis. Edges that only touch give about 0, so the 1e-6 slack
            // accepts them.
            double ox = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
            double oy = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
            EXPECT_FALSE(ox > 1e-6 && oy > 1e-6) << i << " overlaps " << j;
        }
    }
    EXPECT_NEAR(area, 300 * 200, 1e-6);
}

}  // namespace
}  // namespace kestrix

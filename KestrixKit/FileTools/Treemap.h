// Squarified treemap layout: weighted items become rectangles that fill a given rectangle, each
// with an area proportional to its weight. Rows grow along the free space's shorter side while
// adding an item does not make the row's most elongated rectangle worse.
//
// Pure functions; coordinates grow to the right and downwards ("top" is the smallest y).
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kestrix {

struct TreemapRect {
    double x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const TreemapRect&, const TreemapRect&) = default;
};

struct TreemapItem {
    std::string id;
    std::string label;
    double value = 0;  // the weight
    friend bool operator==(const TreemapItem&, const TreemapItem&) = default;
};

struct TreemapTile {
    std::string id;
    std::string label;
    double value = 0;  // the item's weight as given, not its area
    TreemapRect rect;
    friend bool operator==(const TreemapTile&, const TreemapTile&) = default;
};

namespace Treemap {

// One tile per item whose value is finite and above 0, largest value first (equal values keep
// their input order). Empty when no item qualifies or the rectangle has no area. Items left over
// once the free space has shrunk to nothing get no tile. O(n log n).
std::vector<TreemapTile> layout(const std::vector<TreemapItem>& items, const TreemapRect& in);

// Places a row of areas along the shorter side of `in`: a column at the left edge when `in` is at
// least as wide as tall, otherwise a strip across the top. Returns the rectangles, in order, and
// the free space left. An empty row, or one whose sum is not above 0, leaves `in` unchanged.
std::pair<std::vector<TreemapRect>, TreemapRect> layoutRow(const std::vector<double>& areas, const TreemapRect& in);

}  // namespace Treemap
}  // namespace kestrix

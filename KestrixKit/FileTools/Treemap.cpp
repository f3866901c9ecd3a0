#include "KestrixKit/FileTools/Treemap.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace kestrix::Treemap {

namespace {

// The most elongated aspect ratio of a row with area sum `s`, largest area `largest` and smallest
// `smallest`, laid along a side of length `side`.
double worstRatio(double s, double largest, double smallest, double side) {
    if (!(s > 0) || !(smallest > 0)) return std::numeric_limits<double>::infinity();
    const double side2 = side * side;
    const double s2 = s * s;
    return std::max(side2 * largest / s2, s2 / (side2 * smallest));
}

}  // namespace

std::pair<std::vector<TreemapRect>, TreemapRect> layoutRow(const std::vector<double>& areas, const TreemapRect& in) {
    const double sum = std::accumulate(areas.begin(), areas.end(), 0.0);
    if (areas.empty() || !(sum > 0)) return {{}, in};
    std::vector<TreemapRect> rects;
    rects.reserve(areas.size());
    double before = 0;
    if (in.width >= in.height) {
        const double thickness = sum / in.height;
        for (double area : areas) {
            rects.push_back({in.x, in.y + before / thickness, thickness, area / thickness});
            before += area;
        }
        return {std::move(rects), {in.x + thickness, in.y, std::max(in.width - thickness, 0.0), in.height}};
    }
    const double thickness = sum / in.width;
    for (double area : areas) {
        rects.push_back({in.x + before / thickness, in.y, area / thickness, thickness});
        before += area;
    }
    return {std::move(rects), {in.x, in.y + thickness, in.width, std::max(in.height - thickness, 0.0)}};
}

std::vector<TreemapTile> layout(const std::vector<TreemapItem>& items, const TreemapRect& in) {
    // An infinite area (an infinite side, or two sides whose product overflows) has no finite
    // share to give any tile: every rectangle would come out not-a-number.
    const double area = in.width * in.height;
    if (!(in.width > 0) || !(in.height > 0) || !std::isfinite(area)) return {};
    std::vector<const TreemapItem*> kept;
    kept.reserve(items.size());
    for (const TreemapItem& item : items) {
        if (std::isfinite(item.value) && item.value > 0) kept.push_back(&item);
    }
    if (kept.empty()) return {};
    std::stable_sort(kept.begin(), kept.end(), [](const TreemapItem* a, const TreemapItem* b) { return a->value > b->value; });

    // Values relative to the largest, so that their sum stays finite however large they are.
    const double largest = kept.front()->value;
    double total = 0;
    for (const TreemapItem* item : kept) total += item->value / largest;
    const double scale = area / total;
    std::vector<double> areas(kept.size());
    for (std::size_t i = 0; i < kept.size(); ++i) areas[i] = kept[i]->value / largest * scale;

    std::vector<TreemapTile> tiles;
    tiles.reserve(kept.size());
    TreemapRect free = in;
    std::vector<double> row;
    std::size_t next = 0;
    while (next < kept.size()) {
        const double side = std::min(free.width, free.height);
        if (!(side > 0)) break;
        // The areas come sorted largest first, so a row's largest is its first and its smallest
        // its last: the worst ratio follows from the sum alone, without a pass over the row.
        const std::size_t start = next;
        double sum = areas[next];
        double worst = worstRatio(sum, areas[start], areas[next], side);
        ++next;
        while (next < kept.size()) {
            const double grown = worstRatio(sum + areas[next], areas[start], areas[next], side);
            if (grown > worst) break;
            worst = grown;
            sum += areas[next];
            ++next;
        }
        row.assign(areas.begin() + static_cast<std::ptrdiff_t>(start), areas.begin() + static_cast<std::ptrdiff_t>(next));
        auto [rects, remaining] = layoutRow(row, free);
        for (std::size_t i = 0; i < rects.size(); ++i) {
            const TreemapItem& item = *kept[start + i];
            tiles.push_back({item.id, item.label, item.value, rects[i]});
        }
        free = remaining;
    }
    return tiles;
}

}  // namespace kestrix::Treemap

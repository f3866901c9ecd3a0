/*
 * Computes luminance by linearising each sRGB channel and weighting the three, and the contrast
 * ratio from two such luminances.
 */
#include "Kestrix/Components/Contrast.h"

#include <algorithm>
#include <cmath>

namespace kestrix::app::Contrast {

double relativeLuminance(const QColor& color) {
    const auto linear = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    const QColor rgb = color.toRgb();
    return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) + 0.0722 * linear(rgb.blueF());
}

double ratio(const QColor& a, const QColor& b) {
    const double la = relativeLuminance(a), lb = relativeLuminance(b);
    // The 0.05 offset keeps the ratio finite for black: white on black gives 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace kestrix::app::Contrast

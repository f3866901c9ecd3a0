// How legible a colour is on another: WCAG 2's relative luminance and contrast ratio. Text drawn
// over a fill it was not chosen with (tiles coloured by data) picks its ink with these.
#pragma once

#include <QColor>

namespace kestrix::app::Contrast {

// Text wants at least this ratio against what is behind it.
inline constexpr double minimum = 4.5;

// 0 for black … 1 for white, of an opaque sRGB colour.
double relativeLuminance(const QColor& color);
// 1 (the same luminance) … 21 (black on white); symmetric.
double ratio(const QColor& a, const QColor& b);

}  // namespace kestrix::app::Contrast

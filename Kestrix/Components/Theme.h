// The palette and type scale every screen draws with. One point is one logical pixel: fonts are
// sized in pixels, so layouts keep their proportions on any screen density.
#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>

#include "KestrixKit/Insight/BackupHealth.h"

namespace kestrix::app::Theme {

// The fixed colours (sRGB, opaque).
QColor accent();
QColor accentSoft();
QColor healthy();
QColor warning();
QColor critical();

QColor levelColor(BackupHealth::Level level);
// critical from 95 % used, warning from 85 %, healthy below.
QColor capacityColor(double usedFraction);

enum class Appearance { light, dark };
// The application's palette for an appearance (Fusion style).
QPalette palette(Appearance appearance);
bool isDark(const QPalette& palette);

// Text and chrome colours derived from the palette in use.
QColor primaryText(const QPalette& palette);
QColor secondaryText(const QPalette& palette);
QColor tertiaryText(const QPalette& palette);
QColor separator(const QPalette& palette);
QColor cardFill(const QPalette& palette);
// A fixed colour as text: the bright warning and healthy tones are darkened on light backgrounds,
// where they would otherwise be hard to read.
QColor textTint(const QColor& color, const QPalette& palette);

// The type scale, in pixels.
enum class TextStyle { largeTitle, title, title2, title3, headline, body, callout, subheadline, footnote, caption, caption2 };
// Weights the installed family does not have are folded onto the face that would draw them anyway
// (with only Book and Bold, Medium draws as Book and DemiBold as Bold), so one look costs one font
// engine, not one per weight asked for.
QFont font(TextStyle style, QFont::Weight weight = QFont::Normal);
QFont monospaced(TextStyle style);
int pixelSize(TextStyle style);

// The weight of the face the font matcher picks for a request among a family's upright weights:
// the nearest one, or the request itself when there is none or two are equally near (then the
// matcher's own order decides, and folding could pick another face).
int drawnWeight(int requested, const QList<int>& available);

}  // namespace kestrix::app::Theme

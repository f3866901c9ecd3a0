// Labels in the type scale and text colours of the theme.
#pragma once

#include <QColor>
#include <QLabel>
#include <QString>

#include "Kestrix/Components/Theme.h"

namespace kestrix::app::Text {

enum class Tone { primary, secondary, tertiary };

// A plain-text label (never rich text: names and paths come from outside).
QLabel* label(const QString& text, Theme::TextStyle style, Tone tone = Tone::primary,
              QFont::Weight weight = QFont::Normal, QWidget* parent = nullptr);
// The same in a fixed colour (level colours, accent), made legible on the palette.
QLabel* tinted(const QString& text, Theme::TextStyle style, const QColor& color,
               QFont::Weight weight = QFont::Normal, QWidget* parent = nullptr);
// A one-line monospaced caption that the user can select, elided in the middle when too long.
QLabel* monospacedLine(const QString& text, QWidget* parent = nullptr);
// Sets the label's text colour.
void setColor(QLabel* label, const QColor& color);
QColor toneColor(Tone tone, const QPalette& palette);

}  // namespace kestrix::app::Text

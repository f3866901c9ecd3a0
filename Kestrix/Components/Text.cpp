/*
 * Builds labels with a theme font and a colour set through the palette. label makes a TextLabel
 * and monospacedLine an ElidedLabel, while tinted starts from a primary label and then replaces
 * its colour.
 */
#include "Kestrix/Components/Text.h"

#include <QPalette>

#include "Kestrix/Components/ElidedLabel.h"
#include "Kestrix/Components/TextLabel.h"

namespace kestrix::app::Text {

QColor toneColor(Tone tone, const QPalette& palette) {
    switch (tone) {
        case Tone::primary: return Theme::primaryText(palette);
        case Tone::secondary: return Theme::secondaryText(palette);
        case Tone::tertiary: return Theme::tertiaryText(palette);
    }
    // Reached only for a value outside the enum, such as one cast from an integer.
    return Theme::primaryText(palette);
}

void setColor(QLabel* label, const QColor& color) {
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, color);
    // Both roles are set, so the colour holds whichever of them the label paints with.
    p.setColor(QPalette::Text, color);
    label->setPalette(p);
}

QLabel* label(const QString& text, Theme::TextStyle style, Tone tone, QFont::Weight weight, QWidget* parent) {
    auto* out = new TextLabel(text, parent);
    out->setTextFormat(Qt::PlainText);
    out->setFont(Theme::font(style, weight));
    setColor(out, toneColor(tone, out->palette()));
    return out;
}

QLabel* tinted(const QString& text, Theme::TextStyle style, const QColor& color, QFont::Weight weight,
               QWidget* parent) {
    auto* out = label(text, style, Tone::primary, weight, parent);
    // The fixed colour goes through textTint with this label's palette before it is set, rather
    // than being used as given.
    setColor(out, Theme::textTint(color, out->palette()));
    return out;
}

QLabel* monospacedLine(const QString& text, QWidget* parent) {
    auto* out = new ElidedLabel(text, Qt::ElideMiddle, parent);
    out->setFont(Theme::monospaced(Theme::TextStyle::caption));
    out->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setColor(out, Theme::secondaryText(out->palette()));
    return out;
}

}  // namespace kestrix::app::Text

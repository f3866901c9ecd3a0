/*
 * Keeps the full text apart from QLabel's own text, which is only ever the elided copy, and elides
 * again whenever the text or the width changes.
 */
#include "Kestrix/Components/ElidedLabel.h"

#include <QFontMetrics>

namespace kestrix::app {

ElidedLabel::ElidedLabel(const QString& text, Qt::TextElideMode mode, QWidget* parent)
    : QLabel(parent), full_(text), mode_(mode) {
    setTextFormat(Qt::PlainText);
    // The Ignored width lets layouts shrink the label below its text, which gives elision room to
    // work; the height stays one line.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setToolTip(text);
    elide();
}

void ElidedLabel::setFullText(const QString& text) {
    if (text == full_) return;
    full_ = text;
    setToolTip(text);
    elide();
    // updateGeometry lets the layout read the new sizeHint, the full text's width.
    updateGeometry();
}

QSize ElidedLabel::minimumSizeHint() const { return {0, fontMetrics().height()}; }

QSize ElidedLabel::sizeHint() const { return {fontMetrics().horizontalAdvance(full_), fontMetrics().height()}; }

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::elide() { setText(fontMetrics().elidedText(full_, mode_, qMax(0, width()))); }

}  // namespace kestrix::app

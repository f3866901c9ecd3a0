#include "Kestrix/Components/TextLabel.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPixmap>
#include <QStyle>
#include <QTextDocument>

namespace kestrix::app {

namespace {

// Layouts try a handful of widths; a resize drag tries many more, which need not all be kept.
constexpr std::size_t keptHeights = 16;

}  // namespace

TextLabel::Inputs TextLabel::inputs() const {
    return Inputs{text(),
                  textFormat(),
                  font(),
                  wordWrap(),
                  alignment(),
                  indent(),
                  margin(),
                  contentsMargins(),
                  frameWidth(),
                  maximumWidth(),
                  minimumSize(),
                  sizePolicy(),
                  textInteractionFlags(),
                  layoutDirection(),
                  pixmap().cacheKey()};
}

void TextLabel::revalidate() const {
    Inputs now = inputs();
    if (now == measuredFor_) return;
    measuredFor_ = std::move(now);
    sizeHint_.reset();
    minimumSizeHint_.reset();
    heights_.clear();
}

std::optional<QSize> TextLabel::singleLineSize() const {
    // QLabel measures its text three times for its two hints (as it stands, on one line, and
    // wrapped as narrow as it goes), shaping it each time. Unwrapped plain text is the same size
    // all three ways: it is measured once here, as QLabel measures it, for a label without the
    // extras that change the sum (margin, indent, frame, picture, a buddy's shortcut) and with
    // some text: an empty label is sized by its font alone.
    if (text().isEmpty() || wordWrap() || margin() != 0 || indent() > 0 || frameWidth() != 0 || !pixmap().isNull() || buddy()) {
        return std::nullopt;
    }
    if (textFormat() == Qt::RichText || textFormat() == Qt::MarkdownText ||
        (textFormat() == Qt::AutoText && Qt::mightBeRichText(text()))) {
        return std::nullopt;
    }
    ensurePolished();
    const QMargins margins = contentsMargins();
    const int align = QStyle::visualAlignment(layoutDirection(), alignment()) & ~(Qt::AlignVCenter | Qt::AlignHCenter);
    const QRect bounds =
        fontMetrics().boundingRect(0, 0, 2000 - margins.left() - margins.right(), 2000, align, text());
    return (bounds.size() + QSize(margins.left() + margins.right(), margins.top() + margins.bottom()))
        .expandedTo(minimumSize());
}

QSize TextLabel::sizeHint() const {
    revalidate();
    if (!sizeHint_) {
        const auto single = singleLineSize();
        sizeHint_ = single ? *single : QLabel::sizeHint();
        if (single) minimumSizeHint_ = single;
    }
    return *sizeHint_;
}

QSize TextLabel::minimumSizeHint() const {
    revalidate();
    if (!minimumSizeHint_) {
        const auto single = singleLineSize();
        minimumSizeHint_ = single ? *single : QLabel::minimumSizeHint();
        if (single) sizeHint_ = single;
    }
    return *minimumSizeHint_;
}

int TextLabel::heightForWidth(int width) const {
    revalidate();
    if (auto it = heights_.find(width); it != heights_.end()) return it->second;
    if (heights_.size() >= keptHeights) heights_.clear();
    const int height = QLabel::heightForWidth(width);
    heights_.emplace(width, height);
    return height;
}

void TextLabel::changeEvent(QEvent* event) {
    // The style's metrics decide the sizes too.
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange) {
        sizeHint_.reset();
        minimumSizeHint_.reset();
        heights_.clear();
    }
    QLabel::changeEvent(event);
}

}  // namespace kestrix::app

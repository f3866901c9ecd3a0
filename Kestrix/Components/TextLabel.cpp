#include "Kestrix/Components/TextLabel.h"

#include <QEvent>
#include <QPixmap>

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

QSize TextLabel::sizeHint() const {
    revalidate();
    if (!sizeHint_) sizeHint_ = QLabel::sizeHint();
    return *sizeHint_;
}

QSize TextLabel::minimumSizeHint() const {
    revalidate();
    if (!minimumSizeHint_) minimumSizeHint_ = QLabel::minimumSizeHint();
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

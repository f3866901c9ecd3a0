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
    heights_.clear();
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
    // The style's metrics decide the heights too.
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange) heights_.clear();
    QLabel::changeEvent(event);
}

}  // namespace kestrix::app

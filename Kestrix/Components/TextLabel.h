// A label that remembers its measured sizes. Qt lays a label's text out again for every size a
// layout asks about, on every layout pass; for wrapped text that is a full shaping of the text per
// width tried. The sizes are kept for as long as nothing that decides them changes.
#pragma once

#include <QFont>
#include <QLabel>
#include <QMargins>
#include <QString>

#include <map>
#include <optional>

namespace kestrix::app {

class TextLabel : public QLabel {
public:
    using QLabel::QLabel;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    int heightForWidth(int width) const override;

protected:
    void changeEvent(QEvent* event) override;

private:
    // Everything the measured sizes depend on besides the style, whose changes arrive as events.
    struct Inputs {
        QString text;
        Qt::TextFormat format = Qt::AutoText;
        QFont font;
        bool wordWrap = false;
        Qt::Alignment alignment;
        int indent = 0;
        int margin = 0;
        QMargins contents;
        int frameWidth = 0;
        int maximumWidth = 0;
        QSize minimumSize;
        QSizePolicy policy;
        Qt::TextInteractionFlags interaction;
        Qt::LayoutDirection direction = Qt::LeftToRight;
        qint64 pixmap = 0;
        friend bool operator==(const Inputs&, const Inputs&) = default;
    };
    Inputs inputs() const;
    // Both hints at once for unwrapped plain text; nullopt where QLabel's own sums are needed.
    std::optional<QSize> singleLineSize() const;
    // Drops what was measured when an input changed since.
    void revalidate() const;

    mutable Inputs measuredFor_;
    mutable std::optional<QSize> sizeHint_;
    mutable std::optional<QSize> minimumSizeHint_;
    mutable std::map<int, int> heights_;
};

}  // namespace kestrix::app

// A label that remembers its heights for the widths a layout tries. QLabel keeps its own size
// hints, but lays wrapped text out again for every height-for-width question, on every layout
// pass: a full shaping of the text per width tried. The heights are kept for as long as nothing
// that decides them changes.
#pragma once

#include <QFont>
#include <QLabel>
#include <QMargins>
#include <QString>

#include <map>

namespace kestrix::app {

class TextLabel : public QLabel {
public:
    using QLabel::QLabel;

    int heightForWidth(int width) const override;

protected:
    void changeEvent(QEvent* event) override;

private:
    // Everything the heights depend on besides the style, whose changes arrive as events.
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
    // Drops what was measured when an input changed since.
    void revalidate() const;

    mutable Inputs measuredFor_;
    mutable std::map<int, int> heights_;
};

}  // namespace kestrix::app

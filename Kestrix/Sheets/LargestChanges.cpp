/*
 * Draws the list by hand instead of with child widgets. setChanges stores the records and shows
 * the widget only when there are some, and sizeHint grows by one row per record. paintEvent draws
 * a heading and then one row per record, in the order given. event maps a tooltip position back
 * onto the same row grid to show that record's full path. Painting and hit-testing share
 * headingHeight and rowHeight, so changing either one moves both together.
 */
#include "Kestrix/Sheets/LargestChanges.h"

#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

#include "Kestrix/Components/Icons.h"
#include "Kestrix/Components/Theme.h"
#include "Kestrix/Sheets/ChangeRow.h"
#include "KestrixKit/Insight/Fmt.h"

namespace kestrix::app {

LargestChanges::LargestChanges(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("largestChanges"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAccessibleName(QStringLiteral("Largest changes"));
    // Starts hidden because it holds no changes yet; from then on setChanges decides visibility.
    hide();
}

void LargestChanges::setChanges(std::vector<ChangeRecord> changes) {
    changes_ = std::move(changes);
    setVisible(!changes_.empty());
    // Needed because sizeHint depends on the row count and the vertical policy is Fixed; without
    // it the layout keeps the old height.
    updateGeometry();
    update();
}

QSize LargestChanges::sizeHint() const {
    // Example: three changes give 20 + 3 × 19 + 4 = 81 pixels tall. The 320 width is only a
    // preference, since the horizontal policy is Preferred.
    return {320, headingHeight + static_cast<int>(changes_.size()) * rowHeight + 4};
}

bool LargestChanges::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        // Integer division picks the row. With a 20-pixel heading and 19-pixel rows, y = 45 gives
        // (45 − 20) / 19 = 1, the second record. Division truncates toward zero, so y = 5 also
        // yields 0; the y >= headingHeight test below keeps the heading from counting as the first
        // row.
        const int row = (help->pos().y() - headingHeight) / rowHeight;
        if (help->pos().y() >= headingHeight && row >= 0 && static_cast<std::size_t>(row) < changes_.size()) {
            QToolTip::showText(help->globalPos(), QString::fromStdString(changes_[static_cast<std::size_t>(row)].path), this);
        } else {
            QToolTip::hideText();
        }
        // Every tooltip event is consumed here, including those over the heading or below the last
        // row, so the base class never shows one of its own.
        return true;
    }
    return QWidget::event(event);
}

void LargestChanges::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& pal = palette();
    const int left = ChangeRow::inset;
    const int right = width() - ChangeRow::inset;
    const qreal dpr = devicePixelRatioF();

    painter.setFont(Theme::font(Theme::TextStyle::caption, QFont::Medium));
    painter.setPen(Theme::secondaryText(pal));
    // The heading lines up with the row icons under it.
    painter.drawText(QRect(left + 2, 0, right - left, headingHeight), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("Largest changes"));

    const QFont nameFont = Theme::font(Theme::TextStyle::callout);
    const QFont folderFont = Theme::font(Theme::TextStyle::caption2);
    const QFont sizeFont = Theme::font(Theme::TextStyle::caption);
    const QFontMetrics nameMetrics(nameFont), folderMetrics(folderFont), sizeMetrics(sizeFont);
    constexpr int sizeWidth = 70;
    int y = headingHeight;
    for (const ChangeRecord& change : changes_) {
        const QRect row(left, y, right - left, rowHeight);
        // The 12-pixel icon is centred in the 19-pixel row, 3.5 pixels from its top.
        painter.drawPixmap(QPointF(row.left() + 2, row.top() + (rowHeight - 12) / 2.0),
                           Icons::pixmap(ChangeRow::symbol(change.kind, change.isDirectory), 12,
                                         ChangeRow::color(change.kind), dpr));
        const int textLeft = row.left() + 24;
        // The text area runs from 24 pixels past the row's left edge to 8 pixels before a fixed
        // 70-pixel size column.
        const int textRight = row.right() - sizeWidth - 8;
        // The name keeps up to two thirds of the room; its folder, elided at the head, takes the rest.
        const std::string name = change.fileName();
        // Falls back to the full path when fileName() yields nothing.
        const QString nameText = nameMetrics.elidedText(QString::fromStdString(name.empty() ? change.path : name),
                                                        Qt::ElideMiddle, (textRight - textLeft) * 2 / 3);
        painter.setFont(nameFont);
        painter.setPen(Theme::primaryText(pal));
        painter.drawText(QRect(textLeft, row.top(), textRight - textLeft, rowHeight), Qt::AlignLeft | Qt::AlignVCenter,
                         nameText);
        // The folder starts 8 pixels after the name's drawn width, not after its two-thirds cap. A
        // short name therefore leaves the folder more room, and a name that fills the area leaves
        // the folder out.
        const int folderLeft = textLeft + nameMetrics.horizontalAdvance(nameText) + 8;
        if (folderLeft < textRight) {
            painter.setFont(folderFont);
            painter.setPen(Theme::secondaryText(pal));
            painter.drawText(QRect(folderLeft, row.top(), textRight - folderLeft, rowHeight),
                             Qt::AlignLeft | Qt::AlignVCenter,
                             folderMetrics.elidedText(QString::fromStdString(change.parentPath), Qt::ElideLeft,
                                                      textRight - folderLeft));
        }
        painter.setFont(sizeFont);
        painter.setPen(Theme::secondaryText(pal));
        painter.drawText(QRect(row.right() - sizeWidth, row.top(), sizeWidth, rowHeight), Qt::AlignRight | Qt::AlignVCenter,
                         QString::fromStdString(Fmt::size(change.size)));
        y += rowHeight;
    }
}

}  // namespace kestrix::app

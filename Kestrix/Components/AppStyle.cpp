#include "Kestrix/Components/AppStyle.h"

#include <QIconEngine>
#include <QPainter>
#include <QPointer>
#include <QStyleFactory>
#include <QStyleOptionButton>

#include <algorithm>
#include <optional>

#include "Kestrix/Components/Theme.h"

namespace kestrix::app {

namespace {

// Stands for a standard icon of the base style and asks the style for it on first use.
class DeferredIconEngine : public QIconEngine {
public:
    DeferredIconEngine(QPointer<QStyle> style, QStyle::StandardPixmap which) : style_(std::move(style)), which_(which) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return icon().pixmap(size, mode, state);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
        return icon().pixmap(size, scale, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return icon().actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
        return icon().availableSizes(mode, state);
    }
    QIconEngine* clone() const override {
        auto* copy = new DeferredIconEngine(style_, which_);
        copy->icon_ = icon_;
        return copy;
    }
    QString key() const override { return QStringLiteral("kestrix-deferred-standard"); }
    // The overflow arrows are bitmaps built into Qt: never null.
    bool isNull() override { return false; }

private:
    const QIcon& icon() {
        if (!icon_) icon_ = style_ ? style_->standardIcon(which_) : QIcon();
        return *icon_;
    }

    QPointer<QStyle> style_;
    QStyle::StandardPixmap which_;
    std::optional<QIcon> icon_;
};

}  // namespace

AppStyle::AppStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

QIcon AppStyle::standardIcon(StandardPixmap standardIcon, const QStyleOption* option, const QWidget* widget) const {
    const bool overflowArrow =
        standardIcon == SP_ToolBarHorizontalExtensionButton || standardIcon == SP_ToolBarVerticalExtensionButton;
    // With an option the icon may depend on it (its direction); those are asked for at once.
    if (overflowArrow && option == nullptr) return QIcon(new DeferredIconEngine(QPointer<QStyle>(baseStyle()), standardIcon));
    return QProxyStyle::standardIcon(standardIcon, option, widget);
}

namespace {
// The space Fusion puts between a button's icon and its text.
constexpr int fusionIconGap = 4;

bool hasIconAndText(const QStyleOptionButton& button) { return !button.icon.isNull() && !button.text.isEmpty(); }
}  // namespace

void AppStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                           const QWidget* widget) const {
    const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
    if (element != CE_PushButtonLabel || !button || !hasIconAndText(*button)) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    // The icon and the text as two labels, centred together with the wider gap between them.
    const QSize icon = button->iconSize;
    const int text = button->fontMetrics.size(Qt::TextShowMnemonic, button->text).width();
    const QRect area = button->rect;
    const int left = area.left() + std::max(0, (area.width() - icon.width() - iconTextGap - text) / 2);
    QStyleOptionButton iconOnly(*button);
    iconOnly.text.clear();
    iconOnly.rect = QRect(left, area.top(), icon.width(), area.height());
    QProxyStyle::drawControl(element, &iconOnly, painter, widget);
    QStyleOptionButton textOnly(*button);
    textOnly.icon = QIcon();
    textOnly.rect = QRect(left + icon.width() + iconTextGap, area.top(), text, area.height());
    QProxyStyle::drawControl(element, &textOnly, painter, widget);
}

QSize AppStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                                 const QWidget* widget) const {
    QSize out = QProxyStyle::sizeFromContents(type, option, size, widget);
    const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
    if (type == CT_PushButton && button && hasIconAndText(*button)) out.rwidth() += iconTextGap - fusionIconGap;
    return out;
}

void AppStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                             const QWidget* widget) const {
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    // Fusion outlines a check box in the window colour darkened, which on a dark card is all but
    // black on black: redraw the outline in the secondary text colour there. A keyboard focus
    // outline is left as Fusion draws it.
    const bool keyboardFocus = (option->state & State_HasFocus) && (option->state & State_KeyboardFocusChange);
    if (element != PE_IndicatorCheckBox || !Theme::isDark(option->palette) || keyboardFocus) return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->translate(0.5, 0.5);
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QPen(Theme::secondaryText(option->palette), 1));
    painter->drawRect(QRectF(option->rect.adjusted(0, 0, -1, -1)));
    painter->restore();
}

}  // namespace kestrix::app

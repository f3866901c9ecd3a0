// The application's widget style: Fusion, with a button's icon `iconTextGap` px from its text
// (Fusion leaves 4, where the icon seems to touch it), a check box outline that stays visible in
// the dark appearance, and the menu bar's overflow arrows read only when one is drawn. Qt builds the arrow's icon with every menu bar, from bitmaps whose format is found by
// loading every image-format plugin; with one short menu the arrow is never shown.
#pragma once

#include <QProxyStyle>

namespace kestrix::app {

class AppStyle : public QProxyStyle {
public:
    static constexpr int iconTextGap = 7;

    AppStyle();
    QIcon standardIcon(StandardPixmap standardIcon, const QStyleOption* option = nullptr,
                       const QWidget* widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget = nullptr) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
};

}  // namespace kestrix::app

// The application's widget style: Fusion, with the menu bar's overflow arrows read only when one
// is drawn. Qt builds the arrow's icon with every menu bar, from bitmaps whose format is found by
// loading every image-format plugin; with one short menu the arrow is never shown.
#pragma once

#include <QProxyStyle>

namespace kestrix::app {

class AppStyle : public QProxyStyle {
public:
    AppStyle();
    QIcon standardIcon(StandardPixmap standardIcon, const QStyleOption* option = nullptr,
                       const QWidget* widget = nullptr) const override;
};

}  // namespace kestrix::app

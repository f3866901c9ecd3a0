// Invites voluntary payments towards the application's upkeep through a hosted checkout page.
// The payment link is a setting of the application: empty hides the card and the tray entry; a
// link that still holds the placeholder, or is no web address, shows the card with its button
// disabled: the setting is a file anyone with the person's rights may have written, and the link
// goes to the desktop's opener, which would run a program or a desktop file just as well.
#pragma once

#include <QString>
#include <QUrl>

#include "Kestrix/Components/Card.h"

class QPushButton;

namespace kestrix::app {

class PlatformServices;

namespace Support {
inline constexpr const char* settingKey = "SupportPaymentLink";
inline constexpr const char* defaultLink = "https://buy.stripe.com/your-payment-link";
QString paymentLink(const PlatformServices& platform);
// Configured: an http or https address without the placeholder text.
bool isConfigured(const QString& link);
}  // namespace Support

class SupportCard : public Card {
    Q_OBJECT
public:
    SupportCard(PlatformServices& platform, QWidget* parent = nullptr);
    // Re-reads the link.
    void present();
    QPushButton* button() const { return button_; }

private:
    PlatformServices& platform_;
    QPushButton* button_;
};

}  // namespace kestrix::app

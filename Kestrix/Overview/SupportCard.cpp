/*
 * Reads the payment link from the application's settings, decides whether it is usable, and builds
 * the card whose button opens it. isConfigured() gates both the button's enabled state in
 * present() and the click handler itself. A link that changes between presenting and clicking is
 * therefore checked again before it is opened.
 */
#include "Kestrix/Overview/SupportCard.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "Kestrix/Components/Text.h"
#include "Kestrix/Components/Theme.h"
#include "Kestrix/Components/Widgets.h"
#include "Kestrix/Support/OutsideText.h"
#include "Kestrix/Support/PlatformServices.h"

namespace kestrix::app {

QString Support::paymentLink(const PlatformServices& platform) {
    // Falls back to the placeholder default when the setting is absent. Trimming removes
    // surrounding whitespace, so a pasted link with a trailing newline still parses.
    return platform.setting(QString::fromLatin1(settingKey), QString::fromLatin1(defaultLink)).toString().trimmed();
}

bool Support::isConfigured(const QString& link) {
    // Rejects the placeholder text anywhere in the link, then requires a web address. Strict
    // parsing makes malformed input invalid instead of being tolerated.
    return !link.contains(QLatin1String("your-payment-link")) && OutsideText::isWebAddress(QUrl(link, QUrl::StrictMode));
}

SupportCard::SupportCard(PlatformServices& platform, QWidget* parent)
    : Card(QStringLiteral("Support development"), QStringLiteral("heart"), parent), platform_(platform) {
    setObjectName(QStringLiteral("supportCard"));
    auto* text = Text::label(QStringLiteral("Kestrix is free and independent. If it has spared you a backup scare, you can "
                                            "chip in toward its upkeep \u2014 nothing is locked behind it."),
                             Theme::TextStyle::body, Text::Tone::secondary);
    text->setWordWrap(true);
    content()->addWidget(text);
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    button_ = prominentButton(QStringLiteral("Support the project"), QStringLiteral("heart.fill"));
    button_->setObjectName(QStringLiteral("supportButton"));
    connect(button_, &QPushButton::clicked, this, [this] {
        // The link is read and checked again on every click, rather than relying on the state
        // present() saw.
        const QString link = Support::paymentLink(platform_);
        if (Support::isConfigured(link)) platform_.openURL(QUrl(link));
    });
    row->addWidget(button_);
    auto* note = new QLabel(QStringLiteral("Apple Pay & cards \u00b7 secure checkout by Stripe"));
    note->setTextFormat(Qt::PlainText);
    note->setFont(Theme::monospaced(Theme::TextStyle::caption));
    Text::setColor(note, Theme::tertiaryText(note->palette()));
    row->addWidget(note);
    row->addStretch(1);
    content()->addLayout(row);
    // Sets the button's first enabled state and tooltip from the current setting.
    present();
}

void SupportCard::present() {
    const bool configured = Support::isConfigured(Support::paymentLink(platform_));
    // An unusable link leaves the button disabled, and the tooltip then says where to set it.
    button_->setEnabled(configured);
    button_->setToolTip(configured ? QStringLiteral("Opens a secure Stripe checkout in your browser")
                                   : QStringLiteral("Set your Stripe Payment Link in Support"));
}

}  // namespace kestrix::app

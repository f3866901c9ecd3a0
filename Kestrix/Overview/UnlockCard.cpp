/*
 * Builds the card shown while Full Disk Access is missing: a header with a lock icon and
 * explanation, one row per locked feature, a warning line and a "Show me how" button whose click
 * is re-emitted as guideRequested. The constructor lays everything out once, and present()
 * afterwards only toggles that warning line.
 */
#include "Kestrix/Overview/UnlockCard.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "Kestrix/Components/Icons.h"
#include "Kestrix/Components/Text.h"
#include "Kestrix/Components/Theme.h"
#include "Kestrix/Components/Widgets.h"

namespace kestrix::app {

// Four default features, each an icon symbol name paired with its sentence; a caller may pass its
// own list to the constructor instead.
std::vector<UnlockCard::Feature> UnlockCard::defaultFeatures() {
    return {{QStringLiteral("filemenu.and.pointer.arrow"), QStringLiteral("Browse the files inside any backup")},
            {QStringLiteral("arrow.left.arrow.right.square"), QStringLiteral("Compare two backups and see exactly what changed")},
            {QStringLiteral("clock.arrow.circlepath"), QStringLiteral("Track a single file's history across every backup")},
            {QStringLiteral("square.grid.3x3.fill"), QStringLiteral("Visualise which folders consume the most space")}};
}

UnlockCard::UnlockCard(std::vector<Feature> lockedFeatures, QWidget* parent) : Card({}, {}, parent) {
    setObjectName(QStringLiteral("unlockCard"));
    // Read once here so every icon pixmap below is drawn for the widget's pixel ratio at
    // construction.
    const qreal dpr = devicePixelRatioF();
    auto* top = new QHBoxLayout;
    top->setSpacing(12);
    auto* icon = new QLabel;
    icon->setPixmap(Icons::gradientPixmap(QStringLiteral("lock.open.trianglebadge.exclamationmark"), 22,
                                          Theme::accentSoft(), Theme::accent(), dpr));
    top->addWidget(icon, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(Text::label(QStringLiteral("Unlock backup contents"), Theme::TextStyle::headline));
    auto* explanation = Text::label(QStringLiteral("Everything above works without permission. These need Full Disk Access:"),
                                    Theme::TextStyle::caption, Text::Tone::secondary);
    explanation->setWordWrap(true);
    texts->addWidget(explanation);
    top->addLayout(texts, 1);
    content()->addLayout(top);

    auto* features = new QVBoxLayout;
    features->setSpacing(10);
    // One row per pair, in the list's order; an empty list still adds an empty features layout to
    // the card.
    for (const auto& [symbol, sentence] : lockedFeatures) {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        auto* slot = new QLabel;
        // A fixed, centred 18-pixel slot keeps the sentences aligned whatever the width of each
        // icon.
        slot->setFixedWidth(18);
        slot->setAlignment(Qt::AlignCenter);
        slot->setPixmap(Icons::pixmap(symbol, 14, Theme::accent(), dpr));
        row->addWidget(slot);
        row->addWidget(Text::label(sentence, Theme::TextStyle::callout));
        row->addStretch(1);
        features->addLayout(row);
    }
    content()->addLayout(features);

    // Whether this line appears is decided by present(), not here.
    undetermined_ = Text::tinted(QStringLiteral("Permission state could not be determined on this system."),
                                 Theme::TextStyle::caption, Theme::warning());
    content()->addWidget(undetermined_);

    auto* button = prominentButton(QStringLiteral("Show me how"), QStringLiteral("sparkles"));
    button->setObjectName(QStringLiteral("showMeHow"));
    // The click goes straight to the signal; the card itself does nothing else with it.
    connect(button, &QPushButton::clicked, this, &UnlockCard::guideRequested);
    content()->addWidget(button);
}

// Only the indeterminate status shows the warning; granted and denied both hide it.
void UnlockCard::present(FDAStatus status) { undetermined_->setVisible(status == FDAStatus::indeterminate); }

}  // namespace kestrix::app

/*
 * Builds the health card's contents afresh on each present(): a top row with the level icon beside
 * the summary and the last-backup line, then two optional sections for suspected failed attempts
 * and gaps. The anonymous helpers build the icon label, the section heading and the dotted row
 * layouts, and present() stacks these into the card's content layout. Every text comes from
 * OverviewTexts, so the wording is computed apart from the widgets. A divider separates each
 * section. The gap list stops at OverviewTexts::shownGaps, and a caption counts the gaps left out.
 */
#include "Kestrix/Overview/HealthCard.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "Kestrix/Components/Icons.h"
#include "Kestrix/Components/Text.h"
#include "Kestrix/Components/Theme.h"
#include "Kestrix/Components/Widgets.h"
#include "Kestrix/Overview/OverviewTexts.h"

namespace kestrix::app {

namespace {

// Maps each of the three named health levels to its icon's symbol name.
const char* levelSymbol(BackupHealth::Level level) {
    switch (level) {
        case BackupHealth::Level::healthy: return "checkmark.circle.fill";
        case BackupHealth::Level::warning: return "exclamationmark.triangle.fill";
        case BackupHealth::Level::critical: return "exclamationmark.octagon.fill";
    }
    // Reached only for a level value the switch does not name; it falls back to the healthy icon.
    return "checkmark.circle.fill";
}

// Renders the symbol at the given size, colour and device pixel ratio so it stays crisp on dense
// screens. The fixed size makes the label reserve exactly the icon's square.
QWidget* iconLabel(const QString& symbol, int size, const QColor& color, qreal dpr) {
    auto* icon = new QLabel;
    icon->setPixmap(Icons::pixmap(symbol, size, color, dpr));
    icon->setFixedSize(size, size);
    return icon;
}

// A section heading: icon and semibold text in the section's colour.
QLayout* heading(const QString& symbol, const QString& text, const QColor& color, QWidget* card) {
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    // Heading icons are 12 pixels and are rendered at the card's own pixel ratio.
    row->addWidget(iconLabel(symbol, 12, color, card->devicePixelRatioF()));
    row->addWidget(Text::tinted(text, Theme::TextStyle::subheadline, color, QFont::DemiBold));
    row->addStretch(1);
    return row;
}

// A dotted row: the figure in callout size, the detail in caption size beside it.
QLayout* dottedRow(const QColor& color, const QString& figure, const QString& detail) {
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    // The dot is centred vertically so it lines up with the callout-size figure rather than with
    // the row's top.
    row->addWidget(new Dot(5, color), 0, Qt::AlignVCenter);
    row->addWidget(Text::label(figure, Theme::TextStyle::callout));
    row->addWidget(Text::label(detail, Theme::TextStyle::caption, Text::Tone::secondary));
    row->addStretch(1);
    return row;
}

}  // namespace

// Empty title and symbol give a card without a header. The object name lets tests and style sheets
// find it.
HealthCard::HealthCard(QWidget* parent) : Card({}, {}, parent) { setObjectName(QStringLiteral("healthCard")); }

void HealthCard::present(const BackupHealth& health, const TMDestination& destination, Date now) {
    // Removes what the previous present() built, so calling it again replaces the contents instead
    // of appending to them.
    clearLayout(content());
    const qreal dpr = devicePixelRatioF();
    const auto level = health.level();

    auto* top = new QHBoxLayout;
    top->setSpacing(12);
    // The icon sits a little lower than the summary's first line.
    auto* nudge = new QVBoxLayout;
    // The 4-pixel top margin lowers the 26-pixel icon. The stretch below it keeps the icon at the
    // top when the text column grows taller.
    nudge->setContentsMargins(0, 4, 0, 0);
    nudge->addWidget(iconLabel(QString::fromLatin1(levelSymbol(level)), 26, Theme::levelColor(level), dpr));
    nudge->addStretch(1);
    top->addLayout(nudge);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->setContentsMargins(0, 0, 0, 0);
    texts->addWidget(Text::label(QString::fromStdString(health.summary()), Theme::TextStyle::title3, Text::Tone::primary,
                                 QFont::DemiBold));
    auto* line = Text::label(OverviewTexts::healthLine(destination, health, now), Theme::TextStyle::callout,
                             Text::Tone::secondary);
    // Word wrap lets the cadence line break on narrow windows instead of widening the card.
    line->setWordWrap(true);
    texts->addWidget(line);
    top->addLayout(texts, 1);
    content()->addLayout(top);

    // This section appears only when there are attempts. Each attempt is listed with its time and
    // its age relative to now.
    if (!health.suspectedFailedAttempts.empty()) {
        content()->addWidget(divider());
        auto* column = new QVBoxLayout;
        column->setSpacing(8);
        column->addLayout(heading(QStringLiteral("xmark.circle.fill"), QStringLiteral("Suspected failed backups"),
                                  Theme::critical(), this));
        auto* note = Text::label(QStringLiteral("Time Machine attempted a backup at these times but no backup followed. "
                                                "macOS records the attempt but does not surface the failure."),
                                 Theme::TextStyle::caption, Text::Tone::secondary);
        note->setWordWrap(true);
        column->addWidget(note);
        for (const Date& attempt : health.suspectedFailedAttempts) {
            column->addLayout(dottedRow(Theme::critical(), OverviewTexts::attemptTime(attempt),
                                        OverviewTexts::attemptAge(attempt, now)));
        }
        content()->addLayout(column);
    }

    if (!health.gaps.empty()) {
        content()->addWidget(divider());
        auto* column = new QVBoxLayout;
        column->setSpacing(8);
        column->addLayout(heading(QStringLiteral("clock.badge.exclamationmark"), QStringLiteral("Longer than usual"),
                                  Theme::warning(), this));
        // Lists at most shownGaps gaps, in the order health.gaps holds them. With 9 gaps and
        // shownGaps 6, indices 0 to 5 are shown and moreGaps() adds "and 3 more".
        for (std::size_t i = 0; i < health.gaps.size() && i < OverviewTexts::shownGaps; ++i) {
            column->addLayout(dottedRow(Theme::warning(), OverviewTexts::gapDuration(health.gaps[i]),
                                        OverviewTexts::gapSpan(health.gaps[i])));
        }
        // moreGaps() returns nothing when every gap fit, and then no caption is added.
        if (auto more = OverviewTexts::moreGaps(health)) {
            column->addWidget(Text::label(*more, Theme::TextStyle::caption, Text::Tone::secondary));
        }
        content()->addLayout(column);
    }
}

}  // namespace kestrix::app

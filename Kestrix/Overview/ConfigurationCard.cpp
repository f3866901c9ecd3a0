/*
 * Rebuilds the card's content on every present: one label and value row per OverviewTexts
 * configuration row, then, when the settings list skipped paths, a divider, a heading and each
 * path on its own monospaced line.
 */
#include "Kestrix/Overview/ConfigurationCard.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "Kestrix/Components/Text.h"
#include "Kestrix/Components/Theme.h"
#include "Kestrix/Components/Widgets.h"
#include "Kestrix/Overview/OverviewTexts.h"

namespace kestrix::app {

ConfigurationCard::ConfigurationCard(QWidget* parent)
    : Card(QStringLiteral("Configuration"), QStringLiteral("gearshape"), parent) {
    setObjectName(QStringLiteral("configurationCard"));
}

void ConfigurationCard::present(const std::optional<TMSettings>& settings, const std::optional<TMDestination>& destination,
                             Date now) {
    // Clearing first keeps repeated presents from stacking rows on top of the old ones.
    clearLayout(content());
    for (const auto& row : OverviewTexts::configurationRows(settings, destination, now)) {
        auto* line = new QHBoxLayout;
        line->addWidget(Text::label(row.label, Theme::TextStyle::body, Text::Tone::secondary));
        line->addStretch(1);
        line->addWidget(Text::label(row.value, Theme::TextStyle::callout, Text::Tone::primary, QFont::Medium));
        content()->addLayout(line);
    }
    // Without settings, or with no skipped paths, the excluded section and its divider are left
    // out.
    if (settings && !settings->skipPaths.empty()) {
        content()->addWidget(divider());
        content()->addWidget(Text::label(QStringLiteral("Excluded from backup"), Theme::TextStyle::subheadline,
                                         Text::Tone::primary, QFont::Medium));
        // Each path is converted from UTF-8 and shown whole, in its stored order.
        for (const auto& path : settings->skipPaths) content()->addWidget(Text::monospacedLine(QString::fromStdString(path)));
    }
}

}  // namespace kestrix::app

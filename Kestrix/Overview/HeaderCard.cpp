/*
 * Builds the header card: a capacity ring on the left and, beside it, a title with the drive icon,
 * name and lock, the network URL, three stat tiles and a trend row with a sparkline and a forecast
 * line. present fills everything from a destination. The ring is updated on every call, but the
 * rest is rebuilt only when the destination differs from shown_. presentTrend fills the sparkline
 * and the forecast on their own and hides each part when its text has no value.
 */
#include "Kestrix/Overview/HeaderCard.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "Kestrix/Components/CapacityRing.h"
#include "Kestrix/Components/ElidedLabel.h"
#include "Kestrix/Components/Sparkline.h"
#include "Kestrix/Components/Icons.h"
#include "Kestrix/Components/StatTile.h"
#include "Kestrix/Components/Text.h"
#include "Kestrix/Components/Theme.h"
#include "Kestrix/Overview/OverviewTexts.h"

namespace kestrix::app {

HeaderCard::HeaderCard(QWidget* parent) : Card({}, {}, parent) {
    setObjectName(QStringLiteral("headerCard"));
    auto* row = new QHBoxLayout;
    row->setSpacing(20);
    ring_ = new CapacityRing;
    row->addWidget(ring_, 0, Qt::AlignVCenter);

    auto* column = new QVBoxLayout;
    column->setSpacing(12);
    auto* title = new QHBoxLayout;
    title->setSpacing(8);
    icon_ = new QLabel;
    name_ = Text::label({}, Theme::TextStyle::title2, Text::Tone::primary, QFont::DemiBold);
    name_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lock_ = new QLabel;
    lock_->setPixmap(Icons::pixmap(QStringLiteral("lock.fill"), 10, Theme::secondaryText(palette()), devicePixelRatioF()));
    lock_->setToolTip(QStringLiteral("Encrypted destination"));
    title->addWidget(icon_);
    title->addWidget(name_);
    title->addWidget(lock_);
    title->addStretch(1);
    column->addLayout(title);

    url_ = new ElidedLabel({}, Qt::ElideMiddle);
    url_->setFont(Theme::monospaced(Theme::TextStyle::caption));
    url_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Text::setColor(url_, Theme::secondaryText(palette()));
    column->addWidget(url_);

    auto* tiles = new QHBoxLayout;
    tiles->setSpacing(20);
    // There are three tiles. present reads texts[i] for each one, so headerTiles must return at
    // least three entries.
    for (int i = 0; i < 3; ++i) {
        auto* tile = new StatTile({}, {}, std::nullopt, Theme::primaryText(palette()));
        tiles_.push_back(tile);
        tiles->addWidget(tile);
    }
    tiles->addStretch(1);
    column->addLayout(tiles);

    auto* trend = new QHBoxLayout;
    trend->setSpacing(10);
    sparkline_ = new Sparkline;
    sparkline_->setAccessibleName(QStringLiteral("Used space trend"));
    trendCaption_ = Text::label(QStringLiteral("last 30 days"), Theme::TextStyle::caption, Text::Tone::secondary);
    trend->addWidget(sparkline_, 0, Qt::AlignVCenter);
    trend->addWidget(trendCaption_, 0, Qt::AlignVCenter);
    trend->addStretch(1);
    column->addLayout(trend);
    forecast_ = Text::label({}, Theme::TextStyle::callout, Text::Tone::secondary);
    forecast_->setObjectName(QStringLiteral("capacityForecast"));
    forecast_->setWordWrap(true);
    column->addWidget(forecast_);
    // The trend parts stay hidden until presentTrend supplies a description or a forecast line.
    sparkline_->hide();
    trendCaption_->hide();
    forecast_->hide();
    row->addLayout(column, 1);
    content()->addLayout(row);
}

void HeaderCard::presentTrend(const std::vector<CapacitySample>& samples, const CapacityForecast& forecast) {
    std::vector<QPointF> points;
    points.reserve(samples.size());
    for (const auto& s : samples) {
        // x is the sample time in seconds since the epoch and y the bytes used. For example, a
        // sample one day after the epoch with 5,000,000,000 bytes becomes (86400, 5e9).
        points.emplace_back(std::chrono::duration<double>(s.at.time_since_epoch()).count(), static_cast<double>(s.bytesUsed));
    }
    sparkline_->setPoints(std::move(points));
    const auto description = OverviewTexts::trendDescription(samples);
    // Visibility follows whether trendDescription returns text, not the sample count. The points
    // are set either way.
    sparkline_->setVisible(description.has_value());
    trendCaption_->setVisible(description.has_value());
    sparkline_->setToolTip(description.value_or(QString()));
    sparkline_->setAccessibleDescription(description.value_or(QString()));
    const auto line = OverviewTexts::forecastLine(forecast);
    forecast_->setText(line.value_or(QString()));
    forecast_->setVisible(line.has_value());
}

void HeaderCard::setAnimated(bool animated) { ring_->setAnimated(animated); }

void HeaderCard::present(const TMDestination& destination) {
    // The ring is refreshed before the equality check, on every call.
    ring_->setValues(destination.usedFraction(), destination.bytesUsed, destination.totalBytes());
    // An equal destination returns here, so repeated polls do not redraw the icon, the texts or
    // the tiles.
    if (shown_ && *shown_ == destination) return;
    const bool network = destination.kind == TMDestination::Kind::network;
    icon_->setPixmap(Icons::gradientPixmap(network ? QStringLiteral("externaldrive.connected.to.line.below.fill")
                                                   : QStringLiteral("externaldrive.fill"),
                                           20, Theme::accentSoft(), Theme::accent(), devicePixelRatioF()));
    name_->setText(QString::fromStdString(destination.displayName()));
    lock_->setVisible(destination.isEncrypted.value_or(false));
    // A destination without a network URL gets an empty text, and the URL line is hidden.
    url_->setFullText(destination.networkURL ? QString::fromStdString(*destination.networkURL) : QString());
    url_->setVisible(destination.networkURL.has_value());
    const auto texts = OverviewTexts::headerTiles(destination);
    for (std::size_t i = 0; i < tiles_.size(); ++i) tiles_[i]->setContent(texts[i].label, texts[i].value, texts[i].caption);
    shown_ = destination;
}

}  // namespace kestrix::app

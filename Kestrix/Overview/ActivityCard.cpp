/*
 * Lays out a spinner beside a column holding the title and percentage row, a progress bar and a
 * bytes caption. present refills all of them from a BackupStatus through OverviewTexts, so the
 * card keeps no state of its own.
 */
#include "Kestrix/Overview/ActivityCard.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "Kestrix/Components/Text.h"
#include "Kestrix/Components/Theme.h"
#include "Kestrix/Components/Widgets.h"
#include "Kestrix/Overview/OverviewTexts.h"

namespace kestrix::app {

ActivityCard::ActivityCard(QWidget* parent) : Card({}, {}, parent) {
    setObjectName(QStringLiteral("activityCard"));
    auto* row = new QHBoxLayout;
    row->setSpacing(14);
    spinner_ = new Spinner;
    row->addWidget(spinner_, 0, Qt::AlignVCenter);
    auto* column = new QVBoxLayout;
    column->setSpacing(6);
    auto* top = new QHBoxLayout;
    title_ = Text::label({}, Theme::TextStyle::headline);
    percent_ = Text::label({}, Theme::TextStyle::headline);
    top->addWidget(title_);
    // The stretch pushes the percentage to the right edge of the row.
    top->addStretch(1);
    top->addWidget(percent_);
    column->addLayout(top);
    bar_ = new ProgressLine;
    column->addWidget(bar_);
    bytes_ = Text::label({}, Theme::TextStyle::caption, Text::Tone::secondary);
    column->addWidget(bytes_);
    // A stretch factor of 1 gives the column all the width the spinner leaves.
    row->addLayout(column, 1);
    content()->addLayout(row);
}

void ActivityCard::setAnimated(bool animated) { spinner_->setAnimated(animated); }

void ActivityCard::present(const BackupStatus& status, bool stopping) {
    title_->setText(OverviewTexts::activityTitle(status, stopping));
    const auto percent = OverviewTexts::activityPercent(status);
    percent_->setText(percent.value_or(QString()));
    // With no percentage the label is hidden, not left blank, so the title stands alone.
    percent_->setVisible(percent.has_value());
    // An unknown percentage shows an empty bar rather than hiding it.
    bar_->setValue(status.percent.value_or(0.0));
    bytes_->setText(OverviewTexts::activityBytes(status));
}

}  // namespace kestrix::app

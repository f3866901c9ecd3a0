// The dashboard's first card: the capacity ring beside the destination's icon, name, lock,
// network address and the Used / Free / Backups tiles; below them the used bytes of the last 30
// days as a sparkline and, when they rise, the day the disk is full at that rate.
#pragma once

#include "Kestrix/Components/Card.h"
#include "KestrixKit/BackupTool/TimeMachinePreferences.h"
#include "KestrixKit/Insight/CapacityForecast.h"

#include <optional>
#include <vector>

class QHBoxLayout;
class QLabel;

namespace kestrix::app {

class CapacityRing;
class ElidedLabel;
class Sparkline;
class StatTile;

class HeaderCard : public Card {
    Q_OBJECT
public:
    explicit HeaderCard(QWidget* parent = nullptr);
    void present(const TMDestination& destination);
    // The trend of the shown destination: no sparkline under two samples, no sentence unless the
    // forecast has a date.
    void presentTrend(const std::vector<CapacitySample>& samples, const CapacityForecast& forecast);
    void setAnimated(bool animated);

    CapacityRing* ring() const { return ring_; }
    Sparkline* sparkline() const { return sparkline_; }
    QLabel* forecastLabel() const { return forecast_; }

private:
    CapacityRing* ring_;
    QLabel* icon_;
    QLabel* name_;
    QLabel* lock_;
    ElidedLabel* url_;
    std::vector<StatTile*> tiles_;
    Sparkline* sparkline_;
    QLabel* trendCaption_;
    QLabel* forecast_;
    std::optional<TMDestination> shown_;
};

}  // namespace kestrix::app

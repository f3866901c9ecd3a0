// The overview section: one scrolling column of cards over a soft diagonal gradient, re-rendered
// from the application model whenever it changes (and once a minute, for the relative dates).
#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <optional>

#include "KestrixKit/BackupTool/TimeMachinePreferences.h"
#include "KestrixKit/Insight/BackupHealth.h"

class QAbstractAnimation;
class QScrollArea;
class QVBoxLayout;

namespace kestrix::app {

class ActivityCard;
class AppModel;
class CapacityModel;
class ConfigurationCard;
class DiagnosticsCard;
class DiagnosticsModel;
class HeaderCard;
class HealthCard;
class PlatformServices;
class SupportCard;
class TimelineView;
class UnlockCard;

class DashboardView : public QWidget {
    Q_OBJECT
public:
    DashboardView(AppModel& model, DiagnosticsModel& diagnostics, PlatformServices& platform, QWidget* parent = nullptr);

    // Off for screenshots and tests: state changes apply at once.
    void setAnimated(bool animated);
    // Where the header card's trend comes from; without one it shows none.
    void setCapacity(CapacityModel* capacity);
    // Re-reads everything from the model.
    void render();
    DiagnosticsCard* diagnosticsCard() const { return diagnostics_; }
    // The height the column needs at the current width (screenshots show it whole).
    int contentHeight() const;
    QScrollArea* scrollArea() const { return scroll_; }
    TimelineView* timeline() const { return timeline_; }
    HeaderCard* header() const { return header_; }

signals:
    // The unlock card's "Show me how".
    void guideRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // The render a batch of changes asked for, if it has not run yet.
    void renderIfPending();
    // Shows the cards for the destination and fills them.
    void present(const std::optional<TMDestination>& destination);
    void setActivityShown(bool shown);
    // The unlock card, built the first time permission is missing: most starts never show it.
    UnlockCard& unlockCard();

    AppModel& model_;
    PlatformServices& platform_;
    CapacityModel* capacity_ = nullptr;
    QScrollArea* scroll_;
    QWidget* column_;
    QWidget* empty_;
    HeaderCard* header_;
    ActivityCard* activity_;
    HealthCard* health_;
    TimelineView* timeline_;
    UnlockCard* unlock_ = nullptr;
    ConfigurationCard* configuration_;
    SupportCard* support_;
    DiagnosticsCard* diagnostics_;
    QTimer minuteTimer_;
    bool animated_ = true;
    bool activityShown_ = false;
    bool renderPending_ = false;
    QPointer<QAbstractAnimation> activityAnimation_;

    // What the rebuilt cards show now, so an unchanged poll rebuilds nothing.
    std::optional<std::tuple<BackupHealth, TMDestination, QString>> healthShown_;
    std::optional<std::tuple<std::optional<TMSettings>, std::optional<TMDestination>, QString>> configurationShown_;
};

}  // namespace kestrix::app

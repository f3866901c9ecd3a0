// The desktop notifications about the backups (AlertRules): judges every whole reading of the
// machine, tells the person through the platform's notifications, and keeps what it told and the
// person's choices in the application's settings, so a restart tells nothing twice. A click on a
// notification runs `openOverview`.
#pragma once

#include <QObject>

#include <array>
#include <functional>

#include "Kestrix/Model/AlertRules.h"

namespace kestrix::app {

class AppModel;
class PlatformServices;

class AlertsModel : public QObject {
    Q_OBJECT
public:
    AlertsModel(AppModel& model, PlatformServices& platform, std::function<void()> openOverview,
                QObject* parent = nullptr);

    // The times a person may choose for "No backup for …", in days.
    static constexpr std::array<int, 5> dayChoices{1, 2, 3, 7, 14};

    AlertChoices choices() const;
    bool isEnabled(AlertKind kind) const { return choices().allows(kind); }
    void setEnabled(AlertKind kind, bool on);
    int noBackupDays() const;
    void setNoBackupDays(int days);
    // The menu's entry for each kind: "Health gets worse", …, "No backup for 3 days".
    QString choiceTitle(AlertKind kind) const;

    const AlertState& state() const { return state_; }
    // Judges the model's current reading; called after every whole reading.
    void evaluate();

signals:
    void choicesChanged();

private:
    static AlertState load(const PlatformServices& platform);
    void save();

    AppModel& model_;
    PlatformServices& platform_;
    std::function<void()> openOverview_;
    AlertState state_;
    // Stop Backup was pressed here during the backup that is running.
    bool stopAsked_ = false;
};

}  // namespace kestrix::app

// The verdict on the selected destination's backup history: level icon, summary and cadence,
// then the suspected failed attempts (all of them) and the longest pauses (the first six).
#pragma once

#include "Kestrix/Components/Card.h"
#include "KestrixKit/BackupTool/TimeMachinePreferences.h"
#include "KestrixKit/Insight/BackupHealth.h"

namespace kestrix::app {

class HealthCard : public Card {
    Q_OBJECT
public:
    explicit HealthCard(QWidget* parent = nullptr);
    void present(const BackupHealth& health, const TMDestination& destination, Date now);
};

}  // namespace kestrix::app

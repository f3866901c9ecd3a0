// The backup settings: automatic backups, interval, power, last verification, and the paths that
// Time Machine skips.
#pragma once

#include <optional>

#include "Kestrix/Components/Card.h"
#include "KestrixKit/BackupTool/TimeMachinePreferences.h"

namespace kestrix::app {

class ConfigurationCard : public Card {
    Q_OBJECT
public:
    explicit ConfigurationCard(QWidget* parent = nullptr);
    void present(const std::optional<TMSettings>& settings, const std::optional<TMDestination>& destination, Date now);
};

}  // namespace kestrix::app

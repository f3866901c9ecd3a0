// The dashboard's first card: the capacity ring beside the destination's icon, name, lock,
// network address and the Used / Free / Backups tiles.
#pragma once

#include "Kestrix/Components/Card.h"
#include "KestrixKit/BackupTool/TimeMachinePreferences.h"

#include <optional>

class QHBoxLayout;
class QLabel;

namespace kestrix::app {

class CapacityRing;
class ElidedLabel;
class StatTile;

class HeaderCard : public Card {
    Q_OBJECT
public:
    explicit HeaderCard(QWidget* parent = nullptr);
    void present(const TMDestination& destination);
    void setAnimated(bool animated);

    CapacityRing* ring() const { return ring_; }

private:
    CapacityRing* ring_;
    QLabel* icon_;
    QLabel* name_;
    QLabel* lock_;
    ElidedLabel* url_;
    std::vector<StatTile*> tiles_;
    std::optional<TMDestination> shown_;
};

}  // namespace kestrix::app

// Shown while Full Disk Access is missing: what works without it, what it would unlock, and the
// way to the guide.
#pragma once

#include <QString>

#include <utility>
#include <vector>

#include "Kestrix/Components/Card.h"
#include "KestrixKit/Insight/FDAStatus.h"

class QLabel;

namespace kestrix::app {

class UnlockCard : public Card {
    Q_OBJECT
public:
    // Icon and sentence of each feature that needs the permission.
    using Feature = std::pair<QString, QString>;
    static std::vector<Feature> defaultFeatures();

    explicit UnlockCard(std::vector<Feature> lockedFeatures = defaultFeatures(), QWidget* parent = nullptr);
    void present(FDAStatus status);

signals:
    // "Show me how" was pressed.
    void guideRequested();

private:
    QLabel* undetermined_;
};

}  // namespace kestrix::app

// The exclusions section: the explanation and "Add Items…", the tracked items with a switch or a
// badge each, and the system-wide skip rules. It re-renders from ExclusionsModel and re-reads the
// statuses each time it appears.
#pragma once

#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "KestrixKit/FileTools/ExclusionStatus.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace kestrix::app {

class Card;
class ExclusionsModel;
class Spinner;

// An on/off switch: a capsule track with a round knob, accent-filled when on.
class Switch : public QAbstractButton {
    Q_OBJECT
public:
    explicit Switch(QWidget* parent = nullptr);
    // Room around the track for the focus ring.
    QSize sizeHint() const override { return {40, 24}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// One tracked item: state symbol, name, path and explanation, then a switch or a badge, then the
// stop-tracking button.
class ExclusionRow : public QWidget {
    Q_OBJECT
public:
    ExclusionRow(const ExclusionStatus& status, std::function<void(bool)> onToggle, std::function<void()> onStopTracking,
                 QWidget* parent = nullptr);
    // "System rule", "Inherited", or empty (no badge).
    static QString badgeText(const ExclusionStatus& status);
};

class ExclusionsView : public QWidget {
    Q_OBJECT
public:
    explicit ExclusionsView(ExclusionsModel& model, QWidget* parent = nullptr);
    void render();
    // The height the column needs at the current width (screenshots show it whole).
    int contentHeight() const;
    // Where the chooser opens: the home folder of the machine watched.
    void setStartFolder(const QString& folder) { startFolder_ = folder; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void chooseItems(bool folders);
    void renderRows();

    ExclusionsModel& model_;
    QString startFolder_;
    QWidget* column_;
    QPushButton* add_;
    Spinner* spinner_;
    QWidget* errorRow_;
    QLabel* errorText_;
    QVBoxLayout* rows_;
    // The statuses the rows show: a render that only flips the busy state keeps the rows (and
    // the keyboard focus on a switch).
    std::optional<std::vector<ExclusionStatus>> shownStatuses_;
    Card* rules_;
    QVBoxLayout* ruleLines_;
};

}  // namespace kestrix::app

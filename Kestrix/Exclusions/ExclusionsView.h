// The exclusions section: the explanation and "Add Items…", the tracked items with a switch or a
// badge each (an ExclusionList), and the system-wide skip rules. It re-renders from
// ExclusionsModel and re-reads the statuses each time it appears.
#pragma once

#include <QAbstractButton>
#include <QWidget>

#include <functional>

#include "KestrixKit/FileTools/ExclusionStatus.h"

class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace kestrix::app {

class Card;
class ElidedLabel;
class ExclusionList;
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
// stop-tracking button. A list reuses its rows: setStatus shows another status in the same widgets.
class ExclusionRow : public QWidget {
    Q_OBJECT
public:
    ExclusionRow(const ExclusionStatus& status, std::function<void(bool)> onToggle, std::function<void()> onStopTracking,
                 QWidget* parent = nullptr);
    // "System rule", "Inherited", or empty (no badge).
    static QString badgeText(const ExclusionStatus& status);

    const ExclusionStatus& status() const { return status_; }
    void setStatus(const ExclusionStatus& status);
    void setActions(std::function<void(bool)> onToggle, std::function<void()> onStopTracking);
    // The row's controls that take the keyboard focus, in order.
    QList<QWidget*> focusableControls() const;

private:
    // The trailing switch or badge as the status asks; one no longer needed is let go.
    void setTrailing(const ExclusionStatus& status);

    ExclusionStatus status_;
    bool shown_ = false;  // status_ is on screen
    std::function<void(bool)> onToggle_;
    std::function<void()> onStopTracking_;
    QHBoxLayout* layout_;
    QLabel* state_;
    QLabel* name_;
    ElidedLabel* path_;
    QLabel* explanation_;
    Switch* switch_ = nullptr;  // only while the item can be switched
    QLabel* badge_ = nullptr;   // only while it shows a badge
    QPushButton* stop_;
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
    Card* buildIntroCard();
    QWidget* buildErrorRow();
    Card* buildTrackedCard();
    Card* buildRulesCard();
    void chooseItems(bool folders);

    ExclusionsModel& model_;
    QString startFolder_;
    QWidget* column_;
    QPushButton* add_;
    Spinner* spinner_;
    QWidget* errorRow_;
    QLabel* errorText_;
    QLabel* emptyTracked_;
    ExclusionList* list_;
    Card* rules_;
    QVBoxLayout* ruleLines_;
};

}  // namespace kestrix::app

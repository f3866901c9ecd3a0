// The window's search results, under the toolbar's search field: every path the cached
// comparisons changed that matches the words typed, newest change first, each with the
// comparisons that changed it ("Modified · +1.2 kB · {older backup} → {newer backup}").
//
// Choosing a path (a click, or Return on its row) asks for its file history; "Show in comparison"
// on one of its changes (a click, or Ctrl+Return) asks for that comparison, filtered to the path.
// The arrows move through the rows while the cursor stays in the field; Escape closes the panel.
// Floats over the window's content, a child of the window, so typing never leaves the field.
#pragma once

#include <QFrame>
#include <QString>

#include "KestrixKit/Comparison/PathSearch.h"

class QLabel;
class QLineEdit;
class QTreeWidget;
class QTreeWidgetItem;

namespace kestrix::app {

class FindModel;

class FindPanel : public QFrame {
    Q_OBJECT
public:
    // Item data of a row: its path, and for a change row its comparison's id.
    static constexpr int pathRole = Qt::UserRole;
    static constexpr int comparisonRole = Qt::UserRole + 1;

    // Shows `model`'s results for what is typed in `field`, floating in `window`.
    FindPanel(FindModel& model, QLineEdit& field, QWidget& window);

    QTreeWidget* list() const { return list_; }
    QLabel* status() const { return status_; }

    // A path's row: "notes.txt — /Users/sam/Documents".
    static QString rowText(const std::string& path);
    // "Modified · +1.2 kB · 5 May 2025 at 09:00 → 6 May 2025 at 09:00", `backups` being
    // backupsText(entry.comparison) (made once per comparison when many entries share it).
    static QString entryText(const PathSearch::Entry& entry, const QString& backups);
    // "{older backup} → {newer backup}", each its date, else its folder's name.
    static QString backupsText(const Comparison& comparison);
    // "+1.2 kB", "−300 bytes", or "—" when unknown.
    static QString sizeChangeText(std::optional<std::int64_t> bytes);

    // A path row asks for its history; a change row, with `inComparison`, for its comparison.
    void choose(QTreeWidgetItem* item, bool inComparison);
    // Opens the panel under the field when there is something to show.
    void popUp();

signals:
    void historyRequested(const QString& path);
    void comparisonRequested(const QString& comparisonID, const QString& path);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void render();
    void renderStatus();
    void place();
    void move(int step);

    FindModel& model_;
    QLineEdit& field_;
    QWidget& window_;
    QTreeWidget* list_;
    QLabel* status_;
};

}  // namespace kestrix::app

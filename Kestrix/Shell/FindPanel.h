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

class QLabel;
class QLineEdit;
class QModelIndex;
class QTreeView;

namespace kestrix::app {

class FindModel;
class FindResults;

class FindPanel : public QFrame {
    Q_OBJECT
public:
    // Shows `model`'s results for what is typed in `field`, floating in `window`.
    FindPanel(FindModel& model, QLineEdit& field, QWidget& window);

    // The rows (FindResults: a path's row, its changes' rows under it), and the model they show.
    QTreeView* list() const { return list_; }
    FindResults* rows() const { return rows_; }
    QLabel* status() const { return status_; }

    // A path row asks for its history; a change row, with `inComparison`, for its comparison.
    void choose(const QModelIndex& row, bool inComparison);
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
    FindResults* rows_;
    QTreeView* list_;
    QLabel* status_;
};

}  // namespace kestrix::app

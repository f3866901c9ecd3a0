// The file-history section: the trace card (a path, Trace or progress with Cancel), the error, and
// the versions found — tiles and a timeline of version rows, each exported through a save dialog.
// Without Full Disk Access only a locked notice.
#pragma once

#include <QWidget>

#include <functional>

#include "KestrixKit/FileTools/FileVersionSpan.h"

class QCompleter;
class QLabel;
class QLineEdit;
class QPushButton;
class QStringListModel;
class QVBoxLayout;

namespace kestrix::app {

class AppModel;
class Card;
class FileHistoryModel;

// One version on the timeline: dot and line, date with "LATEST", size (or, for a folder, what
// changed in it) and counts, the backup that first held it, "Export".
class VersionRow : public QWidget {
    Q_OBJECT
public:
    struct Details {
        FileVersion firstHeld;  // the probe of the backup that first held this version
        QString summary;        // a folder's "12 added, 3 changed"; empty for a file
    };
    VersionRow(const FileVersionSpan& span, const Details& details, bool isLatest, std::function<void()> onExport,
               QWidget* parent = nullptr);
    // "kept in 3 backups · modified Dec 12, 2026, 8:09 AM".
    static QString keptText(const FileVersionSpan& span);
    // "First in the backup of Dec 12, 2026, 8:09 AM".
    static QString firstHeldText(const FileVersion& firstHeld);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool isLatest_;
};

class FileHistoryView : public QWidget {
    Q_OBJECT
public:
    FileHistoryView(FileHistoryModel& model, AppModel& app, QWidget* parent = nullptr);
    void render();
    void renderControls(bool running);
    Card* notFoundCard();
    Card* versionsCard();
    int contentHeight() const;
    QLineEdit* pathField() const { return field_; }
    QCompleter* pathCompleter() const { return completer_; }
    // "Deleted between Dec 10, 2026, 9:00 AM and Dec 11, 2026, 9:00 AM".
    static QString deletedText(const FileVersion& lastHeld, const FileVersion& firstWithout);

signals:
    // "Show me how" of the locked notice.
    void guideRequested();

private:
    // The screen, block by block, top to bottom.
    QWidget* buildLockedCard();
    QWidget* buildTraceCard();
    QWidget* buildErrorRow();
    QWidget* buildExportRow();
    QWidget* buildExportedRow();

    void exportSpan(const FileVersionSpan& span);
    // The file picker, opened in the newest backup's volume; the chosen file is traced.
    void choosePath();
    QWidget* buildDeletedRow();

    FileHistoryModel& model_;
    AppModel& app_;
    QWidget* column_;
    QWidget* locked_;
    QWidget* unlocked_;
    QLineEdit* field_;
    QPushButton* choose_;
    QCompleter* completer_;
    QStringListModel* completions_;
    QVBoxLayout* controls_;
    QLabel* progress_;
    QWidget* errorRow_;
    QLabel* errorText_;
    QWidget* exportRow_;
    QLabel* exportText_;
    QWidget* exportedRow_;
    QLabel* exportedText_;
    QVBoxLayout* results_;
};

}  // namespace kestrix::app

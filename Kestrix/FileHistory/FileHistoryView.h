// The file-history section: the trace card (a path, Trace or progress with Cancel), the error, and
// the versions found — tiles and a timeline of version rows, each exported through a save dialog.
// Without Full Disk Access only a locked notice.
#pragma once

#include <QWidget>

#include <functional>

#include "KestrixKit/FileTools/FileVersionSpan.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace kestrix::app {

class AppModel;
class Card;
class FileHistoryModel;

// One version on the timeline: dot and line, date with "LATEST", size and counts, "Export".
class VersionRow : public QWidget {
    Q_OBJECT
public:
    VersionRow(const FileVersionSpan& span, bool isLatest, std::function<void()> onExport, QWidget* parent = nullptr);
    // "kept in 3 backups · modified Dec 12, 2026, 8:09 AM".
    static QString keptText(const FileVersionSpan& span);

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

    FileHistoryModel& model_;
    AppModel& app_;
    QWidget* column_;
    QWidget* locked_;
    QWidget* unlocked_;
    QLineEdit* field_;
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

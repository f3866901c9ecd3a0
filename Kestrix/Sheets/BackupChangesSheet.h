// The sheet that shows what one backup changed: the backup's dates, then — by state — the locked
// notice, a message (no match, the oldest backup, a failure), the running view with its clock and
// the bytes received, or the results: four tiles with a way to the storage map, the filter
// controls and the painted list.
// Done or Escape cancels the load and closes the sheet.
#pragma once

#include <QDialog>
#include <QPointer>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "Kestrix/Sheets/FullDiskAccessGuide.h"
#include "Kestrix/Sheets/WholeComparisonFilter.h"
#include "KestrixKit/Comparison/Comparison.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QStackedWidget;

namespace kestrix::app {

class AppModel;
class BackupChangesModel;
class ChangesExport;
class ExportButton;
class ChangesListModel;
class LargestChanges;
class PlatformServices;
class Spinner;
class StatTile;

class BackupChangesSheet : public QDialog {
    Q_OBJECT
public:
    // The sheet owns `model`; it loads when first shown, if the permission is granted and the
    // model is not loading or showing a comparison already.
    BackupChangesSheet(Date targetDate, std::unique_ptr<BackupChangesModel> model, AppModel& app,
                       PlatformServices& platform, QWidget* parent = nullptr);
    ~BackupChangesSheet() override;

    BackupChangesModel& model() const { return *model_; }
    ChangesListModel& rows() const { return *rows_; }
    QListView* list() const { return list_; }
    ChangesExport& exporter() const { return *exporter_; }
    QPushButton* exportButton() const;
    // The page on display: "locked", "message", "running", "results" or "empty".
    QString page() const;
    void setTargetDate(Date date);
    // Opens the closed sheet again for another backup, as a new sheet would open: the filters
    // cleared, the list at its top, the backup's changes loading.
    void reopen(Date date);
    // The backup's own count of changed files, from its timeline bar (none when unknown).
    void setBackupChangeCount(std::optional<std::int64_t> count);
    // Compares the same pair again without a depth limit.
    void compareFully();
    // Maps every change of the comparison on display, over this sheet.
    void openStorageMap();
    // Opens the storage map as soon as the comparison is on display (at once when it is); a
    // failure, the oldest backup or a missing permission forgets the request.
    void openStorageMapWhenLoaded();
    LargestChanges* largest() const { return largest_; }
    void setAnimated(bool animated);

    // Pure texts of the sheet.
    static QString subtitle(const std::optional<Date>& from, const std::optional<Date>& to, Date target);
    static QString shownText(std::int64_t visible, std::optional<std::int64_t> total = std::nullopt);
    static std::optional<QString> metadataLine(std::int64_t metadataOnly, std::int64_t changes);
    static std::optional<QString> footer(std::int64_t visible);
    static QString emptyListText(const Comparison& comparison);

public slots:
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The sheet's pages and their blocks, top to bottom.
    QWidget* buildLockedPage();
    QWidget* buildRunningPage();
    QWidget* buildResultsPage();
    QLayout* buildTiles();
    QWidget* buildDepthRow();
    QLayout* buildControls();
    QWidget* buildListOrEmpty();

    void render();
    void renderList();
    void exportChanges();
    void startLoadIfAllowed();
    void showGuide();

    Date target_;
    std::unique_ptr<BackupChangesModel> model_;
    AppModel& app_;
    PlatformServices& platform_;
    bool loadedOnce_ = false;
    bool mapWhenLoaded_ = false;

    QLabel* subtitle_;
    QStackedWidget* pages_;
    QWidget* locked_;
    QWidget* message_;
    QLabel* messageIcon_;
    QLabel* messageText_;
    QWidget* running_;
    Spinner* spinner_;
    QLabel* progress_;
    QLabel* clock_;
    QLabel* received_;
    QLabel* networkNote_;
    QWidget* results_;
    QWidget* blank_;
    StatTile* added_;
    StatTile* modified_;
    StatTile* removed_;
    StatTile* net_;
    QLineEdit* search_;
    QCheckBox* contentOnly_;
    QLabel* shown_;
    ExportButton* export_;
    ChangesExport* exporter_;
    LargestChanges* largest_;
    QWidget* depthRow_;
    QLabel* depthNote_;
    QLabel* metadata_;
    QStackedWidget* listOrEmpty_;
    QListView* list_;
    QLabel* footer_;
    QLabel* emptyList_;
    ChangesListModel* rows_;
    QPointer<FullDiskAccessGuide> guide_;
};

}  // namespace kestrix::app

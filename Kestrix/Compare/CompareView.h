// The compare section: the picker card (backups, depth, attributes, Compare / Re-run or the
// progress with Cancel), the error card, the summary of the comparison on display and its changes
// with the filter bar and the painted list of the first 1,000 visible changes. Without Full Disk
// Access only a locked notice. Every appearance prepares the model (opens the cache when needed
// and reloads the backups).
#pragma once

#include <QString>
#include <QWidget>

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "Kestrix/Compare/DiffModel.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLayout;
class QLineEdit;
class QListView;
class QPushButton;
class QSpinBox;
class QStackedWidget;

namespace kestrix::app {

class AppModel;
class Card;
class ChangesExport;
class ExportButton;
class ChangesListModel;
class Spinner;
class StatTile;

class CompareView : public QWidget {
    Q_OBJECT
public:
    CompareView(DiffModel& model, AppModel& app, QWidget* parent = nullptr);

    DiffModel& model() const { return model_; }
    ChangesListModel& rows() const { return *rows_; }
    QListView* list() const { return list_; }
    QLineEdit* filterField() const { return search_; }
    ChangesExport& exporter() const { return *exporter_; }
    QPushButton* exportButton() const;
    int contentHeight() const;
    void setAnimated(bool animated);

    // Pure texts of the screen.
    static QString shownText(std::int64_t visible, std::optional<std::int64_t> total = std::nullopt);
    static std::optional<QString> footer(std::int64_t visible);
    static std::optional<QString> metadataLine(std::int64_t metadataOnly, std::int64_t changes);
    static std::optional<QString> depthLine(std::int64_t depth);

signals:
    // "Show me how" of the locked notice.
    void guideRequested();
    // The summary's "Storage map" for the comparison on display (its identifier).
    void storageMapRequested(const QString& comparisonID);

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The page, card by card, top to bottom.
    Card* buildLockedCard();
    Card* buildPickerCard();
    QWidget* buildPickers();
    QLayout* buildDepthRow();
    QLayout* buildAttributesBlock();
    QWidget* buildRunningRow();
    QWidget* buildIdleRow();
    Card* buildErrorCard();
    Card* buildSummaryCard();
    Card* buildChangesCard();
    QLayout* buildFilterBar();
    QLayout* buildKindsBar();
    QWidget* buildListOrEmpty();

    void render();
    void renderOptions();
    void renderSummary();
    void renderFilters();
    void renderPickers();
    void renderList();
    void exportChanges();

    DiffModel& model_;
    AppModel& app_;
    QWidget* column_;
    Card* locked_;
    QWidget* unlocked_;
    QLabel* unavailable_;
    QWidget* pickers_;
    QComboBox* from_;
    QComboBox* to_;
    std::vector<BackupChoice> shownBackups_;
    QSpinBox* depth_;
    QCheckBox* unlimited_;
    QCheckBox* attributes_;
    QWidget* runningRow_;
    Spinner* spinner_;
    QLabel* progress_;
    QWidget* idleRow_;
    QPushButton* compare_;
    QPushButton* rerun_;
    Card* errorCard_;
    QLabel* errorText_;
    Card* summary_;
    StatTile* added_;
    StatTile* modified_;
    StatTile* removed_;
    StatTile* net_;
    QWidget* partial_;
    QLabel* depthNote_;
    Card* changesCard_;
    QLabel* metadata_;
    QLineEdit* search_;
    QCheckBox* contentOnly_;
    ExportButton* export_;
    ChangesExport* exporter_;
    std::array<QPushButton*, 3> kinds_{};
    std::optional<std::set<ChangeKind>> shownKinds_;
    QLabel* shown_;
    QStackedWidget* listOrEmpty_;
    QListView* list_;
    QLabel* footer_;
    QLabel* emptyList_;
    ChangesListModel* rows_;
};

}  // namespace kestrix::app

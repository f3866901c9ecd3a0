// The main window: a sidebar with the four sections (and "Lite mode" while the permission is
// missing) beside the selected section, under a header with the section's title, the overview's
// subtitle and its Back Up Now / Stop Backup button.
#pragma once

#include <QMainWindow>
#include <QPointer>

#include <array>
#include <vector>

#include "Kestrix/Components/Icons.h"
#include "Kestrix/Sheets/FullDiskAccessGuide.h"
#include "Kestrix/Shell/Section.h"

class QAction;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPushButton;
class QStackedWidget;

namespace kestrix::app {

class AppModel;
class BackFillModel;
class CompareView;
class DashboardView;
class DiagnosticsModel;
class DiffModel;
class ExclusionsModel;
class FileHistoryModel;
class FileHistoryView;
class ExclusionsView;
class FindModel;
class FindPanel;
class HelperRemoval;
class UpdaterController;
class PlatformServices;
class TrayMenu;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    MainWindow(AppModel& model, DiagnosticsModel& diagnostics, PlatformServices& platform, QWidget* parent = nullptr);
    ~MainWindow() override;
    // The icon shapes the window opens with: the sidebar's, and the overview's on a machine with a
    // destination, its backups and a finding or two. They can be drawn while the fonts load.
    static const std::vector<Icons::Shape>& openingIcons();

    void select(Section section);
    // The size, position and section of the last session, from the settings.
    void restoreLayout();
    // Keeps them for the next session (also done when the window hides and when it goes).
    void rememberLayout();
    // The field Find puts the cursor in for the current section: the compare filter or the file
    // history's path while in use, else the toolbar's search of every backup.
    QWidget* findTarget() const;
    static constexpr const char* geometryKey = "MainWindowGeometry";
    static constexpr const char* sectionKey = "LastSection";
    Section section() const { return section_; }
    void setAnimated(bool animated);
    // "About Kestrix": the version, the licence and the project's page.
    void showAbout();
    // Shows the tray's menu in the menu bar, before Help (for desktops without a tray).
    void addStatusMenu(TrayMenu& tray);
    // The "Kestrix" menu's commands after About: "Check for Updates…", a divider and
    // "Uninstall Kestrix…", whose states are settled each time the menu opens.
    void addAppCommands(UpdaterController& updater, HelperRemoval& removal);
    // "Compare every backup in the background" in the "Kestrix" menu, checked while it is on, and
    // its progress in the diagnostics card.
    void addBackFill(BackFillModel& backFill);
    QMenu* appMenu() const { return appMenu_; }

    DashboardView* dashboard() const { return dashboard_; }
    ExclusionsModel* exclusionsModel() const { return exclusionsModel_; }
    FileHistoryModel* historyModel() const { return historyModel_; }
    DiffModel* compareModel() const { return compareModel_; }
    // The toolbar's search of every cached comparison, and its results.
    FindModel* findModel() const { return findModel_; }
    QLineEdit* findField() const { return findField_; }
    FindPanel* findPanel() const { return findPanel_; }
    // The compare screen, once the section was visited.
    CompareView* compareView() const { return compare_; }
    // The application's Full Disk Access guide, while open.
    FullDiskAccessGuide* guide() const { return guide_; }
    QListWidget* sidebar() const { return sidebar_; }
    QLabel* liteMode() const { return liteMode_; }
    QLabel* subtitle() const { return subtitle_; }
    QPushButton* primaryAction() const { return primary_; }
    // The height that shows the current section whole at the current width.
    int fullHeight() const;

signals:
    // The window was shown for the first time.
    void firstShown();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void render();
    // Makes the section at `row` of the sidebar, the first time it is shown.
    void build(std::size_t row);
    void addMenus();
    QWidget* buildDetail();
    QWidget* buildToolbar();
    void showGuide();
    // A search result chosen: its file history, or the comparison that changed it.
    void traceFound(const QString& path);
    void showFoundInComparison(const QString& comparisonID, const QString& path);

    AppModel& model_;
    DiagnosticsModel& diagnostics_;
    PlatformServices& platform_;
    QMenu* appMenu_;
    QAction* quitSeparator_ = nullptr;
    QMenu* helpMenu_ = nullptr;
    Section section_ = Section::overview;
    QListWidget* sidebar_;
    QLabel* liteMode_;
    QLabel* title_;
    QLabel* subtitle_;
    QLabel* error_;
    QPushButton* primary_;
    FindModel* findModel_;
    QLineEdit* findField_;
    FindPanel* findPanel_;
    QStackedWidget* stack_;
    DashboardView* dashboard_;
    ExclusionsModel* exclusionsModel_;
    ExclusionsView* exclusions_ = nullptr;
    FileHistoryModel* historyModel_;
    FileHistoryView* history_ = nullptr;
    std::array<bool, sections.size()> built_{};
    DiffModel* compareModel_;
    CompareView* compare_ = nullptr;
    bool animated_ = true;
    bool shownOnce_ = false;
    QPointer<FullDiskAccessGuide> guide_;
};

}  // namespace kestrix::app

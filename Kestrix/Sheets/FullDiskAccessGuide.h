// The sheet that walks the user through granting Full Disk Access by hand, for the application
// itself or for the helper daemon: numbered steps, a picture of the drag whose tile really drags
// the item's file, buttons for the settings pane, revealing and copying the item, and a status
// that turns to granted on its own.
//
// For the helper, while the sheet is open, it asks the helper's job for a prompt run every three
// seconds (rewriting the refresh file in place) and re-reads the manifest, until the manifest has
// entries. For the application it only follows the model's permission.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QTimer>

class QHBoxLayout;

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "Kestrix/Support/BackgroundJob.h"

class QLabel;
class QPushButton;

namespace kestrix::app {

class AppModel;
class PlatformServices;

class FullDiskAccessGuide : public QDialog {
    Q_OBJECT
public:
    enum class Target { app, helper };

    struct Step {
        QString glyph;
        QString title;
        std::optional<QString> detail;
    };
    // The texts of one target.
    static QString title(Target target);
    static QString subtitle(Target target);
    static QString itemName(Target target);
    static QString primaryLabel(Target target);
    static std::vector<Step> steps(Target target);
    static QString illustrationLabel(Target target);

    FullDiskAccessGuide(Target target, AppModel& model, PlatformServices& platform, QWidget* parent = nullptr);
    // Opens a guide as a sheet of `parent` that deletes itself when closed, unless `shown` still
    // holds one; `shown` then follows the new guide.
    static void present(Target target, AppModel& model, PlatformServices& platform, QWidget* parent,
                        QPointer<FullDiskAccessGuide>& shown);
    ~FullDiskAccessGuide() override;

    Target target() const { return target_; }
    // The item's file: the application's own, or the helper's under the system root.
    QString itemPath() const;
    bool isGranted() const;
    bool didCopyPath() const { return didCopyPath_; }
    QString statusText() const;
    bool isWaiting() const { return waitTimer_.isActive(); }
    // How long the helper loop waits between passes, and how long "Copied" shows (tests shorten them).
    void setIntervals(std::chrono::milliseconds wait, std::chrono::milliseconds copied);

    void openSettings();
    void copyPath();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // The guide, block by block, top to bottom.
    QLayout* buildHeader();
    QWidget* buildBody();
    QLayout* buildStep(int number, const Step& step);
    QLayout* buildFooter();
    QWidget* buildPill();

    void render();
    void placePill();
    void pass();

    static constexpr int footerSpacing = 10;
    static constexpr int footerMargin = 16;

    Target target_;
    AppModel& model_;
    PlatformServices& platform_;
    bool didCopyPath_ = false;
    QTimer copiedTimer_;
    QTimer waitTimer_;
    QLabel* shield_;
    QPushButton* copy_;
    QLabel* pillIcon_;
    QLabel* pillText_;
    QWidget* pill_;
    QHBoxLayout* buttonsRow_;
    QHBoxLayout* pillRow_;
    BackgroundJob job_;
};

}  // namespace kestrix::app

// "Uninstall Kestrix…": removing the helper daemon from the application menu.
//
// A confirmation first; on "Remove Helper…" the privileged removal runs as a background job (it
// blocks for as long as the administrator prompt is up, so never on the UI thread), and its outcome
// becomes the closing alert: nothing for a dismissed prompt, "Couldn’t remove the helper" with the
// reason, or "Helper removed", after which the application quits — revealing its own file first
// when the person asks. The command is offered only while the helper's executable exists.
#pragma once

#include <QObject>
#include <QThreadPool>

#include <functional>
#include <optional>
#include <string>

#include "Kestrix/Support/AlertPresenter.h"
#include "Kestrix/Support/BackgroundJob.h"

namespace kestrix::app {

class PlatformServices;

class HelperRemoval : public QObject {
    Q_OBJECT
public:
    // Blocks until the removal ends: none on success, "cancelled", or the message to show.
    using Uninstall = std::function<std::optional<std::string>()>;

    HelperRemoval(std::string helperExecutable, Uninstall uninstall, PlatformServices& platform,
                  AlertPresenter& alerts, QThreadPool& pool, QObject* parent = nullptr);
    ~HelperRemoval() override;

    // Whether the helper is installed, asked of the file system each time.
    bool isAvailable() const;
    // True from the confirmed removal until its closing alert.
    bool isRemoving() const { return removing_; }
    // Asks, removes and reports; does nothing while a removal runs.
    void confirmAndUninstall();

    static Alert confirmation();
    // The closing alert for an outcome; none for a dismissed prompt.
    static std::optional<Alert> resultAlert(const std::optional<std::string>& outcome);

signals:
    // The outcome arrived and its alert (if any) is up.
    void removalFinished();

private:
    void present(const std::optional<std::string>& outcome);

    std::string helperExecutable_;
    Uninstall uninstall_;
    PlatformServices& platform_;
    AlertPresenter& alerts_;
    bool removing_ = false;
    int confirmation_ = 0;
    BackgroundJob job_;
};

}  // namespace kestrix::app

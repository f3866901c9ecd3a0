/*
 * Runs the helper's removal as an exchange of alerts around one background job.
 * confirmAndUninstall presents the confirmation and keeps its handle in confirmation_ while it is
 * up. On the first button, its callback sets removing_ and hands the blocking uninstall to the
 * job. The job's result and its error message both come back through present, which clears
 * removing_, turns the outcome into the closing alert and emits removalFinished.
 */
#include "Kestrix/Shell/HelperRemoval.h"

#include <QFileInfo>

#include "Kestrix/Support/PlatformServices.h"
#include "KestrixKit/Platform/HelperSetup.h"

namespace kestrix::app {

HelperRemoval::HelperRemoval(std::string helperExecutable, Uninstall uninstall, PlatformServices& platform,
                             AlertPresenter& alerts, QThreadPool& pool, QObject* parent)
    : QObject(parent), helperExecutable_(std::move(helperExecutable)), uninstall_(std::move(uninstall)),
      platform_(platform), alerts_(alerts), job_(pool, this) {}

HelperRemoval::~HelperRemoval() {
    // The confirmation's callback captures this object, so an alert still on screen is dismissed
    // before the object goes.
    if (confirmation_) alerts_.dismiss(confirmation_);
}

bool HelperRemoval::isAvailable() const {
    return QFileInfo::exists(QString::fromStdString(helperExecutable_));
}

Alert HelperRemoval::confirmation() {
    return Alert{Alert::Style::warning,
                 QStringLiteral("Remove Kestrix\u2019s helper?"),
                 QStringLiteral("This unloads and deletes the privileged background helper and the files it installed. "
                                "You\u2019ll be asked for your administrator password, and per-backup sizes will stop "
                                "working unless you reinstall.\n\nAfterward, quit and drag Kestrix to the Trash to "
                                "finish."),
                 {{QStringLiteral("Remove Helper\u2026"), QMessageBox::AcceptRole},
                  {QStringLiteral("Cancel"), QMessageBox::RejectRole}}};
}

std::optional<Alert> HelperRemoval::resultAlert(const std::optional<std::string>& outcome) {
    if (!outcome) {
        return Alert{Alert::Style::informational,
                     QStringLiteral("Helper removed"),
                     QStringLiteral("The background helper and its files are gone. Quit Kestrix and drag it from your "
                                    "Applications folder to the Trash to finish removing it."),
                     {{QStringLiteral("Reveal in Finder & Quit"), QMessageBox::AcceptRole},
                      {QStringLiteral("Quit"), QMessageBox::RejectRole}}};
    }
    // A dismissed administrator prompt reports HelperSetup::cancelled and gets no alert: present
    // then only clears the state and emits.
    if (*outcome == HelperSetup::cancelled) return std::nullopt;
    return Alert{Alert::Style::warning,
                 QStringLiteral("Couldn\u2019t remove the helper"),
                 QString::fromStdString(*outcome),
                 {{QStringLiteral("OK"), QMessageBox::AcceptRole}}};
}

void HelperRemoval::confirmAndUninstall() {
    // Ignored while a removal runs or its confirmation is still up, so repeated requests never
    // start a second job.
    if (removing_ || confirmation_) return;
    confirmation_ = alerts_.present(confirmation(), [this](int button) {
        // Cleared first, whatever the answer, so the handle never names an alert that has already
        // closed.
        confirmation_ = 0;
        // Only button 0, the first listed ("Remove Helper…"), goes on; Cancel or any other index
        // ends here.
        if (button != 0) return;
        removing_ = true;
        // The job runs a copy of uninstall_. An error from the job is passed on as a failure
        // message, so it becomes the "Couldn't remove the helper" alert like any other outcome
        // that is neither none nor cancelled.
        job_.start([uninstall = uninstall_](StopToken) { return uninstall(); },
                   [this](std::optional<std::string> outcome) { present(outcome); },
                   [this](const QString& message) { present(message.toStdString()); });
    });
}

void HelperRemoval::present(const std::optional<std::string>& outcome) {
    removing_ = false;
    const auto alert = resultAlert(outcome);
    if (alert) {
        // No outcome means success, the only case whose alert buttons do anything.
        const bool removed = !outcome.has_value();
        // The callback captures the platform and the flag, not this object.
        alerts_.present(*alert, [&platform = platform_, removed](int button) {
            if (!removed) return;
            // Either way the application ends; only the first button shows its file first.
            if (button == 0) platform.revealFile(platform.applicationPath());
            platform.quit();
        });
    }
    // Emitted whether or not an alert was presented, after it is up.
    emit removalFinished();
}

}  // namespace kestrix::app

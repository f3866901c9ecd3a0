// Software updates: a release feed read over HTTP when the person asks, never before.
//
// The feed's address is the setting "UpdateFeedURL"; an empty (or non-http) one turns checking off.
// Being created only makes `canCheckForUpdates` true when there is a feed: nothing reaches the
// network until checkForUpdates(). A check shows its own alerts: "Checking for updates…" with
// Cancel, then "You’re up to date.", the newer release with a button that opens its download page
// through the desktop, or why the check failed. The feed is read up to a size cap and within a time
// limit; `canCheckForUpdates` is false while a check runs.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

#include "Kestrix/Network/FeedDownload.h"
#include "Kestrix/Shell/UpdateFeed.h"
#include "Kestrix/Support/AlertPresenter.h"

namespace kestrix::app {

class PlatformServices;

class UpdaterController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)
public:
    static constexpr const char* feedSettingKey = "UpdateFeedURL";
    // A feed is a few kilobytes; anything past this is not one.
    static constexpr qint64 maximumFeedSize = 1024 * 1024;
    static constexpr std::chrono::milliseconds defaultTimeout{15000};
    // What an alert shows of a download's address and of a failure's reason, which may quote the feed.
    static constexpr qsizetype maximumShownAddress = 160;
    static constexpr qsizetype maximumShownReason = 300;

    UpdaterController(PlatformServices& platform, AlertPresenter& alerts, QString currentVersion,
                      QObject* parent = nullptr);
    ~UpdaterController() override;

    bool canCheckForUpdates() const { return canCheck_; }
    bool isChecking() const { return download_ != nullptr; }
    const QString& currentVersion() const { return currentVersion_; }
    // The feed's address as set, when it is one that may be read.
    std::optional<QUrl> feedURL() const;
    void setTimeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }

    // Re-reads the feed setting (menus call it as they open).
    void reload();
    // The person's check: reads the feed and shows the outcome. Does nothing when no check can start.
    void checkForUpdates();

    static Alert checkingAlert();
    static Alert outcomeAlert(const UpdateFeed::Outcome& outcome, const QString& currentVersion);

signals:
    void canCheckForUpdatesChanged(bool canCheck);
    // A check ended and its outcome is shown (not sent for one the person cancelled).
    void checkFinished();

private:
    void setCanCheck(bool canCheck);
    void finish(const QString& error, const QUrl& from);
    void abortCheck(const QString& reason);

    PlatformServices& platform_;
    AlertPresenter& alerts_;
    QString currentVersion_;
    std::chrono::milliseconds timeout_ = defaultTimeout;
    bool canCheck_ = false;
    std::unique_ptr<FeedDownload> download_;
    QByteArray received_;
    std::optional<QString> abortReason_;
    bool cancelledByPerson_ = false;
    int checkingAlert_ = 0;
    QTimer deadline_;
};

}  // namespace kestrix::app

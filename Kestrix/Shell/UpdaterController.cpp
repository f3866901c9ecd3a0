/*
 * Runs one check for updates at a time, started by the person. checkForUpdates starts a
 * FeedDownload, collects its bytes under a size cap, arms a deadline timer and shows a cancellable
 * checking alert. finish turns what arrived into an UpdateFeed outcome and shows it. The check is
 * running exactly while download_ is set, and reload derives canCheck_ from that together with the
 * feed setting. abortCheck records the first failure reason and aborts the download. The
 * download's finished event then reaches finish, which prefers that reason over the transport
 * error.
 */
#include "Kestrix/Shell/UpdaterController.h"

#include <utility>

#include "Kestrix/Support/OutsideText.h"
#include "Kestrix/Support/PlatformServices.h"

namespace kestrix::app {

UpdaterController::UpdaterController(PlatformServices& platform, AlertPresenter& alerts, QString currentVersion,
                                     QObject* parent)
    : QObject(parent), platform_(platform), alerts_(alerts), currentVersion_(std::move(currentVersion)) {
    // Single shot: the deadline fires at most once per check, and finish stops it.
    deadline_.setSingleShot(true);
    connect(&deadline_, &QTimer::timeout, this,
            [this] { abortCheck(QStringLiteral("The update server didn\u2019t answer in time.")); });
    // canCheck_ starts false, so this emits the change only when a usable feed is set; nothing is
    // fetched.
    reload();
}

UpdaterController::~UpdaterController() {
    // An alert still showing when the controller goes is closed, so its answer, which captures
    // this, does not run.
    if (checkingAlert_) alerts_.dismiss(checkingAlert_);
}

std::optional<QUrl> UpdaterController::feedURL() const {
    // The setting is trimmed. An empty value, or one OutsideText::isWebAddress rejects, gives no
    // address.
    const QString text = platform_.setting(QString::fromLatin1(feedSettingKey)).toString().trimmed();
    if (text.isEmpty()) return std::nullopt;
    const QUrl url(text, QUrl::StrictMode);
    if (!OutsideText::isWebAddress(url)) return std::nullopt;
    return url;
}

void UpdaterController::setCanCheck(bool canCheck) {
    // The signal goes out only on a real change.
    if (canCheck == canCheck_) return;
    canCheck_ = canCheck;
    emit canCheckForUpdatesChanged(canCheck_);
}

// Checking stays off while a download exists, whatever the setting says.
void UpdaterController::reload() { setCanCheck(!isChecking() && feedURL().has_value()); }

Alert UpdaterController::checkingAlert() {
    return Alert{Alert::Style::informational,
                 QStringLiteral("Checking for updates\u2026"),
                 {},
                 {{QStringLiteral("Cancel"), QMessageBox::RejectRole}}};
}

Alert UpdaterController::outcomeAlert(const UpdateFeed::Outcome& outcome, const QString& currentVersion) {
    if (std::holds_alternative<UpdateFeed::UpToDate>(outcome)) {
        return Alert{Alert::Style::informational,
                     QStringLiteral("You\u2019re up to date."),
                     QStringLiteral("Kestrix %1 is the newest version available.").arg(currentVersion),
                     {{QStringLiteral("OK"), QMessageBox::AcceptRole}}};
    }
    if (const auto* available = std::get_if<UpdateFeed::Available>(&outcome)) {
        const auto& release = available->release;
        // The feed's texts are outside input: each on one line and of a size an alert can show.
        const QString version = OutsideText::oneLine(release.shownVersion(), UpdateFeed::maximumVersionLength);
        // Without a download address the alert offers only OK, so there is nothing to open.
        if (release.download.isEmpty()) {
            return Alert{Alert::Style::informational,
                         QStringLiteral("Kestrix %1 is available").arg(version),
                         QStringLiteral("You have %1. The update feed gives no web address to download it from.")
                             .arg(currentVersion),
                         {{QStringLiteral("OK"), QMessageBox::AcceptRole}}};
        }
        return Alert{Alert::Style::informational,
                     QStringLiteral("Kestrix %1 is available").arg(version),
                     QStringLiteral("You have %1. The download opens in your browser:\n%2")
                         .arg(currentVersion, OutsideText::shownAddress(release.download, maximumShownAddress)),
                     {{QStringLiteral("Download"), QMessageBox::AcceptRole},
                      {QStringLiteral("Not Now"), QMessageBox::RejectRole}}};
    }
    // Only Failed remains here, since the other two alternatives returned above; its reason is put
    // on one line and capped.
    return Alert{Alert::Style::warning,
                 QStringLiteral("Couldn\u2019t check for updates"),
                 OutsideText::oneLine(std::get<UpdateFeed::Failed>(outcome).reason, maximumShownReason),
                 {{QStringLiteral("OK"), QMessageBox::AcceptRole}}};
}

void UpdaterController::checkForUpdates() {
    // The setting is re-read first. When canCheck_ is true, feedURL() has just returned an
    // address, and the dereference below relies on that.
    reload();
    if (!canCheck_) return;
    const QUrl url = *feedURL();
    // Per-check state is reset here because finish leaves abortReason_ and cancelledByPerson_ as
    // they were.
    received_.clear();
    abortReason_.reset();
    cancelledByPerson_ = false;
    QString unavailable;
    FeedDownloader* downloader = FeedDownloader::shared(&unavailable);
    if (!downloader) {
        // Without a downloader the failure is shown at once and checkFinished is sent, with no
        // download, timer or checking alert.
        alerts_.present(outcomeAlert(UpdateFeed::Failed{unavailable}, currentVersion_), [](int) {});
        emit checkFinished();
        return;
    }
    FeedDownload::Events events;
    events.sizeAnnounced = [this](qint64 bytes) {
        // An announced size over the cap aborts before any bytes are kept.
        if (bytes > maximumFeedSize) abortCheck(QStringLiteral("The update feed is larger than 1 MiB."));
    };
    events.received = [this](const QByteArray& chunk) {
        if (abortReason_) return;
        // At most one byte past the cap is kept, which is enough to prove the overflow. At 1048570
        // bytes, a 100-byte chunk adds only 7, giving 1048577, which is over 1048576 and aborts.
        received_ += chunk.left(maximumFeedSize + 1 - received_.size());
        if (received_.size() > maximumFeedSize) abortCheck(QStringLiteral("The update feed is larger than 1 MiB."));
    };
    events.finished = [this](const QString& error, const QUrl& from) { finish(error, from); };
    // Redirects may go from http to https, never the other way.
    download_ = downloader->start({url, QStringLiteral("Kestrix/%1").arg(currentVersion_), 5}, std::move(events));
    // download_ is now set, so this matches what reload would compute.
    setCanCheck(false);
    deadline_.start(timeout_);
    checkingAlert_ = alerts_.present(checkingAlert(), [this](int) {
        // An answered alert is already closed, so finish must not dismiss it again. With no
        // download left, the check has already ended.
        checkingAlert_ = 0;
        if (!download_) return;
        cancelledByPerson_ = true;
        // The mark makes finish show no outcome and send no checkFinished.
        download_->abort();
    });
}

void UpdaterController::abortCheck(const QString& reason) {
    // Only the first reason counts, and only while a download runs; a later timeout or size trip
    // is ignored.
    if (!download_ || abortReason_) return;
    abortReason_ = reason;
    download_->abort();
}

void UpdaterController::finish(const QString& error, const QUrl& from) {
    if (!download_) return;
    // Called from inside the download: it is let go once that call has returned.
    QTimer::singleShot(0, this, [download = std::shared_ptr<FeedDownload>(std::move(download_))] {});
    deadline_.stop();
    // std::exchange clears the id before dismissing, so the alert is closed once.
    if (checkingAlert_) alerts_.dismiss(std::exchange(checkingAlert_, 0));
    const bool cancelled = cancelledByPerson_;
    UpdateFeed::Outcome outcome = UpdateFeed::UpToDate{};
    // In order of precedence: a recorded abort reason, then the download's error, then the feed
    // itself, with relative links resolved against `from`.
    if (abortReason_) outcome = UpdateFeed::Failed{*abortReason_};
    else if (!error.isEmpty()) outcome = UpdateFeed::Failed{error};
    else outcome = UpdateFeed::judge(received_, from, currentVersion_);
    received_.clear();
    // download_ is already empty, so checking may be turned back on.
    reload();
    // A cancelled check still clears received_ and restores checking; it skips only the outcome
    // alert and the signal.
    if (cancelled) return;

    const Alert alert = outcomeAlert(outcome, currentVersion_);
    const QUrl download = std::holds_alternative<UpdateFeed::Available>(outcome)
                              ? std::get<UpdateFeed::Available>(outcome).release.download
                              : QUrl();
    alerts_.present(alert, [&platform = platform_, download](int button) {
        // Index 0 is the first button, which is Download when the release has an address. For
        // every other outcome the captured download is empty, and nothing opens.
        if (button == 0 && !download.isEmpty()) platform.openURL(download);
    });
    emit checkFinished();
}

}  // namespace kestrix::app

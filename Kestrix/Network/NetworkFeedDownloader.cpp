// The update feed's downloads over Qt Network, built as the module the program loads when a person
// first checks for updates.
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include "Kestrix/Network/FeedDownload.h"

namespace kestrix::app {

namespace {

// What is held in memory between two reads; the feed's own cap is the updater's to enforce.
constexpr qint64 readBuffer = 64 * 1024;

class ReplyDownload : public FeedDownload {
public:
    ReplyDownload(QNetworkReply* reply, Events events) : reply_(reply), events_(std::move(events)) {
        reply->setReadBufferSize(readBuffer);
        QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [this] {
            const QVariant length = reply_->header(QNetworkRequest::ContentLengthHeader);
            if (length.isValid() && events_.sizeAnnounced) events_.sizeAnnounced(length.toLongLong());
        });
        QObject::connect(reply, &QNetworkReply::readyRead, reply, [this] { deliver(); });
        // Each redirect is judged here, not by Qt's policies, so the rule is one the tests can read.
        QObject::connect(reply, &QNetworkReply::redirected, reply, [this](const QUrl& to) {
            const QUrl target = reply_->url().resolved(to);
            if (FeedDownload::mayRedirect(reply_->url(), target)) {
                emit reply_->redirectAllowed();
                return;
            }
            refusedRedirect_ = QStringLiteral("The update server sent the request on to an address that isn\u2019t "
                                              "safe to read: %1")
                                   .arg(QString::fromLatin1(target.toEncoded(QUrl::RemoveUserInfo)));
            reply_->abort();
        });
        QObject::connect(reply, &QNetworkReply::finished, reply, [this] {
            if (reply_->error() == QNetworkReply::NoError) deliver();
            QString error = reply_->error() == QNetworkReply::NoError ? QString() : reply_->errorString();
            if (!refusedRedirect_.isEmpty()) error = refusedRedirect_;
            // The last call: the owner may destroy this download from inside it.
            if (events_.finished) events_.finished(error, reply_->url());
        });
    }
    ~ReplyDownload() override {
        if (!reply_) return;
        QObject::disconnect(reply_, nullptr, reply_, nullptr);
        reply_->abort();
        reply_->deleteLater();
    }
    void abort() override {
        if (reply_) reply_->abort();
    }

private:
    void deliver() {
        const QByteArray chunk = reply_->readAll();
        if (!chunk.isEmpty() && events_.received) events_.received(chunk);
    }

    QPointer<QNetworkReply> reply_;
    Events events_;
    QString refusedRedirect_;
};

class NetworkFeedDownloader : public FeedDownloader {
public:
    std::unique_ptr<FeedDownload> start(const FeedDownload::Request& request, FeedDownload::Events events) override {
        QNetworkRequest get(request.url);
        get.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
        get.setMaximumRedirectsAllowed(request.maximumRedirects);
        get.setHeader(QNetworkRequest::UserAgentHeader, request.userAgent);
        return std::make_unique<ReplyDownload>(network_.get(get), std::move(events));
    }

private:
    QNetworkAccessManager network_;
};

}  // namespace

}  // namespace kestrix::app

extern "C" Q_DECL_EXPORT kestrix::app::FeedDownloader* kestrix_create_feed_downloader() {
    return new kestrix::app::NetworkFeedDownloader;
}

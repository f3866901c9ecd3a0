// Reading the update feed over HTTP.
//
// The network code is a module of its own (Kestrix/Network), loaded the first time a person checks
// for updates. Linked into the program, the network library and everything it needs (Kerberos,
// proxy discovery, the resolver) would be loaded and relocated on every start, for a feature most
// starts never use.
#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

namespace kestrix::app {

// One download in progress. Destroying it stops it without a word.
class FeedDownload {
public:
    struct Request {
        QUrl url;
        QString userAgent;
        // Redirects are followed up to this many, and never from https to http.
        int maximumRedirects = 5;
    };
    struct Events {
        // The length the server announced, before the body.
        std::function<void(qint64 bytes)> sizeAnnounced;
        std::function<void(const QByteArray& chunk)> received;
        // Once, at the end: an empty `error` for a body read whole, and the address it came from.
        std::function<void(const QString& error, const QUrl& from)> finished;
    };

    virtual ~FeedDownload() = default;
    // Stops the download; `finished` still comes, with an error.
    virtual void abort() = 0;

    // Whether a redirect from `from` to `to` (absolute) is followed: to an http or https address
    // with a host, and never from https down to http, where anyone on the way could answer.
    static bool mayRedirect(const QUrl& from, const QUrl& to) {
        const QString target = to.scheme().toLower();
        if (!to.isValid() || to.host().isEmpty() || (target != u"http" && target != u"https")) return false;
        return !(from.scheme().toLower() == u"https" && target == u"http");
    }
};

class FeedDownloader {
public:
    virtual ~FeedDownloader() = default;
    virtual std::unique_ptr<FeedDownload> start(const FeedDownload::Request& request, FeedDownload::Events events) = 0;

    // The program's downloader, from the network module, loaded on the first call. nullptr, with
    // the reason in `error`, when the module cannot be loaded.
    static FeedDownloader* shared(QString* error);
    // Where the module is looked for: inside the application bundle on macOS, otherwise lib/kestrix
    // beside the folder of the program (AppBundle::networkModule).
    static QString modulePath();
};

}  // namespace kestrix::app

// The module's one entry point.
extern "C" kestrix::app::FeedDownloader* kestrix_create_feed_downloader();
